/*
 * Runs a program as a child process, collects what it wrote and how it ended, and builds the texts
 * tests compare with. run prepares a sink that needs a parent's end, such as a pipe or
 * pseudo-terminal; start forks and sets descriptors 0, 1 and 2 before execve; finish drains the
 * read end and reaps the child. Standard error, and standard output for the file sinks, go through
 * files that are read after the child has ended. Environment variables choose the program, a
 * launcher before it and wine's form of paths and line ends.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/frame_parser.h"

const char open_failure_line[] =
    "Unable to open the reader. Device is probably disconnected, disabled or driver is not "
    "installed.\r\n";
const char communication_failure_line[] =
    "Communication error. Device is probably disconnected.\r\n";

const char* sink_name(Sink sink) {
  switch (sink) {
    case Sink::file:
      return "file";
    case Sink::pipe:
      return "pipe";
    case Sink::dev_full:
      return "dev_full";
    case Sink::dev_null:
      return "dev_null";
    case Sink::read_only:
      return "read_only";
    case Sink::closed:
      return "closed";
    case Sink::pipe_no_reader:
      return "pipe_no_reader";
    case Sink::terminal:
      return "terminal";
  }
  return "?";
}

void PrintTo(Sink sink, std::ostream* os) { *os << sink_name(sink); }

bool Outcome::exited(int code) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

std::string Outcome::describe() const {
  std::ostringstream s;
  if (WIFEXITED(wait_status)) {
    s << "exit " << WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    s << "signal " << WTERMSIG(wait_status);
  }
  s << ", stderr: " << err;
  return s.str();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cardmon-test-XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs the string's own writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form reports a file it cannot remove through ignored instead of throwing, which
  // matters in a destructor.
  std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened reads as an empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

namespace {

// An environment variable's value; nullptr when it is unset or empty.
const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

const char* launcher() { return setting("CARDMON_LAUNCHER"); }

}  // namespace

std::string cardmon_path() {
  const char* under_test = setting("CARDMON_UNDER_TEST");
  return under_test != nullptr ? under_test : CARDMON_EXE;
}

bool under_launcher() { return launcher() != nullptr; }

bool under_wine() { return setting("CARDMON_WINE") != nullptr; }

std::string driver_says(const std::string& text) {
  return "wexoreader: " + text + (under_wine() ? "\r\n" : "\n");
}

std::string driver_says_not_set() {
  return driver_says("cannot open the reader: WEXOREADER_DEVICE not set");
}

std::string driver_says_ended() { return driver_says("the reading ended: end of source"); }

bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

std::string reader_path(const std::string& path) {
  if (!under_wine()) {
    return path;
  }
  // An absolute path is expected: /tmp/a becomes Z:\tmp\a.
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    c = c == '/' ? '\\' : c;
  }
  return windows;
}

std::string frame_line(unsigned facility_code, unsigned card_number) {
  char bits[frame_line_bits];
  format_frame_line(facility_code, card_number, bits);
  return std::string(bits, sizeof bits) + "\n";
}

std::string card_line(unsigned facility_code, unsigned card_number) {
  char line[16];
  // 3 + 1 + 5 + 2 characters and the closing zero take 12 of the 16 bytes; card_line(1, 42) gives
  // two spaces, 1, a comma, three spaces and 42, then CR LF.
  std::snprintf(line, sizeof line, "%3u,%5u\r\n", facility_code, card_number);
  return line;
}

std::string card_lines(const std::vector<Card>& cards) {
  std::string s;
  for (const Card& c : cards) {
    s += card_line(c.fc, c.cn);
  }
  return s;
}

namespace {

// Ends the forked child without running the test process's exit handlers or flushing its copied
// stdio buffers; the parent sees exit status 126.
[[noreturn]] void child_fail(const char* what) {
  std::perror(what);
  _exit(126);
}

// Sanitizer settings reach the child so a sanitized run stays judged the
// same way as the test itself.
std::vector<std::string> child_environment(const Launch& launch) {
  // Nothing else is inherited from the test runner: the child sees the launch's own variables and
  // those added below.
  std::vector<std::string> env = launch.environment;
  bool preloading = false;
  for (const std::string& e : env) {
    preloading = preloading || e.rfind("LD_PRELOAD=", 0) == 0;
  }
  if (under_launcher()) {
    // QEMU_LD_PREFIX: an emulating launcher's root for the program's libraries.
    for (const char* name : {"PATH", "HOME", "QEMU_LD_PREFIX"}) {
      if (const char* value = std::getenv(name)) {
        env.push_back(std::string(name) + "=" + value);
      }
    }
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      std::string setting = std::string(name) + "=" + value;
      // A preloaded test library comes before the sanitizer runtime.
      if (preloading && std::string(name) == "ASAN_OPTIONS") {
        setting += ":verify_asan_link_order=0";
      }
      env.push_back(setting);
    }
  }
  return env;
}

}  // namespace

pid_t start(const Launch& launch, const std::string& err_path) {
  const std::vector<std::string> env = child_environment(launch);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) {
    // These pointers refer into env, as argv's do into launch and the launcher's setting, so the
    // strings must stay unchanged until execve.
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  std::vector<char*> argv;
  if (under_launcher()) {
    argv.push_back(const_cast<char*>(launcher()));
  }
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& a : launch.arguments) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  // Signals as a fresh session would have them: an ignored SIGPIPE or SIGINT
  // inherited from the test runner would hide what cardmon does itself.
  sigset_t none;
  // Both the blocked mask and ignored signals survive execve, so they are undone here.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGINT, SIGTERM}) {
    signal(s, SIG_DFL);
  }
  const int in = launch.in_fd >= 0 ? launch.in_fd : open("/dev/null", O_RDONLY);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) {
    child_fail("stdin/stderr");
  }
  int out = -1;
  if (launch.out_fd >= 0) {
    out = launch.out_fd;
  } else {
    switch (launch.sink) {
      case Sink::file:
        out = open(launch.sink_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Sink::read_only:
        // The file has to exist before it can be opened for reading, so it is made, or emptied,
        // first.
        close(open(launch.sink_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        out = open(launch.sink_path.c_str(), O_RDONLY);
        break;
      case Sink::dev_full:
        out = open("/dev/full", O_WRONLY);
        break;
      case Sink::dev_null:
        out = open("/dev/null", O_WRONLY);
        break;
      case Sink::closed:
      case Sink::terminal:
      case Sink::pipe:
      case Sink::pipe_no_reader:
        break;  // prepared by the parent
    }
  }
  if (launch.sink == Sink::closed && launch.out_fd < 0) {
    close(1);
  } else if (out >= 0) {
    if (dup2(out, 1) < 0) {
      child_fail("dup2");
    }
  } else {
    // Reached when an open failed, or when a sink the parent prepares came without out_fd.
    child_fail("stdout");
  }
  // After descriptor 1 is in place, since this copies whatever 1 is then; the error file stays
  // empty.
  if (launch.err_to_out && dup2(1, 2) < 0) {
    child_fail("2>&1");
  }
  // Only 0, 1 and 2 reach the program.
  for (int fd = 3; fd < 1024; ++fd) {
    close(fd);
  }
  // After the opens, so that relative sink and error paths keep the test's directory; a relative
  // program path is looked up in the new one.
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) {
    child_fail("chdir");
  }
  // argv[0] is the launcher when there is one; execve does not search PATH for it.
  execve(argv[0], argv.data(), envp.data());
  child_fail("execve");
}

// Takes over out_read_fd and closes it; -1 means there is nothing to read. When the launch still
// has an out_fd and there is no read end, out stays empty.
Outcome finish(pid_t pid, const Launch& launch, int out_read_fd, const std::string& err_path) {
  Outcome outcome;
  bool ended = false;
  if (out_read_fd >= 0) {
    // Read until the end, or until the program has ended and what it wrote
    // is drained: a process it started (wine's own) may hold the pipe open.
    char chunk[4096];
    for (;;) {
      pollfd p = {out_read_fd, POLLIN, 0};
      // The 20 ms limit lets the loop look at the child between reads. A closed writer also makes
      // poll ready, and read then gives 0, or an error on a pseudo-terminal.
      const int ready = poll(&p, 1, 20);
      if (ready > 0) {
        const ssize_t n = read(out_read_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          break;
        }
        outcome.out.append(chunk, static_cast<std::size_t>(n));
      } else if (ended) {
        break;
      } else if (waitpid(pid, &outcome.wait_status, WNOHANG) == pid) {
        ended = true;  // one more poll drains what is left
      }
    }
    close(out_read_fd);
  }
  // Not after the loop has reaped the child: a second waitpid would have nothing left to wait for.
  while (!ended && waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  if (launch.out_fd < 0 && (launch.sink == Sink::file || launch.sink == Sink::read_only)) {
    outcome.out = read_file(launch.sink_path);
  }
  outcome.err = read_file(err_path);
  return outcome;
}

Outcome run(const Launch& given, const TempDir& dir) {
  Launch launch = given;
  if (launch.sink_path.empty()) {
    launch.sink_path = dir.file("stdout");
  }
  const std::string err_path = dir.file("stderr");
  int fds[2] = {-1, -1};
  if (launch.out_fd < 0 && launch.sink == Sink::terminal) {
    termios raw = {};
    cfmakeraw(&raw);  // the bytes as written, without LF to CR LF translation
    if (openpty(&fds[0], &fds[1], nullptr, &raw, nullptr) != 0) {
      std::abort();
    }
    launch.out_fd = fds[1];
  }
  if (launch.out_fd < 0 && (launch.sink == Sink::pipe || launch.sink == Sink::pipe_no_reader)) {
    if (pipe(fds) != 0) {
      std::abort();
    }
    if (launch.sink == Sink::pipe_no_reader) {
      close(fds[0]);  // before the program starts: no race with its writes
      // -1 tells finish that there is no output to read.
      fds[0] = -1;
    }
    launch.out_fd = fds[1];
  }
  const pid_t pid = start(launch, err_path);
  if (fds[1] >= 0) {
    // While the parent keeps its copy, the read end never comes to its end. A caller's own out_fd
    // is not in fds and stays open.
    close(fds[1]);
    launch.out_fd = -1;
  }
  return finish(pid, launch, fds[0], err_path);
}
