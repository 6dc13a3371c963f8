// Win32 side of the platform: GetStdHandle, GetFileType, WriteFile,
// CloseHandle, SetLastError, GetLastError, ExitProcess. The program links no
// C runtime at all: the system starts it at main itself, so it needs no DLL
// but KERNEL32 and the reader's, and runs no start-up code it does not need.
#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

// GCC calls __main at the start of main to run static constructors; the
// program has none.
extern "C" __attribute__((used)) void __main() {}  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// The compiler itself may call memcpy and memset (structure copies, zeroed
// structures, variable-length copies); without a C runtime they are here,
// and kept from being turned back into calls of themselves.
extern "C" {

__attribute__((used, optimize("no-tree-loop-distribute-patterns"))) void* memcpy(
    void* to, const void* from, std::size_t size) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (size-- > 0) {
    *d++ = *s++;
  }
  return to;
}

__attribute__((used, optimize("no-tree-loop-distribute-patterns"))) void* memset(
    void* to, int value, std::size_t size) {
  auto* d = static_cast<unsigned char*>(to);
  while (size-- > 0) {
    *d++ = static_cast<unsigned char>(value);
  }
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
