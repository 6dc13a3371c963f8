/*
 * Turns a request's parameters, one call for each, into a ViewQuery. view_query_take finds the
 * parameter's bit, refuses an unknown or repeated one, then checks the value and stores it.
 * view_query_check comes after the last of them, as from and to can be compared only once both are
 * in. A refusal leaves a sentence for the asker in the error buffer, and the query keeps what was
 * taken before it.
 */
#include "view/view_query.h"

#include <cstring>

#include "daemon/format_text.h"
#include "query/query_settings.h"
#include "settings/setting_number.h"
#include "wire/reader_name.h"

namespace {

// The parameters there are, each once.
constexpr const char* keys[] = {"reader", "card", "from", "to", "kind", "limit", "after"};

// Cut for a message: a value is the asker's, not ours to repeat whole.
constexpr int shown = 80;

}  // namespace

bool view_query_take(ViewQuery& query, const char* key, const char* value, std::int64_t now_ms,
                     char* error, std::size_t error_size) {
  // A key's place in keys gives its bit, and the branches below name the bits by that place:
  // reader 1, card 2, from 4, to 8. Reordering keys without the branches would check a value as
  // the wrong kind.
  unsigned bit = 0;
  for (unsigned i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
    if (std::strcmp(key, keys[i]) == 0) {
      bit = 1U << i;
    }
  }
  if (bit == 0) {
    format_text(error, error_size,
                "%.*s is not a parameter here: reader, card, from, to, kind, limit or after", shown,
                key);
    return false;
  }
  // KEY is one of the table's by now, so it is short and is printed whole.
  if ((query.seen & bit) != 0) {
    format_text(error, error_size, "%s is given twice", key);
    return false;
  }
  // Marked before the value is looked at, so an empty one counts too: card=&card=012,34567 is
  // refused as given twice.
  query.seen |= bit;
  if (value == nullptr || value[0] == '\0') {
    return true;
  }
  if (bit == 1U << 0) {
    if (!reader_name_valid(value)) {
      format_text(error, error_size,
                  "reader %.*s is not a reader's name (1 to 64 letters, digits, '-', '_' or '.')",
                  shown, value);
      return false;
    }
    format_text(query.reader, sizeof query.reader, "%s", value);
    query.searched = true;
  } else if (bit == 1U << 1) {
    if (!query_card(value, query.facility, query.number)) {
      format_text(error, error_size,
                  "card %.*s is not a card: FACILITY,NUMBER as cardmon prints it (0-%u,0-%u)",
                  shown, value, facility_max, card_number_max);
      return false;
    }
    query.card = true;
    query.searched = true;
  } else if (bit == 1U << 2 || bit == 1U << 3) {
    std::int64_t& time = bit == 1U << 2 ? query.from_ms : query.to_ms;
    if (!query_time(value, now_ms, false, time)) {
      format_text(error, error_size,
                  "%s %.*s is not a time: now, -30m, -2h, -7d, 2027-01-01, 2027-01-01T08:30, "
                  "2027-01-01T08:30:15, each with Z or +01:00 for another zone than the site's",
                  key, shown, value);
      return false;
    }
    query.searched = true;
  } else if (bit == 1U << 4) {
    if (!query_kind(value)) {
      format_text(error, error_size,
                  "kind %.*s is not a kind of event: lost, late, refused, conflict or retired",
                  shown, value);
      return false;
    }
    format_text(query.kind, sizeof query.kind, "%s", value);
  } else if (bit == 1U << 5) {
    std::uint64_t limit = 0;
    // 0 is tested apart, since an upper bound alone does not rule it out.
    if (!setting_number(value, std::strlen(value), false, view_rows_max, &limit) || limit == 0) {
      format_text(error, error_size, "limit %.*s is not a count of rows from 1 to %d", shown, value,
                  view_rows_max);
      return false;
    }
    query.limit = static_cast<int>(limit);
  } else {
    std::uint64_t after = 0;
    // INT64_MAX is the most the signed id can hold, so the cast below keeps the value.
    if (!setting_number(value, std::strlen(value), false, INT64_MAX, &after)) {
      format_text(error, error_size, "after %.*s is not a card's id (a whole number)", shown,
                  value);
      return false;
    }
    query.after = static_cast<std::int64_t>(after);
    query.following = true;
  }
  return true;
}

bool view_query_check(const ViewQuery& query, char* error, std::size_t error_size) {
  // The end is outside the range, so equal times are refused as well: 08:00 to 08:00 holds
  // nothing. A bound not given is at the far end of its type, so one given alone normally passes.
  if (query.from_ms >= query.to_ms) {
    format_text(error, error_size, "from is not before to: nothing is between them");
    return false;
  }
  return true;
}
