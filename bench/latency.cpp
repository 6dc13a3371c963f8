// Latency of one card read: from a frame written into the reader's FIFO to
// its line readable on a pseudo-terminal (a character device, so every line
// is written at its end). Prints the median and the 99th percentile.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/process.h"

// Feeds the program one frame at a time and waits for its line before sending the next, so each
// sample times a single card with nothing queued ahead of it.
int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  if (frames < 1) {
    std::fprintf(stderr, "usage: latency [FRAMES]\n");
    return 2;
  }
  TempDir dir;
  const std::string fifo = dir.file("reader.fifo");
  // Raw mode keeps the terminal from translating or echoing, so the bytes of "\r\n" arrive as
  // written and the count of 11 below holds.
  termios raw = {};
  cfmakeraw(&raw);
  int master = -1;
  int slave = -1;
  if (mkfifo(fifo.c_str(), 0600) != 0 || openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    std::perror("latency");
    return 1;
  }
  // Opening for reading and writing keeps Linux from blocking here until a reader exists.
  // Close-on-exec matters too: a copy in the child would hold the FIFO's write end open.
  const int feeder = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  Launch launch;
  launch.program = cardmon_path();
  launch.environment = {"WEXOREADER_DEVICE=" + fifo};
  launch.out_fd = slave;
  const pid_t pid = start(launch, dir.file("stderr"));
  // With this copy gone, the read on master fails once the program has exited, instead of waiting
  // for ever.
  close(slave);

  std::vector<double> micros;
  for (long i = 0; i < frames; ++i) {
    const std::string frame = frame_line(static_cast<unsigned>(i) % 256, 4711);
    const auto sent = std::chrono::steady_clock::now();
    if (write(feeder, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      return 1;
    }
    std::size_t got = 0;
    // 3 digits, a comma, 5 digits and "\r\n": 11 bytes. A read may return fewer, hence the loop.
    char line[11];
    while (got < sizeof line) {
      const ssize_t n = read(master, line + got, sizeof line - got);
      if (n <= 0) {
        std::fprintf(stderr, "latency: the line did not come\n");
        return 1;
      }
      got += static_cast<std::size_t>(n);
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  // Must come before waitpid: the end of input is what lets the program finish.
  close(feeder);
  int status = 0;
  waitpid(pid, &status, 0);
  std::sort(micros.begin(), micros.end());
  // For 1000 frames these are elements 500 and 990; for one frame both are element 0.
  std::printf("latency over %ld frames: median %.1f us, 99th percentile %.1f us\n", frames,
              micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  return 0;
}
