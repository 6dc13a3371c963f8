// The page's style and script, served by the view itself (/view.css,
// /view.js): nothing the page needs comes from elsewhere, and the page's
// policy lets nothing else run.
#pragma once

extern const char view_css[];
extern const char view_js[];
