// Preloaded into cardmon by tests: interposes write(2) on descriptor 1 and,
// as WRITE_FAULTS asks, fails a call with a chosen errno, completes it only
// in part, or reports success without progress. Each call on descriptor 1 is
// logged to WRITE_FAULTS_LOG, so tests can see exactly what was written.
//
// WRITE_FAULTS: comma-separated rules CALL:ACTION, CALL a 1-based count of
// writes to descriptor 1 or * for every call; ACTION an errno number,
// short=N (write at most N bytes) or zero (return 0).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Action : std::uint8_t { none, fail, short_write, zero };

struct Rule {
  long call;  // 0 for every call
  Action action;
  long value;
};

Rule rules[32];
int rule_count = -1;  // not parsed yet
long calls = 0;

ssize_t real_write(int fd, const void* bytes, size_t size) {
  return syscall(SYS_write, fd, bytes, size);
}

void parse_rules() {
  rule_count = 0;
  const char* text = std::getenv("WRITE_FAULTS");
  while (text != nullptr && *text != '\0' && rule_count < 32) {
    Rule rule = {0, Action::none, 0};
    char* end = nullptr;
    if (*text == '*') {
      end = const_cast<char*>(text + 1);
    } else {
      rule.call = std::strtol(text, &end, 10);
    }
    if (*end != ':') {
      std::abort();  // a malformed rule is a test fault
    }
    text = end + 1;
    if (std::strncmp(text, "short=", 6) == 0) {
      rule.action = Action::short_write;
      rule.value = std::strtol(text + 6, &end, 10);
    } else if (std::strncmp(text, "zero", 4) == 0) {
      rule.action = Action::zero;
      end = const_cast<char*>(text + 4);
    } else {
      rule.action = Action::fail;
      rule.value = std::strtol(text, &end, 10);
    }
    rules[rule_count++] = rule;
    text = *end == ',' ? end + 1 : end;
  }
}

const Rule* rule_for(long call) {
  for (int i = 0; i < rule_count; ++i) {
    if (rules[i].call == call) {
      return &rules[i];
    }
  }
  for (int i = 0; i < rule_count; ++i) {
    if (rules[i].call == 0) {
      return &rules[i];
    }
  }
  return nullptr;
}

void log_call(long call, size_t size, ssize_t result, int error) {
  const char* path = std::getenv("WRITE_FAULTS_LOG");
  if (path == nullptr) {
    return;
  }
  char line[96];
  const int n = result < 0
                    ? std::snprintf(line, sizeof line, "%ld: %zu -> errno %d\n", call, size, error)
                    : std::snprintf(line, sizeof line, "%ld: %zu -> %zd\n", call, size, result);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    real_write(fd, line, static_cast<size_t>(n));
    close(fd);
  }
}

}  // namespace

// Parameter names differ from the C library's reserved ones on purpose.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  if (fd != 1) {
    return real_write(fd, bytes, size);
  }
  if (rule_count < 0) {
    parse_rules();
  }
  const long call = ++calls;
  const Rule* rule = rule_for(call);
  ssize_t result = 0;
  int error = 0;
  if (rule != nullptr && rule->action == Action::fail) {
    result = -1;
    error = static_cast<int>(rule->value);
  } else if (rule != nullptr && rule->action == Action::zero) {
    result = 0;
  } else {
    size_t n = size;
    if (rule != nullptr && rule->action == Action::short_write &&
        static_cast<size_t>(rule->value) < n) {
      n = static_cast<size_t>(rule->value);
    }
    result = real_write(fd, bytes, n);
    error = errno;
  }
  log_call(call, size, result, error);
  if (result < 0) {
    errno = error;
  }
  return result;
}
