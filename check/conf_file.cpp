/*
 * Splits a settings file into names and values held in a ConfFile. conf_read loads the bytes into
 * a local buffer, conf_parse walks them line by line, and parse_line copies each entry into
 * conf->text and stores pointers to it. Because those pointers lead into the ConfFile itself, they
 * end with it, and a plain copy of the struct would still point into the original. Only a file
 * that cannot be read or is too long counts as a failure; a malformed line is skipped and the
 * first one's number kept.
 */
#include "check/conf_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/system.h"

namespace {

// The carriage return counts as a blank, so a file with "\r\n" line ends gives the same values as
// one with "\n".
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Parses one line [at, end) into the text at *out; false when it is no
// NAME=value.
bool parse_line(const char* at, const char* end, ConfFile* conf, std::uint32_t* out) {
  // Nothing is committed until the whole line has been accepted: *out and count move only at the
  // end, so the text of a rejected line is overwritten by the next entry.
  while (at < end && is_blank(*at)) {
    ++at;
  }
  const char* name = at;
  if (at == end || !is_name_start(*at)) {
    return false;
  }
  while (at < end && is_name_char(*at)) {
    ++at;
  }
  const char* name_end = at;
  while (at < end && is_blank(*at)) {
    ++at;
  }
  // A full table rejects the line as well, which keeps the index within name and value.
  if (at == end || *at != '=' || conf->count == conf_entries_max) {
    return false;
  }
  ++at;
  while (at < end && is_blank(*at)) {
    ++at;
  }
  // Name and value fit: the text has the file's size plus one, and each
  // entry takes no more than its line (the '=' pays for the name's end, the
  // newline or the end of the file for the value's).
  char* text = conf->text + *out;
  const auto name_length = static_cast<std::size_t>(name_end - name);
  std::memcpy(text, name, name_length);
  text[name_length] = '\0';
  char* value = text + name_length + 1;
  std::size_t n = 0;
  if (at < end && (*at == '"' || *at == '\'')) {
    const char quote = *at++;
    while (at < end && *at != quote) {
      // The backslash is dropped only before a double quote or another backslash: "a\"b" gives
      // a"b, while "a\n" keeps both characters. In single quotes it is always kept.
      if (quote == '"' && *at == '\\' && at + 1 < end && (at[1] == '"' || at[1] == '\\')) {
        ++at;
      }
      value[n++] = *at++;
    }
    if (at == end) {
      return false;  // no closing quote
    }
    ++at;
    while (at < end && is_blank(*at)) {
      ++at;
    }
    if (at != end) {
      return false;  // something after the closing quote
    }
  } else {
    // Trailing blanks go, inner ones stay. For "A=" the value is an empty string, which still
    // makes an entry; a # after the value is part of it.
    const char* last = end;
    while (last > at && is_blank(last[-1])) {
      --last;
    }
    n = static_cast<std::size_t>(last - at);
    std::memcpy(value, at, n);
  }
  value[n] = '\0';
  conf->name[conf->count] = text;
  conf->value[conf->count] = value;
  // For the line A=1 the name takes 2 bytes and the value 2, each with its terminator, so *out
  // grows by 4.
  ++conf->count;
  *out += static_cast<std::uint32_t>(name_length + 1 + n + 1);
  return true;
}

}  // namespace

// Returns true even when lines were skipped; a caller that cares has to look at bad_line. An empty
// file gives no entries and is no error.
bool conf_parse(const char* bytes, std::uint32_t size, ConfFile* conf, Reason& why) {
  conf->count = 0;
  conf->bad_line = 0;
  if (size > conf_size_max) {
    set_reason(why, "longer than %u bytes", conf_size_max);
    return false;
  }
  std::uint32_t out = 0;
  std::uint32_t line = 0;
  const char* at = bytes;
  const char* const end = bytes + size;
  while (at < end) {
    ++line;
    const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    // The last line may lack a newline; it then ends where the bytes end.
    const char* line_end = newline != nullptr ? static_cast<const char*>(newline) : end;
    const char* first = at;
    while (first < line_end && is_blank(*first)) {
      ++first;
    }
    const bool skipped = first == line_end || *first == '#' || *first == ';';
    // Parsing goes on after a bad line, so the entries below it still count. Comments and blank
    // lines are numbered too, so bad_line matches what an editor shows.
    if (!skipped && !parse_line(at, line_end, conf, &out) && conf->bad_line == 0) {
      conf->bad_line = line;
    }
    at = line_end + (newline != nullptr ? 1 : 0);
  }
  return true;
}

bool conf_read(const char* path, ConfFile* conf, Reason& why) {
  int fd = -1;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved before close, which can change errno.
    const auto code = static_cast<std::uint32_t>(errno);
    set_reason(why, "cannot read it (error %u: %s)", code, sys::error_text(code));
    return false;
  }
  // One byte more than a file may have, to see that it has more.
  std::uint32_t size = 0;
  char bytes[conf_size_max + 1];
  for (;;) {
    // A read may return only part of the file, so the bytes are gathered until the end or until
    // the buffer is full. The size asked for is never 0, because a full buffer ends the loop.
    const ssize_t n = read(fd, bytes + size, sizeof bytes - size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const auto code = static_cast<std::uint32_t>(errno);
      close(fd);
      set_reason(why, "cannot read it (error %u: %s)", code, sys::error_text(code));
      return false;
    }
    // A full buffer holds 16385 bytes, one over the limit, and conf_parse then refuses it with its
    // own reason.
    if (n == 0 || size + static_cast<std::uint32_t>(n) == sizeof bytes) {
      size += static_cast<std::uint32_t>(n);
      break;
    }
    size += static_cast<std::uint32_t>(n);
  }
  close(fd);
  return conf_parse(bytes, size, conf, why);
}

// The search does not stop at the first match, so A=1 followed by A=2 gives "2". An entry with an
// empty value gives an empty string, not nullptr, and callers must tell the two apart.
const char* conf_value(const ConfFile& conf, const char* name) {
  const char* value = nullptr;
  for (std::uint32_t i = 0; i < conf.count; ++i) {
    if (std::strcmp(conf.name[i], name) == 0) {
      value = conf.value[i];
    }
  }
  return value;
}

bool conf_file_name(const char* name) {
  const std::size_t n = std::strlen(name);
  // The length test comes before the subtraction, so name + n - 5 never points before the name;
  // "a.conf" with 6 characters is the shortest form accepted.
  return name[0] != '.' && n > 5 && std::strcmp(name + n - 5, ".conf") == 0;
}
