// POSIX side of the platform: descriptor 1, fstat, write(2), _exit(2).
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

// A build with AddressSanitizer (GCC or clang) has LeakSanitizer in it.
#if defined(__SANITIZE_ADDRESS__)
#define CARDMON_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARDMON_LEAK_CHECK 1
#endif
#endif
#if defined(CARDMON_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

void start_process() {
  // A pipe whose reader has gone must show as a failed write (EPIPE), as it
  // does on Windows, not as a silent kill. Nothing else is handled: an
  // interrupt still ends the process with the system's own status.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool standard_output(Handle* handle) {
  // Descriptor 1 always exists as a number; whether it is usable shows in
  // device_type.
  *handle = STDOUT_FILENO;
  return true;
}

DeviceType device_type(Handle handle) {
  struct stat status = {};
  if (fstat(static_cast<int>(handle), &status) != 0) {
    return DeviceType::unknown;
  }
  return S_ISCHR(status.st_mode) ? DeviceType::character : DeviceType::other;
}

WriteResult write(Handle handle, const char* bytes, std::uint32_t size) {
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(handle), bytes, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {false, static_cast<std::uint32_t>(errno)};
    }
    if (written == 0) {
      // Success without progress would otherwise spin forever.
      return {false, EIO};
    }
    bytes += written;
    size -= static_cast<std::uint32_t>(written);
  }
  return {true, 0};
}

void close(Handle handle) { ::close(static_cast<int>(handle)); }

void end_process(std::uint32_t status) {
#if defined(CARDMON_LEAK_CHECK)
  // _exit skips LeakSanitizer's check at exit: it is made here, so that a
  // sanitized run of the whole program reports a leak (and fails) too.
  __lsan_do_leak_check();
#endif
  _exit(static_cast<int>(status));
}

}  // namespace platform
