/*
 * Answers the platform calls from the one global fake: a test scripts its fields first, the code
 * under test then calls in, and the calls record what they were given for the test to read
 * afterwards. Nothing here resets that state, so records add up until the test replaces the fake.
 */
#include "tests/fake_platform.h"

#include <cstdlib>

FakePlatform fake;

std::string FakePlatform::written() const {
  std::string all;
  for (const FakeWrite& w : writes) {
    if (w.ok) {
      all += w.bytes;
    }
  }
  return all;
}

std::vector<std::size_t> FakePlatform::write_sizes() const {
  std::vector<std::size_t> sizes;
  sizes.reserve(writes.size());
  for (const FakeWrite& w : writes) {
    sizes.push_back(w.bytes.size());
  }
  return sizes;
}

namespace platform {

void start_process() {}

bool standard_output(Handle* handle) {
  ++fake.standard_output_calls;
  if (!fake.has_handle) {
    return false;
  }
  *handle = fake.handle;
  return true;
}

DeviceType device_type(Handle) { return fake.type; }

WriteResult write(Handle handle, const char* bytes, std::uint32_t size) {
  // Counts failed writes too, as they are recorded as well: with two writes recorded this is call
  // 3, which fails if fail_write has key 3.
  const int call = static_cast<int>(fake.writes.size()) + 1;
  const auto failure = fake.fail_write.find(call);
  const bool ok = failure == fake.fail_write.end();
  fake.writes.push_back({handle, std::string(bytes, size), ok});
  return ok ? WriteResult{true, 0} : WriteResult{false, failure->second};
}

void close(Handle handle) { fake.closed.push_back(handle); }

void end_process(std::uint32_t status) {
  fake.ended = true;
  fake.status = status;
  if (fake.on_end == nullptr) {
    std::abort();  // ended outside ends_process: a test fault
  }
  std::longjmp(*fake.on_end, 1);
}

}  // namespace platform
