// The program's door to the operating system: cardmon's own code calls the
// system only through here. One implementation file per system (posix.cpp,
// win32.cpp); the build picks one, so the program's code never needs to
// know which system it runs on. The driver has a door of its own
// (driver/system.h): it is a separate library, the vendor's stand-in, and
// shares nothing with the program but the two entry points; and on Windows
// the program links no C runtime, while the driver may.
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
