/*
 * Reads the command line in one of three shapes: a lone help or version word, a store with a log
 * to import, or a store followed by pairs of option and value. Pairs go through take_option, which
 * checks numbers itself and finds the place of a text through field_of. The required settings are
 * checked only after the last pair, so options may come in any order. Texts are not copied: the
 * settings point into argv, which must outlive them.
 */
#include "site/cards_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"
#include "daemon/program.h"
#include "settings/setting_number.h"

namespace {

// Where the value of option NAME goes; nullptr for no such option.
const char** field_of(CardsSettings& settings, const char* name) {
  if (std::strcmp(name, "-h") == 0) {
    return &settings.host;
  }
  if (std::strcmp(name, "--cafile") == 0) {
    return &settings.cafile;
  }
  if (std::strcmp(name, "--cert") == 0) {
    return &settings.cert;
  }
  if (std::strcmp(name, "--key") == 0) {
    return &settings.key;
  }
  if (std::strcmp(name, "-u") == 0) {
    return &settings.user;
  }
  if (std::strcmp(name, "-i") == 0) {
    return &settings.client_id;
  }
  if (std::strcmp(name, "--password-file") == 0) {
    return &settings.password_file;
  }
  if (std::strcmp(name, "--store-password-file") == 0) {
    return &settings.store_password_file;
  }
  return nullptr;
}

// NAME's VALUE into SETTINGS; false, with why, for none of its options or
// a value that is none.
bool take_option(const char* name, const char* value, CardsSettings& settings, char* error,
                 std::size_t error_size) {
  // The two numeric options come first, as their fields are ints and field_of can only hand out
  // places for texts.
  if (std::strcmp(name, "-p") == 0) {
    std::uint64_t port = 0;
    if (!setting_number(value, std::strlen(value), false, 65535, &port) || port < 1) {
      format_text(error, error_size, "-p %.100s is not a port (1 to 65535)", value);
      return false;
    }
    settings.port = static_cast<int>(port);
    return true;
  }
  if (std::strcmp(name, "--keep-days") == 0) {
    std::uint64_t days = 0;
    // Zero is refused here: keeping cards for ever is asked for by leaving the option out, not by
    // --keep-days 0.
    if (!setting_number(value, std::strlen(value), false, 36600, &days) || days < 1) {
      format_text(error, error_size, "--keep-days %.100s is not a number of days (1 to 36600)",
                  value);
      return false;
    }
    settings.keep_days = static_cast<int>(days);
    return true;
  }
  // An option given twice keeps its last value, since the pointer is simply overwritten.
  const char** field = field_of(settings, name);
  if (field == nullptr) {
    format_text(error, error_size, "%.100s is no option of cardmon-cards (cardmon-cards --help)",
                name);
    return false;
  }
  *field = value;
  return true;
}

}  // namespace

bool read_cards_settings(int argc, char** argv, CardsSettings& settings, char* error,
                         std::size_t error_size) {
  const FirstWord first = first_word(argc, argv);
  settings.help = first == FirstWord::help;
  settings.version = first == FirstWord::version;
  // Nothing else has been read or checked at this point, so the caller must look at help and
  // version before using any other setting.
  if (settings.help || settings.version) {
    return true;
  }
  if (first == FirstWord::none) {
    format_text(error, error_size,
                "the store comes first: its file, or a postgresql:// address (cardmon-cards "
                "--help)");
    return false;
  }
  settings.store = argv[1];
  // The import is known only directly after the store. Its words have fixed places: LOG is
  // argv[3], so argc is 4, or 6 with the password file's option and name.
  if (argc >= 3 && std::strcmp(argv[2], "--import") == 0) {
    // (A PostgreSQL store's password from a file of its own, as the
    // logbook takes it.)
    const bool password =
        argc == 6 && std::strcmp(argv[4], "--store-password-file") == 0 && argv[5][0] != '\0';
    if ((argc != 4 && !password) || argv[3][0] == '\0') {
      format_text(error, error_size,
                  "--import wants the log to carry over, and after it only "
                  "--store-password-file FILE (cardmon-cards --help)");
      return false;
    }
    settings.import_log = argv[3];
    settings.store_password_file = password ? argv[5] : nullptr;
    return true;
  }
  // Names stand at even places and values after them: in "STORE -h broker -p 8883" i is 2 for -h
  // and 4 for -p.
  for (int i = 2; i < argc; i += 2) {
    const char* name = argv[i];
    // Tested before the value is looked for, so that even a bare -P at the end gets this answer
    // and not "wants a value".
    if (std::strcmp(name, "-P") == 0 || std::strcmp(name, "--pw") == 0) {
      format_text(error, error_size,
                  "no password on the command line (every user of the machine sees it): "
                  "--password-file FILE, or the unit's credential \"password\"");
      return false;
    }
    if (i + 1 >= argc) {
      format_text(error, error_size, "%.100s wants a value", name);
      return false;
    }
    if (!take_option(name, argv[i + 1], settings, error, error_size)) {
      return false;
    }
  }
  // (An empty value is a unit's setting left out.)
  const auto none = [](const char* value) { return value == nullptr || value[0] == '\0'; };
  // Only the first one missing is named, in this order; the rest show up on the next try.
  const char* missing =
      none(settings.host)
          ? "-h (the broker's name; for the unit, CARDMON_CARDS_BROKER in its drop-in: "
            "/usr/share/doc/cardmon/examples/site/cards.conf)"
      : none(settings.cafile) ? "--cafile (the site's authority)"
      : none(settings.cert)   ? "--cert (the logbook's certificate)"
      : none(settings.key)    ? "--key (the logbook's key)"
      : none(settings.user)   ? "-u (the logbook's user on the broker)"
                              : nullptr;
  if (missing != nullptr) {
    format_text(error, error_size, "%s is missing (cardmon-cards --help)", missing);
    return false;
  }
  // The user is known to be non-empty by now, so the client id is never left empty.
  if (none(settings.client_id)) {
    settings.client_id = settings.user;
  }
  return true;
}
