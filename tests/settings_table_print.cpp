// The settings' table as tests/settings_docs_test reads it: a line each,
// NAME, KIND, RANGE and DEFAULT separated by tabs ("-": none).
#include <cstdio>

#include "settings/setting_table.h"

int main() {
  for (const Setting& s : setting_table) {
    const char* kind = s.kind == SettingKind::choice ? "choice" : "other";
    std::printf("%s\t%s\t%s\t%s\n", s.name, kind, s.range != nullptr ? s.range : "-",
                s.default_text != nullptr ? s.default_text : "-");
  }
  return 0;
}
