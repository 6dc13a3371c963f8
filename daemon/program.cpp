#include "daemon/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "daemon/password_file.h"
#include "daemon/write_all.h"

bool write_out(const char* text) { return write_all(STDOUT_FILENO, text, std::strlen(text)); }

int answer_help(const char* usage) { return write_out(usage) ? 0 : 1; }

int answer_version(const char* program, const char* version) {
  char line[128];
  (void)std::snprintf(line, sizeof line, "%s %s\n", program, version);
  return write_out(line) ? 0 : 1;
}

bool read_password(const char* path, const char* whose, char (&password)[1024],
                   void (*say)(const char* line)) {
  char why[4400];
  if (!password_file_read(path, whose, password, why, sizeof why)) {
    say(why);
    return false;
  }
  return true;
}
