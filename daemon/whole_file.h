// The daemons' files read and replaced whole: the board's journal, the
// logbook's state and statuses. Replaced crash-safely: written to PATH.new
// (made afresh with MODE, never through a link left there), flushed,
// renamed over PATH, and the folder flushed. A crash leaves the old file or
// the new, never a part.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The descriptor of PATH.new, its name in TEMPORARY; -1 with why (and
// errno).
int file_replace_begin(const char* path, mode_t mode, char* temporary, std::size_t temporary_size,
                       char* error, std::size_t error_size);
// After the writes to FD (FAILED with ERROR_NUMBER when one did not go in
// whole): flushed, closed, put in PATH's place. False with why and its
// errno in ERROR_NUMBER; then PATH is as it was, unless only the folder's
// flush failed.
bool file_replace_end(int fd, bool failed, int& error_number, const char* temporary,
                      const char* path, char* error, std::size_t error_size);

// PATH opened to read when it is a regular file (not reached through a
// link) of at most MAX bytes, with its SIZE; -1 otherwise, with
// ERROR_NUMBER: open's, or 0 for a file that is not such a file.
int file_open_regular(const char* path, std::size_t max, std::size_t& size, int& error_number);
// SIZE bytes from FD into a buffer of SIZE + 1 (for the caller to free):
// nullptr without memory; USED short of SIZE when a read failed (errno
// says why) or the file ended sooner.
char* file_read_all(int fd, std::size_t size, std::size_t& used);
