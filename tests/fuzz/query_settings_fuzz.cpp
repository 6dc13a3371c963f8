// cardmon-query's command line: the input's lines are its arguments after
// the store. Whatever they are, the parser ends with an answer or a why,
// and an answer holds only what the questions may hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "query/query_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) {
    return 0;
  }
  std::vector<std::string> words{"cardmon-query", "store.db"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::size_t i = 0; i < words.size(); ++i) {
    argv.push_back(words[i].data());
  }
  argv.push_back(nullptr);
  const std::int64_t now = 1798761600000;  // 2027-01-01
  QuerySettings settings;
  char error[600];
  error[0] = '\0';
  if (!read_query_settings(static_cast<int>(words.size()), argv.data(), now, settings, error,
                           sizeof error)) {
    if (error[0] == '\0' || std::strlen(error) >= sizeof error) {
      std::abort();
    }
    return 0;
  }
  if (settings.from_ms >= settings.to_ms || settings.facility > 255 || settings.number > 65535 ||
      std::strcmp(settings.store, "store.db") != 0) {
    std::abort();
  }
  // A time read alone: UTC and the local zone differ by at most a day.
  std::int64_t utc = 0;
  std::int64_t local = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (query_time(text.c_str(), now, true, utc) != query_time(text.c_str(), now, false, local) ||
      utc - local > 86400000 || local - utc > 86400000) {
    std::abort();
  }
  return 0;
}
