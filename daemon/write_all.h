// All SIZE bytes of BYTES to FD, again after a signal and after a short
// write. False with errno set (EIO for a write that took nothing).
#pragma once

#include <cstddef>

bool write_all(int fd, const char* bytes, std::size_t size);
