// A million frames through a FIFO: the program's memory after them is the
// memory it had after the first thousand. Nothing grows per frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory in kB, from /proc.
long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// The process's state letter, from /proc: S while it waits in a system call.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');  // the name in parentheses may hold anything
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// The program is idle in the reader's read: the FIFO holds nothing more
// for it, and it sleeps, as it does only in a read (its output is read as
// it comes, so it never waits to write). Told by the FIFO and the process
// state, not by /proc/PID/syscall, whose numbers are the host's under an
// emulator.
bool wait_until_blocked_in_read(pid_t pid, int feeder) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int asleep = 0;
  while (Clock::now() < deadline) {
    int unread = -1;
    const bool drained = ioctl(feeder, FIONREAD, &unread) == 0 && unread == 0;
    asleep = drained && state_of(pid) == 'S' ? asleep + 1 : 0;
    if (asleep == 3) {  // and still so 10 ms later: not a moment's sleep
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void read_until(int fd, std::string& out, std::size_t size) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  char chunk[65536];
  while (out.size() < size && Clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(Soak, AMillionFramesKeepTheMemoryOfTheFirstThousand) {
  if (under_launcher() || under_sanitizer()) {
    GTEST_SKIP() << "measures the plain native program's own memory";
  }
  TempDir dir;
  const std::string fifo = dir.file("reader.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feeder = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feeder, 0);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);

  Launch launch;
  launch.program = cardmon_path();
  launch.environment = {"WEXOREADER_DEVICE=" + fifo};
  launch.out_fd = out[1];
  const pid_t pid = start(launch, dir.file("stderr"));
  close(out[1]);

  constexpr unsigned block = 1000;
  constexpr unsigned blocks = 1000;
  std::string source;
  std::string lines;
  for (unsigned i = 0; i < block; ++i) {
    source += frame_line(i % 256, (i * 7919) % 65536);
    lines += card_line(i % 256, (i * 7919) % 65536);
  }

  std::string got;
  ASSERT_EQ(write(feeder, source.data(), source.size()), static_cast<ssize_t>(source.size()));
  read_until(out[0], got, lines.size() / 128 * 128);
  ASSERT_TRUE(wait_until_blocked_in_read(pid, feeder));
  const long after_first = resident_kb(pid);

  std::thread feed([&] {
    for (unsigned b = 1; b < blocks; ++b) {
      std::size_t at = 0;
      while (at < source.size()) {
        const ssize_t n = write(feeder, source.data() + at, source.size() - at);
        if (n <= 0) {
          return;
        }
        at += static_cast<std::size_t>(n);
      }
    }
  });
  read_until(out[0], got, lines.size() * blocks / 128 * 128);
  feed.join();
  ASSERT_TRUE(wait_until_blocked_in_read(pid, feeder));
  const long after_all = resident_kb(pid);

  close(feeder);
  const Outcome o = finish(pid, launch, out[0], dir.file("stderr"));
  EXPECT_TRUE(o.exited(0)) << o.describe();
  got += o.out;
  ASSERT_EQ(got.size(), lines.size() * blocks + 55);
  for (unsigned b = 0; b < blocks; ++b) {
    ASSERT_EQ(got.compare(b * lines.size(), lines.size(), lines), 0) << "block " << b;
  }
  EXPECT_GT(after_first, 0);
  EXPECT_EQ(after_all, after_first) << "resident kB after 1,000 and after 1,000,000 frames";
}

}  // namespace
