#include "daemon/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "daemon/write_all.h"

bool write_out(const char* text) { return write_all(STDOUT_FILENO, text, std::strlen(text)); }

int answer_help(const char* usage) { return write_out(usage) ? 0 : 1; }

int answer_version(const char* program, const char* version) {
  char line[128];
  (void)std::snprintf(line, sizeof line, "%s %s\n", program, version);
  return write_out(line) ? 0 : 1;
}

FirstWord first_word(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return FirstWord::help;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return FirstWord::version;
  }
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    return FirstWord::none;
  }
  return FirstWord::operand;
}

void say_line(const char* program, const char* text) {
  char line[5200];
  std::size_t n = 0;
  for (const char* part : {program, ": ", text, "\n"}) {
    const std::size_t length = std::strlen(part);
    const std::size_t room = sizeof line - n;
    std::memcpy(line + n, part, length < room ? length : room);
    n += length < room ? length : room;
  }
  (void)write_all(2, line, n);
}
