// cardmon-cards' command line: the store, then the broker's address and the
// logbook's credentials, as mosquitto_sub names them; or the store and a
// log of before the store to carry into it.
#pragma once

#include <cstddef>

struct CardsSettings {
  const char* store = nullptr;
  const char* import_log = nullptr;  // --import LOG: that, and nothing else
  int keep_days = 0;                 // --keep-days: 0, every card for ever
  const char* host = nullptr;
  int port = 8883;
  const char* cafile = nullptr;
  const char* cert = nullptr;
  const char* key = nullptr;
  const char* user = nullptr;
  const char* client_id = nullptr;  // the user's name when not given
  const char* password_file = nullptr;
  const char* store_password_file = nullptr;  // a PostgreSQL store's
  bool help = false;
  bool version = false;
};

// False, with why in ERROR, for a command line that is not one.
bool read_cards_settings(int argc, char** argv, CardsSettings& settings, char* error,
                         std::size_t error_size);
