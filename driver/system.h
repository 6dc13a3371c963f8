// What the driver needs from the operating system, one implementation per
// system (system_posix.cpp, system_win32.cpp). It is not the program's
// platform layer (platform/platform.h) on purpose: the driver is a library
// of its own, built and shipped as the vendor's would be, and shares no
// code with the program it serves; the program on Windows links no C
// runtime, and the driver uses one. The GPIO files speak to the Linux
// kernel's GPIO device directly: only Linux has it.
#pragma once

#include <cstdint>

namespace sys {

using File = std::intptr_t;

// nullptr when unset.
const char* environment(const char* name);
// The environment's entries ("NAME=value"), ending in nullptr: the copy
// environment() reads.
const char* const* environment_entries();
// True where a variable's name is the same in any case (Windows).
bool environment_ignores_case();

enum class SourceType { file, fifo, character_device };

// Opens the source read-only, away from the standard descriptors: a regular
// file, a FIFO (both read as streams) or a character device. False otherwise, with the
// system's code in *error (0 when it is another kind of file).
bool open_source(const char* path, File* file, SourceType* type, std::uint32_t* error);

// Blocks until bytes arrive: their count, 0 at the end of the source, -1 on
// a read error (code in *error).
std::int32_t read_source(File file, unsigned char* bytes, std::uint32_t size, std::uint32_t* error);

// A descriptor the system gave the library moved off 0, 1 and 2 and made
// close-on-exec; -1 when that fails (it is closed then; the system's code
// in *error).
File adopt_descriptor(int fd, std::uint32_t* error);

// The system's text for an error code.
const char* error_text(std::uint32_t code);

// "-" and "/dev/stderr" name standard error as it is (a socket, a pipe, a
// file shared with standard output), not reopened (*standard_error then
// true). False when the file cannot be opened, with the system's code in
// *error.
bool open_trace(const char* path, File* file, bool* standard_error, std::uint32_t* error);
// False when the bytes cannot all be written, with the system's code.
bool append_trace(File file, const char* text, std::uint32_t size, std::uint32_t* error);

// A monotonic clock in nanoseconds, for what has no time of its own.
std::uint64_t monotonic_ns();

// A message on standard error, for what the trace cannot tell.
void complain(const char* message);

// The program broke the library's contract: message on standard error, then
// abort.
[[noreturn]] void die(const char* message);

}  // namespace sys
