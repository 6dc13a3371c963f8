// The wait before trying again, for every link and hold of the daemons:
// 500 ms, doubling, at most 10 s; from the first step again once what it
// waited for has worked (the caller says when).
#pragma once

#include <cstdint>

struct Backoff {
  int step_ms;         // the last wait; 0: none yet
  std::int64_t until;  // monotonic ms; 0: not waiting
};

constexpr int backoff_first_ms = 500;
constexpr int backoff_max_ms = 10000;

// After a failure at NOW: the next step, and UNTIL then.
void backoff_grow(Backoff& backoff, std::int64_t now);
// What it waited for worked: the next failure waits the first step.
void backoff_reset(Backoff& backoff);
bool backoff_waiting(const Backoff& backoff, std::int64_t now);
