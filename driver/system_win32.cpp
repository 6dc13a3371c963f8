/*
 * Provides the driver's system services on Windows, carrying each handle as an integer File.
 * Opening, reading and writing report failure by their result and leave the system's code in
 * *error, while messages for a person go to standard error with no failure reported. Reads and
 * writes are synchronous, and a write is repeated until all its bytes are out.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "driver/reason.h"
#include "driver/system.h"

namespace sys {

const char* environment(const char* name) { return std::getenv(name); }

bool environment_ignores_case() { return true; }

// The C runtime's copy, the one getenv reads.
const char* const* environment_entries() { return _environ; }

bool open_source(const char* path, File* file, SourceType* type, std::uint32_t* error) {
  // Sharing for writing lets another program keep the file open and add to it while it is read. A
  // missing file is an error, not created.
  const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  const DWORD kind = GetFileType(h);
  if (kind != FILE_TYPE_DISK && kind != FILE_TYPE_PIPE && kind != FILE_TYPE_CHAR) {
    *error = 0;
    CloseHandle(h);
    return false;
  }
  *type = kind == FILE_TYPE_CHAR   ? SourceType::character_device
          : kind == FILE_TYPE_PIPE ? SourceType::fifo
                                   : SourceType::file;
  *file = reinterpret_cast<File>(h);
  return true;
}

// The text is the same for every code, so a caller must show the number beside it, as the trace's
// complaints do.
const char* error_text(std::uint32_t /*code*/) { return "system error"; }

std::int32_t read_source(File file, unsigned char* bytes, std::uint32_t size,
                         std::uint32_t* error) {
  DWORD got = 0;
  // At the end of a file ReadFile succeeds with a count of 0, which is already the answer for the
  // end of the source.
  if (ReadFile(reinterpret_cast<HANDLE>(file), bytes, size, &got, nullptr) != 0) {
    return static_cast<std::int32_t>(got);
  }
  const DWORD code = GetLastError();
  // The writer of a pipe has gone: the end of the source, as on POSIX.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
    return 0;
  }
  *error = code;
  return -1;
}

bool open_trace(const char* path, File* file, bool* standard_error, std::uint32_t* error) {
  *standard_error = std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stderr") == 0;
  if (*standard_error) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a console may have no standard error: the handle is then null, not
    // invalid.
    if (err == nullptr || err == INVALID_HANDLE_VALUE) {
      *error = ERROR_INVALID_HANDLE;
      return false;
    }
    *file = reinterpret_cast<File>(err);
    return true;
  }
  // Append access alone, without general write access, puts each write at the file's end. An
  // existing trace is kept and added to.
  const HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  *file = reinterpret_cast<File>(h);
  return true;
}

bool append_trace(File file, const char* text, std::uint32_t size, std::uint32_t* error) {
  while (size > 0) {
    DWORD written = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(file), text, size, &written, nullptr) == 0) {
      *error = GetLastError();
      return false;
    }
    // Success with nothing written would otherwise repeat this loop for ever.
    if (written == 0) {
      *error = ERROR_WRITE_FAULT;
      return false;
    }
    text += written;
    size -= written;
  }
  return true;
}

// Milliseconds scaled to nanoseconds; the steps are coarse, typically 10 to 16 ms.
std::uint64_t monotonic_ns() { return GetTickCount64() * 1000000U; }

void complain(const char* message) {
  // One write, so that a shared standard error gets the line whole.
  char line[640];
  const std::uint32_t size = format_text(line, sizeof line, "wexoreader: %s\r\n", message);
  DWORD ignored = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, size, &ignored, nullptr);
}

void die(const char* message) {
  complain(message);
  std::abort();
}

}  // namespace sys
