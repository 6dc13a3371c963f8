// A file the view reads whole (its TLS key and certificates, the site's
// authority, a certificate whose expiry it tells): through a link too
// (a certificate renewed in place often is one), at most a MiB.
#pragma once

#include <cstddef>

// PATH's bytes with a NUL after them (for the caller to free), SIZE their
// count: nullptr with why in ERROR.
char* view_file_read(const char* path, std::size_t& size, char* error, std::size_t error_size);
