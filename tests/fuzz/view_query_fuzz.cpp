// A request's parameters to the view, as its HTTP library hands them over
// decoded: the input's lines are KEY=VALUE (a line without '=' a key
// without a value). Whatever they are, the parser ends with an answer or
// a why, and an answer holds only what a query of the store may hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "view/view_query.h"
#include "wire/reader_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) {
    return 0;
  }
  const std::int64_t now = 1798761600000;  // 2027-01-01
  ViewQuery query;
  char error[400];
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  bool taken = true;
  while (taken && at <= input.size()) {
    std::size_t end = input.find('\n', at);
    end = end == std::string::npos ? input.size() : end;
    std::string line = input.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    const bool has_value = equals != std::string::npos;
    std::string key = has_value ? line.substr(0, equals) : line;
    std::string value = has_value ? line.substr(equals + 1) : "";
    error[0] = '\0';
    taken = view_query_take(query, key.c_str(), has_value ? value.c_str() : nullptr, now, error,
                            sizeof error);
    if (!taken && (error[0] == '\0' || std::strlen(error) >= sizeof error)) {
      std::abort();
    }
  }
  if (!taken) {
    return 0;
  }
  error[0] = '\0';
  if (!view_query_check(query, error, sizeof error)) {
    if (error[0] == '\0') {
      std::abort();
    }
    return 0;
  }
  if (query.from_ms >= query.to_ms || query.facility > 255 || query.number > 65535 ||
      query.limit < 1 || query.limit > view_rows_max || query.after < 0 ||
      (query.reader[0] != '\0' && !reader_name_valid(query.reader))) {
    std::abort();
  }
  return 0;
}
