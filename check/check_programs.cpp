/*
 * Checks that the programs the units start can really be run: the consumer named in
 * CARDMON_CONSUMER and the bridge. find_program turns the consumer's name into a path, and
 * program_fault examines that path step by step and describes the first obstacle. check_programs
 * turns the description into a finding with a remedy: a change of mode, an installation or a
 * corrected setting.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "check/setup.h"
#include "driver/system.h"

namespace {

// A name with a '/' is copied without a look at the file, so true does not mean that it exists;
// program_fault finds that out. When the result is false, path holds the last candidate tried and
// must not be used.
bool find_program(const char* name, char* path, std::size_t size) {
  if (std::strchr(name, '/') != nullptr) {
    format_text(path, size, "%s", name);
    return true;
  }
  const char* search = std::getenv("PATH");
  // PATH may be absent from the environment altogether; a usual list of folders then stands in for
  // it.
  if (search == nullptr) {
    search = "/usr/local/bin:/usr/bin:/bin";
  }
  while (*search != '\0') {
    const std::size_t n = std::strcspn(search, ":");
    format_text(path, size, "%.*s/%s", static_cast<int>(n), search, name);
    if (access(path, X_OK) == 0) {
      return true;
    }
    // Steps over the colon but not over the terminator: in "/usr/bin:/bin" the first step is 9,
    // the second 4, which ends the loop.
    search += n + (search[n] == ':' ? 1 : 0);
  }
  return false;
}

// A program that exec will run: a file, executable, and for a script, its
// interpreter too. Empty text when it will; else what is wrong, and *fix
// when it is a change of mode.
void program_fault(const char* path, char* fault, std::size_t size, bool* mode_fix) {
  // Cleared first, because an empty text means success and the caller uses one buffer for both
  // programs.
  fault[0] = '\0';
  *mode_fix = false;
  struct stat status = {};
  if (stat(path, &status) != 0) {
    const std::uint32_t code = last_error();
    format_text(fault, size, "not there (error %u: %s)", code, sys::error_text(code));
    return;
  }
  // This has to precede the access test: a folder usually has its execute bits set and would pass
  // as executable.
  if (!S_ISREG(status.st_mode)) {
    format_text(fault, size, "not a program file");
    return;
  }
  if (access(path, X_OK) != 0) {
    const std::uint32_t code = last_error();
    format_text(fault, size, "not executable (error %u: %s)", code, sys::error_text(code));
    *mode_fix = true;
    return;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;  // executable yet unreadable: exec needs no more of a binary
  }
  // Zeroed and read one byte short, so the text is terminated however much the file holds.
  char head[128] = {};
  const ssize_t n = read(fd, head, sizeof head - 1);
  close(fd);
  // A script can be executable and still fail to start because its interpreter is absent. From
  // "#!/usr/bin/env python3" only /usr/bin/env is cut out and tested; the argument is not looked
  // at.
  if (n > 2 && head[0] == '#' && head[1] == '!') {
    char* interpreter = head + 2;
    while (*interpreter == ' ' || *interpreter == '\t') {
      ++interpreter;
    }
    interpreter[std::strcspn(interpreter, " \t\r\n")] = '\0';
    if (*interpreter != '\0' && access(interpreter, X_OK) != 0) {
      const std::uint32_t code = last_error();
      format_text(fault, size, "its interpreter %s cannot run (error %u: %s)", interpreter, code,
                  sys::error_text(code));
    }
  }
}

// A chip that has both lines by name, for a finding about the wrong chip.

}  // namespace

// The two programs are checked independently, so one run can report both. An unset or empty
// consumer is a finding only where setup requires one.
void check_programs(Report& report, const Setup& setup) {
  char fault[400];
  const char* consumer = std::getenv("CARDMON_CONSUMER");
  if (consumer == nullptr || *consumer == '\0') {
    if (setup.consumer_required) {
      report_finding(report,
                     "CARDMON_CONSUMER not set: name the program that takes the card lines in %s",
                     setup.where);
    }
  } else {
    char path[512];
    if (!find_program(consumer, path, sizeof path)) {
      report_finding(report,
                     "CARDMON_CONSUMER=%s: no such program in PATH: give its whole path in %s",
                     consumer, setup.where);
    } else {
      bool mode_fix = false;
      program_fault(path, fault, sizeof fault, &mode_fix);
      // mode_fix is tested first, since fault is filled in that case too; here the remedy is a
      // command and not a new setting.
      if (mode_fix) {
        report_finding(report, "CARDMON_CONSUMER=%s: %s: sudo chmod 755 %s", consumer, fault, path);
      } else if (fault[0] != '\0') {
        report_finding(report,
                       "CARDMON_CONSUMER=%s: %s: install the program that takes the card lines "
                       "there, or name it in %s",
                       consumer, fault, setup.where);
      }
    }
  }
  bool mode_fix = false;
  program_fault(setup.bridge, fault, sizeof fault, &mode_fix);
  if (fault[0] != '\0') {
    report_finding(report,
                   "%s: %s: the units copy cardmon's lines through it: sudo apt install socat",
                   setup.bridge, fault);
  }
}
