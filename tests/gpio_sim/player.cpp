// Plays Wiegand frames on two lines of the kernel's GPIO simulator, inside
// the test's virtual machine: a line is driven by writing pull-up (idle)
// or pull-down (active) to its sim_gpio<N>/pull attribute.
//
//   player [--active-high] [--report] D0_PULL D1_PULL PULSE_US INTERVAL_US GAP_MS FRAME...
//
// --active-high: the lines of a reader behind an inverting opto-isolator,
// pull-down while idle and pull-up while active. --report: after each
// frame of bits, the wall clock's time just after its last edge, as
// "edge SECONDS.MICROSECONDS" on standard output (to measure what follows
// it).
//
// FRAME is a string of 0s and 1s in wire order, "both" (D0 active, 1 ms
// later D1 too, then both released), "d0-down" / "d0-up" (D0 held active or
// released), or "sleep:MS".
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int pull[2];
bool active_high = false;
bool report = false;

void drive(int line, bool active) {
  const char* text = active != active_high ? "pull-down" : "pull-up";
  if (pwrite(pull[line], text, std::strlen(text), 0) < 0) {
    std::perror("player: pull");
    std::exit(1);
  }
}

// Sleeps until an absolute time on the monotonic clock, so that the
// intervals do not drift with the time each write takes.
void until(const timespec& start, long long offset_us) {
  timespec t = start;
  const long long ns = t.tv_nsec + offset_us * 1000;
  t.tv_sec += static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  int error = 0;
  while ((error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr)) == EINTR) {
  }
  if (error != 0) {
    // A bad time would loop for ever; the test must fail instead.
    std::fprintf(stderr, "player: clock_nanosleep: %s\n", std::strerror(error));
    std::exit(1);
  }
}

long long number(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value <= 0) {
    std::fprintf(stderr, "player: bad number %s\n", text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "--active-high") == 0) {
      active_high = true;
    } else if (argc > 1 && std::strcmp(argv[1], "--report") == 0) {
      report = true;
    } else {
      break;
    }
    --argc;
    ++argv;
  }
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: player [--active-high] [--report] D0_PULL D1_PULL PULSE_US INTERVAL_US "
                 "GAP_MS FRAME...\n");
    return 2;
  }
  for (int k = 0; k < 2; ++k) {
    pull[k] = open(argv[1 + k], O_WRONLY | O_CLOEXEC);
    if (pull[k] < 0) {
      std::perror(argv[1 + k]);
      return 1;
    }
  }
  const long long pulse = number(argv[3]);
  const long long interval = number(argv[4]);
  const long long gap = number(argv[5]) * 1000;
  timespec start = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long long t = 0;
  for (int i = 6; i < argc; ++i) {
    const char* frame = argv[i];
    if (std::strcmp(frame, "both") == 0) {
      until(start, t);
      drive(0, true);
      until(start, t + 1000);
      drive(1, true);
      until(start, t + 1000 + pulse);
      drive(0, false);
      drive(1, false);
    } else if (std::strcmp(frame, "d0-down") == 0 || std::strcmp(frame, "d0-up") == 0) {
      until(start, t);
      drive(0, frame[3] == 'd');
    } else if (std::strncmp(frame, "sleep:", 6) == 0) {
      t += number(frame + 6) * 1000;
      continue;
    } else {
      const long long bits = static_cast<long long>(std::strlen(frame));
      for (long long b = 0; b < bits; ++b) {
        const int line = frame[b] == '1' ? 1 : 0;
        until(start, t + b * interval);
        drive(line, true);
        until(start, t + b * interval + pulse);
        drive(line, false);
      }
      if (report) {
        timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("edge %lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::fflush(stdout);
      }
      t += (bits - 1) * interval;
    }
    t += gap;
  }
  until(start, t);
  return 0;
}
