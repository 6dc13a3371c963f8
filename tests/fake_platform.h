// A scriptable stand-in for platform/, linked in place of the real system
// layer so the Output stream's every branch can be driven and observed.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

struct FakeWrite {
  platform::Handle handle;
  std::string bytes;
  bool ok;
  bool operator==(const FakeWrite&) const = default;
};

struct FakePlatform {
  bool has_handle = true;
  platform::Handle handle = 7;
  platform::DeviceType type = platform::DeviceType::other;
  std::map<int, std::uint32_t> fail_write;  // 1-based write call -> error code
  int standard_output_calls = 0;
  std::vector<FakeWrite> writes;
  std::vector<platform::Handle> closed;
  bool ended = false;
  std::uint32_t status = 0;
  std::jmp_buf* on_end = nullptr;

  // The bytes of all successful writes, in order.
  std::string written() const;
  std::vector<std::size_t> write_sizes() const;
};

extern FakePlatform fake;

// Runs body; true when it ended the process (platform::end_process).
template <typename Body>
bool ends_process(Body body) {
  std::jmp_buf jump;
  fake.on_end = &jump;
  if (setjmp(jump) == 0) {
    body();
    fake.on_end = nullptr;
    return false;
  }
  fake.on_end = nullptr;
  return true;
}
