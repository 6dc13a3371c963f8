// What the publisher is told by its unit's environment: which reader it
// speaks for, where the site is, where its journal lives. A password is
// only ever read from a file (systemd's credentials), never from here.
#pragma once

#include <cstddef>

#include "settings/setting_table.h"
#include "wire/reader_name.h"

struct PublishSettings {
  char reader[reader_name_max + 1];  // CARDMON_READER
  char site[108];                    // CARDMON_SITE: the site's Unix socket
  char journal_dir[4000];            // CARDMON_JOURNAL, else $STATE_DIRECTORY
  std::size_t journal_cards;         // CARDMON_JOURNAL_CARDS
  char password_file[4096];          // CARDMON_SITE_PASSWORD_FILE, else the credential
};

constexpr const char* default_site = setting("CARDMON_SITE").default_text;
constexpr std::size_t default_journal_cards = setting("CARDMON_JOURNAL_CARDS").default_min;

// Reads the settings from the environment (GET: getenv, or a test's table).
// False with ERROR saying which setting is wrong and what it should be.
bool read_publish_settings(const char* (*get)(const char*), PublishSettings& settings,
                           char (&error)[512]);
