// Any bytes as the logbook's state file (a disk's leftovers, a torn write,
// an edit by hand): loaded, it never crashes; a state it takes is saved
// again as the very same bytes, and its streams follow the rule's bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "site/card_rule.h"
#include "site/card_state.h"

namespace {

char folder[64];
char path[96];
char again[96];

char* read_all(const char* name, std::size_t& size) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) {
    std::abort();
  }
  static char text[1 << 22];
  size = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  return text;
}

// A run leaves nothing in /tmp (libFuzzer ends a run by exit()).
void remove_folder() {
  std::remove(path);
  std::remove(again);
  rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (folder[0] == '\0') {
    std::snprintf(folder, sizeof folder, "/tmp/card-state-fuzz.XXXXXX");
    if (mkdtemp(folder) == nullptr) {
      std::abort();
    }
    std::snprintf(path, sizeof path, "%s/state", folder);
    std::snprintf(again, sizeof again, "%s/again", folder);
    std::atexit(remove_folder);
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::abort();
  }
  CardRule rule = {};
  std::uint64_t length = 0;
  char error[4400];
  if (!card_state_load(rule, length, path, 0, error, sizeof error)) {
    if (rule.count != 0) {
      std::abort();
    }
    return 0;
  }
  for (std::size_t i = 0; i < rule.count; ++i) {
    const CardStream& s = rule.streams[i];
    if (s.lost_count > stream_lost_max || (s.above_count > 0 && s.above[0] <= s.upto + 1)) {
      std::abort();
    }
  }
  if (!card_state_save(rule, length, again, error, sizeof error)) {
    std::abort();
  }
  std::size_t n = 0;
  const char* text = read_all(again, n);
  if (n != size || std::memcmp(text, data, size) != 0) {
    std::abort();
  }
  card_rule_free(rule);
  return 0;
}
