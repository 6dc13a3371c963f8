// cardmon-query: the site's questions of the logbook's store, read while
// the logbook writes it; it never writes. The answer on standard output,
// a line on standard error when there is none.
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "daemon/clock.h"
#include "daemon/exit_status.h"
#include "daemon/program.h"
#include "daemon/write_all.h"
#include "query/card_query.h"
#include "query/query_settings.h"
#include "store/card_store.h"

namespace {

constexpr char usage[] =
    "usage: cardmon-query STORE readers [--utc] [--format text|csv|jsonl]\n"
    "       cardmon-query STORE cards [--reader NAME] [--from TIME] [--to TIME] [...]\n"
    "       cardmon-query STORE card FACILITY,NUMBER [--reader NAME] [--from TIME] [--to TIME] "
    "[...]\n"
    "       cardmon-query STORE events [--kind lost|late|refused|conflict|retired]\n"
    "                     [--reader NAME] [--from TIME] [--to TIME] [...]\n"
    "       cardmon-query --help | --version\n"
    "The site's cards and readers as the logbook (cardmon-cards) keeps them in STORE:\n"
    "each reader with its status, since when the site knows it, when it was last seen\n"
    "and its cards today; the cards taken, every entry of one card, and what was lost,\n"
    "late, refused or in conflict, from --from (in) to --to (out), in the order the\n"
    "logbook took them. TIME: now, -30m, -2h, -7d, 2027-01-01, 2027-01-01T08:30[:15],\n"
    "in the local time zone unless --utc or it ends in Z or +01:00; every time shown\n"
    "says its zone. --format jsonl gives each card as the board wrote it.\n"
    "See cardmon-query(1).\n";

void say(const char* text) { say_line("cardmon-query", text); }

}  // namespace

// Reads the command line, opens the store, runs the one question and flushes the answer, in that
// order; a failure on the way is said on standard error and decides the exit status.
int main(int argc, char** argv) {
  // Static, as are the store and the output below: QueryOutput alone carries a 64 KiB buffer,
  // which stays off the stack this way. constinit has them initialised at compile time.
  constinit static QuerySettings settings;
  char error[5000];
  // One reading of the clock serves the whole run, so -2h on the command line and the query itself
  // count from the same instant.
  const std::int64_t now = wall_ms();
  if (!read_query_settings(argc, argv, now, settings, error, sizeof error)) {
    say(error);
    return status_usage;
  }
  if (settings.help) {
    return answer_help(usage);
  }
  if (settings.version) {
    return answer_version("cardmon-query", CARDMON_VERSION);
  }
  constinit static CardStore store;
  if (!card_store_open_read(store, settings.store)) {
    // Said before the close, since the text lives in the store that is being closed.
    say(store.error);
    card_store_close(store);
    return store.needs_person ? status_config : 1;
  }
  constinit static QueryOutput out;
  int status = card_query_run(store, settings, now, out, error, sizeof error);
  card_store_close(store);
  if (status != 0) {
    say(error);
  }
  // Flushed even after a failed query, so rows already buffered still go out. A write failure ends
  // with 1 whatever the query's status was, as the answer is then incomplete.
  if (const int failed = query_output_end(out); failed != 0) {
    say(std::strerror(failed));
    return 1;
  }
  return status;
}
