#include "site/card_rule.h"

#include <cstring>
#include <initializer_list>

#include "wire/utc_time.h"

namespace {

void text(StoreQuery* s, int i, const char* value) { store_text(s, i, value); }
void text(StoreQuery* s, int i, const char* value, std::size_t length) {
  store_text(s, i, value, length);
}
void number(StoreQuery* s, int i, std::int64_t value) { store_number(s, i, value); }
void number(StoreQuery* s, int i, std::uint64_t value) {
  // Seqs are below 2^53: no seq is out of an int64's range.
  store_number(s, i, static_cast<std::int64_t>(value));
}

StoreQuery* keyed(CardStore& store, StoreStatement which, const char* reader, const char* journal) {
  StoreQuery* s = card_store_statement(store, which);
  text(s, 1, reader);
  text(s, 2, journal);
  return s;
}

bool done(CardStore& store, StoreQuery* s) {
  bool row = false;
  return card_store_step(store, s, row);
}

CardTake failed() {
  CardTake take = {};
  take.verdict = Verdict::failed;
  return take;
}

// Whether READER may begin another journal at NOW_MS; the refusal counted
// in its day when not (REFUSED then its count).
bool journal_allowed(CardStore& store, const char* reader, std::int64_t now_ms, bool& ok,
                     std::int64_t& refused) {
  ok = false;
  StoreQuery* s = card_store_statement(store, journals_since);
  text(s, 1, reader);
  number(s, 2, now_ms - day_ms);
  bool row = false;
  if (!card_store_step(store, s, row) || !row) {
    return false;
  }
  ok = true;
  if (store_column_number(s, 0) < journals_per_day) {
    return true;
  }
  s = card_store_statement(store, reader_refusals);
  text(s, 1, reader);
  if (!card_store_step(store, s, row)) {
    ok = false;
    return false;
  }
  std::int64_t day_since = now_ms;
  refused = 0;
  if (row && now_ms - store_column_number(s, 0) < day_ms) {
    day_since = store_column_number(s, 0);
    refused = store_column_number(s, 1);
  }
  ++refused;
  s = card_store_statement(store, reader_refused);
  text(s, 1, reader);
  number(s, 2, day_since);
  number(s, 3, refused);
  ok = done(store, s);
  return false;
}

// A seq below its stream's top that the store does not have: in a gap
// (split around it, LATE when the gap was said lost), or, in none, a card
// taken before and removed since as old (HELD false).
bool take_from_gap(CardStore& store, const char* reader, const char* journal, std::uint64_t seq,
                   bool& held, bool& late) {
  StoreQuery* s = keyed(store, gap_holding, reader, journal);
  number(s, 3, seq);
  bool row = false;
  if (!card_store_step(store, s, row)) {
    return false;
  }
  held = row && static_cast<std::uint64_t>(store_column_number(s, 1)) >= seq;
  if (!held) {
    return true;
  }
  const auto first = static_cast<std::uint64_t>(store_column_number(s, 0));
  const auto last = static_cast<std::uint64_t>(store_column_number(s, 1));
  const std::int64_t opened_at = store_column_number(s, 2);
  const std::int64_t opened_taken = store_column_number(s, 3);
  late = !store_column_null(s, 4);
  const std::int64_t lost_at = late ? store_column_number(s, 4) : 0;
  s = keyed(store, gap_remove, reader, journal);
  number(s, 3, first);
  if (!done(store, s)) {
    return false;
  }
  // Each half keeps the gap's clock and whether it was said.
  const SeqRange halves[] = {{first, seq - 1}, {seq + 1, last}};
  for (const SeqRange& half : halves) {
    if (half.first > half.last) {
      continue;  // (seq at the gap's end: no half there)
    }
    s = keyed(store, gap_insert, reader, journal);
    number(s, 3, half.first);
    number(s, 4, half.last);
    number(s, 5, opened_at);
    number(s, 6, opened_taken);
    if (late) {
      number(s, 7, lost_at);
    }
    if (!done(store, s)) {
      return false;
    }
  }
  return true;
}

// The key in the store already: the same bytes are a repeat; others a
// conflict, kept with the card it met. ROW: whether the key was found.
bool met_before(CardStore& store, const CardMessage& card, const char* line, std::size_t length,
                std::int64_t now_ms, CardTake& take, bool& row) {
  StoreQuery* s = keyed(store, card_line, card.reader, card.journal);
  number(s, 3, card.seq);
  if (!card_store_step(store, s, row)) {
    return false;
  }
  if (!row) {
    return true;
  }
  std::size_t met_length = 0;
  const char* met = store_column_text(s, 0, met_length);
  if (met_length == length && std::memcmp(met, line, length) == 0) {
    take.verdict = Verdict::repeat;
    return true;
  }
  take.verdict = Verdict::conflict;
  take.met_length = met_length < sizeof take.met - 1 ? met_length : sizeof take.met - 1;
  std::memcpy(take.met, met, take.met_length);
  take.met[take.met_length] = '\0';
  s = keyed(store, conflict_insert, card.reader, card.journal);
  number(s, 3, card.seq);
  number(s, 4, now_ms);
  text(s, 5, line, length);
  text(s, 6, take.met, take.met_length);
  if (!done(store, s)) {
    return false;
  }
  take.new_conflict = card_store_changes(store) > 0;
  return true;
}

// CARD's stream as the batch has it, made when new and the reader may
// begin it; nullptr with TAKE's verdict (journal_over, failed) otherwise.
BatchStream* stream_of(CardStore& store, const CardMessage& card, std::int64_t now_ms, bool bounded,
                       CardTake& take) {
  bool found = false;
  BatchStream* stream = card_store_stream(store, card.reader, card.journal, found);
  if (stream == nullptr) {
    take.verdict = Verdict::failed;
    return nullptr;
  }
  if (found) {
    return stream;
  }
  bool ok = false;
  if (bounded && !journal_allowed(store, card.reader, now_ms, ok, take.refused)) {
    // (Not a stream: the batch forgets it.)
    card_store_forget_stream(store);
    take.verdict = ok ? Verdict::journal_over : Verdict::failed;
    return nullptr;
  }
  StoreQuery* s = keyed(store, stream_make, card.reader, card.journal);
  number(s, 3, now_ms);
  if (!done(store, s)) {
    take.verdict = Verdict::failed;
    return nullptr;
  }
  return stream;
}

// CARD in the store, if its key is not there (ADDED).
bool insert_card(CardStore& store, const CardMessage& card, const char* line, std::size_t length,
                 std::int64_t now_ms, bool& added) {
  std::int64_t read_at = 0;
  if (!utc_time_ms(card.time, read_at)) {
    read_at = now_ms;  // (read_card_message takes only such times)
  }
  StoreQuery* s = keyed(store, card_insert, card.reader, card.journal);
  number(s, 3, card.seq);
  number(s, 4, read_at);
  number(s, 5, std::int64_t{card.time_synced ? 1 : 0});
  number(s, 6, std::int64_t{card.facility});
  number(s, 7, std::int64_t{card.card});
  number(s, 8, now_ms);
  text(s, 9, line, length);
  if (!done(store, s)) {
    return false;
  }
  added = card_store_changes(store) > 0;
  return true;
}

}  // namespace

CardTake card_rule_take(CardStore& store, const CardMessage& card, const char* line,
                        std::size_t length, std::int64_t now_ms, bool bounded) {
  CardTake take = {};
  take.verdict = Verdict::taken;
  if (!card_store_begin(store)) {
    return failed();
  }
  BatchStream* stream = stream_of(store, card, now_ms, bounded, take);
  if (stream == nullptr) {
    return take;
  }
  const std::uint64_t top = stream->top;
  const std::int64_t taken = stream->taken;
  bool row = false;
  if (card.seq <= top) {
    // Not above the top: a card of a gap, or one the store has (or had, and
    // removed as old): never taken twice.
    bool held = false;
    bool late = false;
    if (!take_from_gap(store, card.reader, card.journal, card.seq, held, late)) {
      return failed();
    }
    if (!held) {
      if (!met_before(store, card, line, length, now_ms, take, row)) {
        return failed();
      }
      take.verdict = row ? take.verdict : Verdict::repeat;
      return take;
    }
    take.verdict = late ? Verdict::late : Verdict::taken;
  }
  bool added = false;
  if (!insert_card(store, card, line, length, now_ms, added)) {
    return failed();
  }
  if (!added) {
    if (!met_before(store, card, line, length, now_ms, take, row) || !row) {
      return failed();
    }
    return take;
  }
  if (card.seq > top + 1) {
    StoreQuery* s = keyed(store, gap_insert, card.reader, card.journal);
    number(s, 3, top + 1);
    number(s, 4, card.seq - 1);
    number(s, 5, now_ms);
    number(s, 6, taken);
    if (!done(store, s)) {
      return failed();
    }
  }
  // (The stream was the batch's last one looked for: nothing came between.)
  stream->top = card.seq > top ? card.seq : top;
  stream->taken = taken + 1;
  return take;
}

bool card_rule_close_gaps(CardStore& store, std::int64_t now_ms,
                          void (*lost)(const char* reader, const char* journal, SeqRange, void*),
                          void* data) {
  // The gaps due, read whole before any is marked (a statement is not
  // stepped over rows it changes); few at a time: they are each a minute's.
  struct Due {
    char reader[reader_name_max + 1];
    char journal[journal_id_size];
    SeqRange range;
  };
  constexpr int due_max = 256;
  static Due due[due_max];
  // (The counts of the batch's streams are what the bound looks at.)
  if (!card_store_write_streams(store)) {
    return false;
  }
  for (;;) {
    StoreQuery* s = card_store_statement(store, gaps_due);
    number(s, 1, now_ms - gap_open_ms);
    number(s, 2, gap_open_cards);
    int count = 0;
    bool row = false;
    while (count < due_max) {
      if (!card_store_step(store, s, row)) {
        return false;
      }
      if (!row) {
        break;
      }
      Due& d = due[count++];
      std::size_t n = 0;
      const char* reader = store_column_text(s, 0, n);
      std::memcpy(d.reader, reader, n < sizeof d.reader ? n : sizeof d.reader - 1);
      d.reader[n < sizeof d.reader ? n : sizeof d.reader - 1] = '\0';
      const char* journal = store_column_text(s, 1, n);
      std::memcpy(d.journal, journal, n < sizeof d.journal ? n : sizeof d.journal - 1);
      d.journal[n < sizeof d.journal ? n : sizeof d.journal - 1] = '\0';
      d.range = {static_cast<std::uint64_t>(store_column_number(s, 2)),
                 static_cast<std::uint64_t>(store_column_number(s, 3))};
    }
    store_query_reset(s);
    if (count == 0) {
      return true;
    }
    if (!card_store_begin(store)) {
      return false;
    }
    for (int i = 0; i < count; ++i) {
      s = keyed(store, gap_said, due[i].reader, due[i].journal);
      number(s, 3, due[i].range.first);
      number(s, 4, now_ms);
      if (!done(store, s)) {
        return false;
      }
      lost(due[i].reader, due[i].journal, due[i].range, data);
    }
    if (count < due_max) {
      return true;
    }
  }
}

bool card_rule_forget(CardStore& store, std::int64_t before_ms, std::int64_t limit,
                      std::int64_t& removed) {
  removed = 0;
  if (!card_store_begin(store)) {
    return false;
  }
  for (const StoreStatement which : {cards_forget, conflicts_forget, events_forget}) {
    StoreQuery* s = card_store_statement(store, which);
    number(s, 1, before_ms);
    number(s, 2, limit);
    if (!done(store, s)) {
      return false;
    }
    if (which == cards_forget) {
      removed = card_store_changes(store);
    }
  }
  return true;
}
