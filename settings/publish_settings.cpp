/*
 * Reads the publisher's settings through GET and checks them on their way into the fixed buffers
 * of PublishSettings. It stops at the first one that is wrong, with a message in ERROR; the
 * settings are then only partly filled and not to be used. An unset variable and an empty one
 * count as the same throughout.
 */
#include "settings/publish_settings.h"

#include <cstdio>
#include <cstring>

#include "daemon/credential.h"
#include "settings/setting_number.h"
#include "settings/setting_table.h"

namespace {

const char* value(const char* (*get)(const char*), const char* name) {
  const char* text = get(name);
  return text != nullptr ? text : "";
}

// Copies LENGTH bytes and ends them with a zero. A text that would be cut is refused instead, so N
// - 1 bytes is the longest that fits.
template <std::size_t N>
bool copy(char (&to)[N], const char* from, std::size_t length) {
  if (length >= N) {
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = '\0';
  return true;
}

}  // namespace

bool read_publish_settings(const char* (*get)(const char*), PublishSettings& settings,
                           char (&error)[512]) {
  settings = PublishSettings{};
  const char* reader = value(get, "CARDMON_READER");
  if (!reader_name_valid(reader)) {
    if (reader[0] == '\0') {
      (void)std::snprintf(error, sizeof error,
                          "CARDMON_READER is not set: it names the reader on the site's broker "
                          "(cardmon@NAME.service sets it to NAME with publish.conf)");
    } else {
      (void)std::snprintf(
          error, sizeof error,
          "CARDMON_READER=%.80s: a reader's name is 1 to 64 letters, digits, '-', '_' or '.'",
          reader);
    }
    return false;
  }
  // The result goes unread: reader_name_valid has bounded the length, and the header's
  // static_assert ties the buffer to the bound of a name.
  copy(settings.reader, reader, std::strlen(reader));

  const char* site = value(get, "CARDMON_SITE");
  if (site[0] == '\0') {
    site = default_site;
  }
  if (site[0] != '/' || !copy(settings.site, site, std::strlen(site))) {
    (void)std::snprintf(
        error, sizeof error,
        "CARDMON_SITE=%.200s: the site is the absolute path of a Unix socket, under 108 bytes "
        "(%s: cardmon-site.service's tunnel)",
        site, default_site);
    return false;
  }

  const char* dir = value(get, "CARDMON_JOURNAL");
  std::size_t length = std::strlen(dir);
  if (length == 0) {
    // systemd's StateDirectory= may list several, joined by ':': the first.
    dir = value(get, "STATE_DIRECTORY");
    // The length marks the end, as the text itself goes on: "/var/lib/a:/var/lib/b" gives 10, the
    // first folder. CARDMON_JOURNAL is taken whole, a ':' included.
    length = std::strcspn(dir, ":");
  }
  if (length == 0) {
    (void)std::snprintf(error, sizeof error,
                        "no journal folder: set CARDMON_JOURNAL, or StateDirectory= in the unit "
                        "(publish.conf has it)");
    return false;
  }
  if (dir[0] != '/' || !copy(settings.journal_dir, dir, length)) {
    (void)std::snprintf(error, sizeof error,
                        "CARDMON_JOURNAL=%.200s: the journal's folder is an absolute path", dir);
    return false;
  }

  constexpr const Setting& limit = setting("CARDMON_JOURNAL_CARDS");
  const char* cards = value(get, limit.name);
  settings.journal_cards = default_journal_cards;
  if (cards[0] != '\0') {
    std::uint64_t n = 0;
    // The parser knows an upper limit only, so 0 gets through it and is stopped here by the
    // table's minimum of 1.
    if (!setting_number(cards, std::strlen(cards), false, limit.max, &n) || n < limit.min) {
      (void)std::snprintf(error, sizeof error, "%s=%.40s: the cards the journal keeps at most, %s",
                          limit.name, cards, limit.range);
      return false;
    }
    settings.journal_cards = static_cast<std::size_t>(n);
  }

  // The file given, else the unit's credential (daemon/credential.h).
  char candidate[sizeof settings.password_file];
  const char* password = credential_file(value(get, "CARDMON_SITE_PASSWORD_FILE"), "site-password",
                                         get, candidate, sizeof candidate);
  // Having no password file is allowed: password_file then stays empty, as it was set at the top.
  if (password != nullptr && !copy(settings.password_file, password, std::strlen(password))) {
    (void)std::snprintf(error, sizeof error, "CARDMON_SITE_PASSWORD_FILE: the path is too long");
    return false;
  }
  return true;
}
