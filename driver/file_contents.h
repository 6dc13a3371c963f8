// What a file given as the source looks like, before it is read as one: a
// file of frame lines, or something else (a logic analyzer's session, a
// binary, another export) that is refused with what it seems to be.
#pragma once

#include "driver/byte_source.h"
#include "driver/frame_parser.h"
#include "driver/reason.h"

// The file's first chunk, after its blank lines, as text: refused when it
// is not text, or when its whole lines hold no frame line but something
// else: an export of another kind. A file whose first line is longer than
// the chunk is taken as text. AT is the parser as the blank lines left it.
bool looks_like_frame_lines(const ByteSource& b, const FrameParser& at, Reason& why);
