#include "site/card_rule.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Where SEQ is or would go among S's seqs above upto.
std::size_t above_place(const CardStream& s, std::uint64_t seq) {
  std::size_t low = 0;
  std::size_t high = s.above_count;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (s.above[mid] < seq) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// upto moved on over the seqs above it that follow on.
void follow_on(CardStream& s) {
  std::size_t n = 0;
  while (n < s.above_count && s.above[n] == s.upto + 1) {
    ++s.upto;
    ++n;
  }
  if (n > 0) {
    std::memmove(s.above, s.above + n, (s.above_count - n) * sizeof s.above[0]);
    std::memmove(s.since, s.since + n, (s.above_count - n) * sizeof s.since[0]);
    s.above_count -= n;
  }
}

// Taken out of a gap said lost; false when SEQ is in none.
bool take_lost(CardStream& s, std::uint64_t seq) {
  for (std::size_t i = 0; i < s.lost_count; ++i) {
    SeqRange& r = s.lost[i];
    if (seq < r.first || seq > r.last) {
      continue;
    }
    if (r.first == r.last) {
      std::memmove(&s.lost[i], &s.lost[i + 1], (s.lost_count - i - 1) * sizeof r);
      --s.lost_count;
    } else if (seq == r.first) {
      ++r.first;
    } else if (seq == r.last) {
      --r.last;
    } else {
      // Split in two; with no room, the oldest range goes (its cards are
      // then taken for repeats): the lower half when it is this one.
      const SeqRange lower{r.first, seq - 1};
      const SeqRange upper{seq + 1, r.last};
      if (s.lost_count == stream_lost_max) {
        if (i == 0) {
          s.lost[0] = upper;
          return true;
        }
        std::memmove(&s.lost[0], &s.lost[1], (s.lost_count - 1) * sizeof r);
        --s.lost_count;
        --i;
      }
      s.lost[i] = lower;
      std::memmove(&s.lost[i + 2], &s.lost[i + 1], (s.lost_count - i - 1) * sizeof r);
      s.lost[i + 1] = upper;
      ++s.lost_count;
    }
    return true;
  }
  return false;
}

void remember_lost(CardStream& s, SeqRange range) {
  if (s.lost_count == stream_lost_max) {
    std::memmove(&s.lost[0], &s.lost[1], (s.lost_count - 1) * sizeof range);
    --s.lost_count;
  }
  s.lost[s.lost_count++] = range;
}

// FNV-1a over the reader's name and the journal's id.
std::size_t stream_hash(const char* reader, const char* journal) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char* part : {reader, "/", journal}) {
    for (const char* c = part; *c != '\0'; ++c) {
      h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    }
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// The stream of READER's JOURNAL, or nullptr with SLOT the empty slot it
// would take.
CardStream* find_stream(CardRule& rule, const char* reader, const char* journal,
                        std::size_t& slot) {
  if (rule.slot_count == 0) {
    return nullptr;
  }
  const std::size_t mask = rule.slot_count - 1;
  for (slot = stream_hash(reader, journal) & mask; rule.slots[slot] != 0;
       slot = (slot + 1) & mask) {
    CardStream& s = rule.streams[rule.slots[slot] - 1];
    if (std::strcmp(s.journal, journal) == 0 && std::strcmp(s.reader, reader) == 0) {
      return &s;
    }
  }
  return nullptr;
}

// Twice the slots (at least 32), every stream placed again.
bool grow_slots(CardRule& rule) {
  const std::size_t count = rule.slot_count == 0 ? 32 : rule.slot_count * 2;
  auto* slots = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
  if (slots == nullptr || count > std::size_t{1} << 31) {
    std::free(slots);
    return false;
  }
  for (std::size_t i = 0; i < rule.count; ++i) {
    std::size_t slot = stream_hash(rule.streams[i].reader, rule.streams[i].journal) & (count - 1);
    while (slots[slot] != 0) {
      slot = (slot + 1) & (count - 1);
    }
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
  std::free(rule.slots);
  rule.slots = slots;
  rule.slot_count = count;
  return true;
}

// Where READER is among the readers, or would go.
std::size_t reader_place(const CardRule& rule, const char* reader, bool& found) {
  std::size_t low = 0;
  std::size_t high = rule.reader_count;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int order = std::strcmp(rule.readers[mid].reader, reader);
    if (order == 0) {
      found = true;
      return mid;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  found = false;
  return low;
}

// Twice ROOM items of SIZE bytes at *ITEMS (16 at first); false without
// memory, both as they were.
bool grow_twice(void** items, std::size_t& room, std::size_t size) {
  const std::size_t twice = room == 0 ? 16 : room * 2;
  void* grown = std::realloc(*items, twice * size);
  if (grown == nullptr) {
    return false;
  }
  *items = grown;
  room = twice;
  return true;
}

// READER's count of new journals for its current day (nullptr without
// memory).
ReaderJournals* reader_journals(CardRule& rule, const char* reader, std::int64_t now_ms) {
  bool found = false;
  const std::size_t low = reader_place(rule, reader, found);
  if (found) {
    ReaderJournals& r = rule.readers[low];
    if (now_ms - r.day_since_ms >= day_ms) {
      r.day_since_ms = now_ms;
      r.made = 0;
      r.refused = 0;
    }
    return &r;
  }
  void* readers = rule.readers;
  if (rule.reader_count == rule.reader_room &&
      !grow_twice(&readers, rule.reader_room, sizeof rule.readers[0])) {
    return nullptr;
  }
  rule.readers = static_cast<ReaderJournals*>(readers);
  std::memmove(rule.readers + low + 1, rule.readers + low,
               (rule.reader_count - low) * sizeof rule.readers[0]);
  ++rule.reader_count;
  ReaderJournals& r = rule.readers[low];
  r = ReaderJournals{};
  std::strncpy(r.reader, reader, sizeof r.reader - 1);
  r.day_since_ms = now_ms;
  return &r;
}

}  // namespace

bool card_stream_add_above(CardStream& s, std::uint64_t seq, std::int64_t now_ms) {
  const std::size_t at = above_place(s, seq);
  if (at < s.above_count && s.above[at] == seq) {
    return true;
  }
  if (s.above_count == s.above_room) {
    // Both arrays, one room: above's grown first stays grown when since's
    // cannot be (a later try grows it again to the same size).
    std::size_t room = s.above_room;
    void* above = s.above;
    if (!grow_twice(&above, room, sizeof s.above[0])) {
      return false;
    }
    s.above = static_cast<std::uint64_t*>(above);
    room = s.above_room;
    void* since = s.since;
    if (!grow_twice(&since, room, sizeof s.since[0])) {
      return false;
    }
    s.since = static_cast<std::int64_t*>(since);
    s.above_room = room;
  }
  const std::int64_t since = at < s.above_count ? s.since[at] : now_ms;
  std::memmove(s.above + at + 1, s.above + at, (s.above_count - at) * sizeof s.above[0]);
  std::memmove(s.since + at + 1, s.since + at, (s.above_count - at) * sizeof s.since[0]);
  s.above[at] = seq;
  s.since[at] = since;
  ++s.above_count;
  return true;
}

CardStream* card_rule_stream(CardRule& rule, const char* reader, const char* journal, bool make) {
  std::size_t slot = 0;
  if (CardStream* found = find_stream(rule, reader, journal, slot)) {
    return found;
  }
  if (!make) {
    return nullptr;
  }
  if (rule.count + 1 > rule.slot_count / 2) {
    if (!grow_slots(rule)) {
      return nullptr;
    }
    find_stream(rule, reader, journal, slot);
  }
  void* streams = rule.streams;
  if (rule.count == rule.room && !grow_twice(&streams, rule.room, sizeof rule.streams[0])) {
    return nullptr;
  }
  rule.streams = static_cast<CardStream*>(streams);
  CardStream& s = rule.streams[rule.count];
  s = CardStream{};
  std::strncpy(s.reader, reader, sizeof s.reader - 1);
  std::strncpy(s.journal, journal, sizeof s.journal - 1);
  rule.slots[slot] = static_cast<std::uint32_t>(++rule.count);
  return &s;
}

namespace {

Verdict take(CardRule& rule, const char* reader, const char* journal, std::uint64_t seq,
             std::int64_t now_ms, bool bounded) {
  CardStream* found = card_rule_stream(rule, reader, journal, !bounded);
  if (found == nullptr && !bounded) {
    return Verdict::no_room;
  }
  if (found == nullptr) {
    ReaderJournals* begun = reader_journals(rule, reader, now_ms);
    if (begun == nullptr) {
      return Verdict::no_room;
    }
    if (begun->made >= journals_per_day) {
      ++begun->refused;
      return Verdict::journal_over;
    }
    found = card_rule_stream(rule, reader, journal, true);
    if (found == nullptr) {
      return Verdict::no_room;
    }
    ++begun->made;
  }
  CardStream& s = *found;
  if (seq <= s.upto) {
    if (!take_lost(s, seq)) {
      return Verdict::repeat;
    }
    rule.changed = true;
    return Verdict::late;
  }
  if (seq == s.upto + 1) {
    s.upto = seq;
    if (s.above_count > 0) {
      follow_on(s);
    }
    rule.changed = true;
    return Verdict::taken;
  }
  const std::size_t at = above_place(s, seq);
  if (at < s.above_count && s.above[at] == seq) {
    return Verdict::repeat;
  }
  if (!card_stream_add_above(s, seq, now_ms)) {
    return Verdict::no_room;
  }
  rule.changed = true;
  return Verdict::taken;
}

}  // namespace

Verdict card_rule_take(CardRule& rule, const char* reader, const char* journal, std::uint64_t seq,
                       std::int64_t now_ms) {
  return take(rule, reader, journal, seq, now_ms, true);
}

Verdict card_rule_take_logged(CardRule& rule, const char* reader, const char* journal,
                              std::uint64_t seq, std::int64_t now_ms) {
  return take(rule, reader, journal, seq, now_ms, false);
}

std::uint64_t card_rule_journals_refused(const CardRule& rule, const char* reader) {
  bool found = false;
  const std::size_t at = reader_place(rule, reader, found);
  return found ? rule.readers[at].refused : 0;
}

void card_rule_close_gaps(CardRule& rule, std::int64_t now_ms,
                          void (*lost)(const CardStream&, SeqRange, void*), void* data) {
  for (std::size_t i = 0; i < rule.count; ++i) {
    CardStream& s = rule.streams[i];
    while (s.above_count > 0 &&
           (now_ms - s.since[0] >= gap_open_ms || s.above_count >= gap_open_cards)) {
      const SeqRange gap{s.upto + 1, s.above[0] - 1};
      lost(s, gap, data);
      remember_lost(s, gap);
      s.upto = gap.last;
      follow_on(s);
      rule.changed = true;
    }
  }
}

void card_rule_free(CardRule& rule) {
  for (std::size_t i = 0; i < rule.count; ++i) {
    std::free(rule.streams[i].above);
    std::free(rule.streams[i].since);
  }
  std::free(rule.streams);
  std::free(rule.slots);
  std::free(rule.readers);
  rule = CardRule{};
}
