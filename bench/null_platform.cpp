// A system that takes every write at once: the benchmark measures the card
// line and the output stream, not the kernel.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

void start_process() {}

bool standard_output(Handle* handle) {
  *handle = 1;
  return true;
}

DeviceType device_type(Handle) { return DeviceType::other; }

WriteResult write(Handle, const char* bytes, std::uint32_t size) {
  // The bytes stay observable, so the formatting cannot be optimized away.
  // A copy: Google Benchmark 1.9 deprecates DoNotOptimize on a const value.
  char last = bytes[size - 1];
  benchmark::DoNotOptimize(last);
  return {true, 0};
}

void close(Handle) {}

void end_process(std::uint32_t) { std::abort(); }

}  // namespace platform
