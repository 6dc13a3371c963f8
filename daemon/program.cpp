#include "daemon/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "daemon/write_all.h"

bool write_out(const char* text) { return write_all(STDOUT_FILENO, text, std::strlen(text)); }

int answer_help(const char* usage) { return write_out(usage) ? 0 : 1; }

int answer_version(const char* program, const char* version) {
  char line[128];
  (void)std::snprintf(line, sizeof line, "%s %s\n", program, version);
  return write_out(line) ? 0 : 1;
}
