// cardmon-cards: the site's logbook of cardmon's cards. It takes every
// reader's cards off the site's MQTT broker (a persistent session, QoS 1),
// each from its reader's own topic and exactly as a board writes it, into
// the store (SQLite), each card once by its key, committed to the disk
// before the broker hears it was taken: a crash at any moment loses
// nothing, the broker hands the card over again and it is a repeat. One
// line on standard error for each thing worth saying; nothing on standard
// output.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "daemon/clock.h"
#include "daemon/credential.h"
#include "daemon/exit_status.h"
#include "daemon/password_file.h"
#include "daemon/program.h"
#include "daemon/stop_signals.h"
#include "daemon/unit_line.h"
#include "site/cards_settings.h"
#include "site/log_import.h"
#include "site/logbook.h"
#include "site/logbook_client.h"

namespace {

constexpr char usage[] =
    "usage: cardmon-cards STORE -h BROKER [-p PORT] --cafile CA --cert CERT --key KEY\n"
    "                     -u USER [-i CLIENT_ID] [--password-file FILE] [--keep-days DAYS]\n"
    "                     [--store-password-file FILE]\n"
    "       cardmon-cards STORE --import LOG [--store-password-file FILE]\n"
    "       cardmon-cards --help | --version\n"
    "The site's logbook of cardmon's cards: every reader's cards from the MQTT broker\n"
    "(cardmon/+/card, over TLS), each kept once in STORE (an SQLite database, made\n"
    "when not there, or a PostgreSQL one: postgresql://...), committed to the disk\n"
    "before the broker hears it was taken, and each reader's latest status\n"
    "(cardmon/+/status). The password comes from FILE, else from the unit's\n"
    "credential \"password\"; a PostgreSQL store's from --store-password-file, the\n"
    "credential \"store-password\" or libpq's password file. The client id is USER's\n"
    "name unless given. --keep-days removes the cards taken longer ago (every hour).\n"
    "--import carries a log of before the store (one card a line) into it, once.\n"
    "cardmon-query(1) reads the store. See cardmon-cards(1).\n";

void to_journal(const char* line, std::size_t length, void*) {
  unit_line(UnitLog{"cardmon-cards", false}, line, length);
}

// The password and the files the client needs, before anything is opened:
// 0, or the status to end with (said).
int credentials(Logbook& book, const CardsSettings& settings, char (&password)[1024]) {
  char credential[4200] = {};
  const char* password_file = credential_file(settings.password_file, "password", environment_get,
                                              credential, sizeof credential);
  if (password_file == nullptr) {
    logbook_say(book,
                "no password: --password-file FILE, or the unit's credential \"password\" "
                "(LoadCredential=password:...)");
    return status_usage;
  }
  char why[4400];
  if (!password_file_read(password_file, "the logbook's", password, why, sizeof why)) {
    logbook_say(book, "%s", why);
    return status_config;
  }
  const char* const files[] = {settings.cafile, settings.cert, settings.key};
  for (const char* file : files) {
    if (access(file, R_OK) != 0) {
      logbook_say(book, "cannot read %s: %s", file, std::strerror(errno));
      return status_config;
    }
  }
  return 0;
}

// A PostgreSQL store's password, where one is given (the option, else the
// unit's credential "store-password"); none, and libpq's own password file
// or the server's trust of the socket's user serve: 0, or the status to
// end with (said).
int store_password(Logbook& book, const CardsSettings& settings, char (&password)[1024],
                   bool& given) {
  given = false;
  if (!card_store_is_postgresql(settings.store)) {
    if (settings.store_password_file != nullptr && settings.store_password_file[0] != '\0') {
      logbook_say(book, "--store-password-file is a PostgreSQL store's; %s is a file",
                  settings.store);
      return status_usage;
    }
    return 0;
  }
  char credential[4200] = {};
  const char* file = credential_file(settings.store_password_file, "store-password",
                                     environment_get, credential, sizeof credential);
  if (file == nullptr) {
    return 0;
  }
  char why[4400];
  if (!password_file_read(file, "the store's", password, why, sizeof why)) {
    logbook_say(book, "%s", why);
    return status_config;
  }
  given = true;
  return 0;
}

// The store opened with its password, which is then forgotten.
int open_store(Logbook& book, const CardsSettings& settings) {
  static char password[1024];
  bool given = false;
  int status = store_password(book, settings, password, given);
  if (status == 0) {
    status = logbook_open(book, settings.store, given ? password : nullptr);
  }
  std::memset(password, 0, sizeof password);
  return status;
}

// The log of before the store carried into it: the status to end with.
int import(Logbook& book, const CardsSettings& settings) {
  int status = open_store(book, settings);
  if (status == 0) {
    ImportCount count = {};
    status = log_import(book, settings.import_log, wall_ms(), count);
  }
  logbook_close(book);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The one logbook of this process; large (its store's paths), so not on
  // the stack; initialized as a constant, so without a guard (which would
  // need the C++ runtime).
  constinit static Logbook book = {};
  book.say = to_journal;
  CardsSettings settings;
  char error[600];
  if (!read_cards_settings(argc, argv, settings, error, sizeof error)) {
    logbook_say(book, "%s", error);
    return status_usage;
  }
  if (settings.help) {
    return answer_help(usage);
  }
  if (settings.version) {
    return answer_version("cardmon-cards", CARDMON_VERSION);
  }
  // A file size limit makes a write fail (EFBIG) rather than kill the
  // process part way through a transaction.
  (void)signal(SIGXFSZ, SIG_IGN);
  if (settings.import_log != nullptr) {
    return import(book, settings);
  }
  static char password[1024];
  int status = credentials(book, settings, password);
  if (status != 0) {
    return status;
  }
  (void)signal(SIGPIPE, SIG_IGN);
  book.keep_ms = std::int64_t{settings.keep_days} * day_ms;
  status = open_store(book, settings);
  if (status != 0) {
    logbook_close(book);
    return status;
  }
  StopSignals signals = {};
  stop_signals_catch(signals);
  mosquitto_lib_init();
  static LogbookClient client;
  status = client_make(client, book, settings, password);
  if (status == 0) {
    status = client_run(client, signals);
  }
  client_free(client);
  mosquitto_lib_cleanup();
  logbook_close(book);
  return status;
}
