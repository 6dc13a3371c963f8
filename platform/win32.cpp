// Win32 side of the platform: GetStdHandle, GetFileType, WriteFile,
// CloseHandle, SetLastError, GetLastError, ExitProcess. The program links no
// C runtime at all: the system starts it at main itself, so it needs no DLL
// but KERNEL32 and the reader's, and runs no start-up code it does not need.
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

// GCC calls __main at the start of main to run static constructors; the
// program has none.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __main();
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" __attribute__((used)) void __main() {}

// The compiler itself may call memcpy and memset (structure copies, zeroed
// structures, variable-length copies); without a C runtime they are here.
// x86's string instructions do the work, so the optimizer cannot turn them
// back into calls of themselves.
extern "C" {

// string.h names the parameters with reserved names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
__attribute__((used)) void* memcpy(void* to, const void* from, std::size_t size) {
  const void* d = to;  // the register the instruction advances; "memory" says it writes
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(size) : : "memory");
  return to;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
__attribute__((used)) void* memset(void* to, int value, std::size_t size) {
  const void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(value) : "memory");
  return to;
}
}

namespace platform {

void start_process() {
  // A write to a pipe without a reader already fails with an error code on
  // Windows, and no console handler is installed: Ctrl-C ends the process
  // with the system's own status.
}

bool standard_output(Handle* handle) {
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return false;
  }
  *handle = reinterpret_cast<Handle>(h);
  return true;
}

DeviceType device_type(Handle handle) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(reinterpret_cast<HANDLE>(handle));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return DeviceType::unknown;
  }
  return type == FILE_TYPE_CHAR ? DeviceType::character : DeviceType::other;
}

WriteResult write(Handle handle, const char* bytes, std::uint32_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(handle), bytes, size, &written, nullptr) == 0) {
      return {false, GetLastError()};
    }
    if (written == 0) {
      // Success without progress would otherwise spin forever.
      return {false, ERROR_WRITE_FAULT};
    }
    bytes += written;
    size -= written;
  }
  return {true, 0};
}

void close(Handle handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

void end_process(std::uint32_t status) { ExitProcess(status); }

}  // namespace platform
