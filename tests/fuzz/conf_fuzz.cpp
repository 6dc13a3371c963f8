// Any bytes as a reader's settings file: the parser never crashes, every
// entry it gives is a valid name with a value of one line, and written out
// again (quoted) the entries parse back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check/conf_file.h"

namespace {

bool valid_name(const char* name) {
  if (*name == '\0' || (*name >= '0' && *name <= '9')) {
    return false;
  }
  for (const char* c = name; *c != '\0'; ++c) {
    const bool ok = *c == '_' || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                    (*c >= '0' && *c <= '9');
    if (!ok) {
      return false;
    }
  }
  return true;
}

ConfFile first;
ConfFile again;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reason why;
  const bool parsed = conf_parse(reinterpret_cast<const char*>(data),
                                 static_cast<std::uint32_t>(size), &first, why);
  if (!parsed) {
    if (size <= conf_size_max) {
      std::abort();  // only a file past the limit is refused
    }
    return 0;
  }
  std::string written;
  for (std::uint32_t i = 0; i < first.count; ++i) {
    const char* value = first.value[i];
    if (!valid_name(first.name[i]) || std::strchr(value, '\n') != nullptr) {
      std::abort();
    }
    written += first.name[i];
    written += "=\"";
    for (const char* c = value; *c != '\0'; ++c) {
      if (*c == '"' || *c == '\\') {
        written += '\\';
      }
      written += *c;
    }
    written += "\"\n";
  }
  if (written.size() > conf_size_max) {
    return 0;
  }
  if (!conf_parse(written.data(), static_cast<std::uint32_t>(written.size()), &again, why) ||
      again.count != first.count || again.bad_line != 0) {
    std::abort();
  }
  for (std::uint32_t i = 0; i < first.count; ++i) {
    if (std::strcmp(first.name[i], again.name[i]) != 0 ||
        std::strcmp(first.value[i], again.value[i]) != 0) {
      std::abort();
    }
  }
  return 0;
}
