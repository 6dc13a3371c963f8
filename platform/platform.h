// The only door to the operating system. One implementation file per system
// (posix.cpp, win32.cpp); the build picks one, so the program's own code
// never needs to know which system it runs on.
#pragma once

#include <cstdint>

namespace platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;

enum class DeviceType { character, other, unknown };

struct WriteResult {
  bool ok;
  std::uint32_t code;  // the system's error code when !ok
};

// Called first thing in main: process-wide settings the output relies on.
void start_process();

// The process's standard output handle; false when the system gives none.
bool standard_output(Handle* handle);

// unknown means the system could not tell (the handle is unusable).
DeviceType device_type(Handle handle);

// Writes all bytes, finishing short writes; only a real failure is !ok.
WriteResult write(Handle handle, const char* bytes, std::uint32_t size);

void close(Handle handle);

// Ends the process at once; nothing buffered anywhere is written.
[[noreturn]] void end_process(std::uint32_t status);

}  // namespace platform
