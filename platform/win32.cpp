// Win32 side of the platform: GetStdHandle, GetFileType, WriteFile,
// ExitProcess. Nothing from the C runtime, so the program needs no DLL but
// the system's and the reader's.
#include <windows.h>

#include "platform/platform.h"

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
