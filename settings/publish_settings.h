// What the publisher is told by its unit's environment: which reader it
// speaks for, where the site is, where its journal lives. A password is
// only ever read from a file (systemd's credentials), never from here.
#pragma once

#include <cstddef>

#include "settings/setting_table.h"
#include "wire/reader_name.h"

struct PublishSettings {
  char reader[setting("CARDMON_READER").max + 1];
  char site[setting("CARDMON_SITE").max + 1];            // the site's Unix socket
  char journal_dir[setting("CARDMON_JOURNAL").max + 1];  // else $STATE_DIRECTORY
  std::size_t journal_cards;
  char password_file[setting("CARDMON_SITE_PASSWORD_FILE").max + 1];  // else the credential
};

static_assert(setting("CARDMON_READER").max == reader_name_max, "a reader's name, one bound");

constexpr const char* default_site = setting("CARDMON_SITE").default_text;
constexpr std::size_t default_journal_cards = setting("CARDMON_JOURNAL_CARDS").default_min;

// Reads the settings from the environment (GET: getenv, or a test's table).
// False with ERROR saying which setting is wrong and what it should be.
bool read_publish_settings(const char* (*get)(const char*), PublishSettings& settings,
                           char (&error)[512]);
