/*
 * Turns a rule's streams into a short text and back: a header, the log's length, then each
 * stream's line followed by its lost ranges and the seqs it has taken beyond a gap, and a closing
 * end line. The save gathers the text in a buffer and passes any write error on to the file
 * replacement. The load reads the file into memory and walks it once, checking the order and range
 * of the numbers as it adds them. One bad line discards the whole rule.
 */
#include "site/card_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"
#include "daemon/whole_file.h"
#include "daemon/write_all.h"
#include "wire/decimal.h"
#include "wire/payload.h"
#include "wire/payload_reader.h"
#include "wire/reader_name.h"

namespace {

constexpr char header[] = "cardmon-cards state 1\n";
// A state this large is not one of ours.
constexpr std::size_t state_max = std::size_t{256} << 20;

// A buffered writer whose failure sticks: after the first failed write nothing more is written,
// and error keeps that write's errno for file_replace_end.
struct Out {
  int fd;
  char buffer[1 << 16];
  std::size_t used;
  bool failed;
  int error;
};

// The buffer is emptied even after a failure, so put always finds room and its callers need not
// check anything until the end.
void flush(Out& out) {
  if (!out.failed && !write_all(out.fd, out.buffer, out.used)) {
    out.failed = true;
    out.error = errno;
  }
  out.used = 0;
}

// TEXT must fit the whole buffer, for there is no second check after the flush. With 65530 bytes
// used, 10 more would make 65540, over 65536, so the buffer is flushed and the text starts at 0.
void put(Out& out, const char* text) {
  const std::size_t n = std::strlen(text);
  if (out.used + n > sizeof out.buffer) {
    flush(out);
  }
  std::memcpy(out.buffer + out.used, text, n);
  out.used += n;
}

void put_number(Out& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the digits and the NUL fit.
  char text[24];
  text[append_decimal(text, 0, value, 1)] = '\0';
  put(out, text);
}

bool failed(char* error, std::size_t size, const char* doing, const char* path, int number) {
  format_text(error, size, "cannot %s %s: %s", doing, path, std::strerror(number));
  return false;
}

// The lines' fields are separated by one blank, read with the pieces of a
// board's payload, and words. A word goes up to the next blank or line
// end, with no NUL in it (which would make it another, shorter word).
bool token(PayloadReader& in, char* out, std::size_t size) {
  std::size_t n = 0;
  while (in.at < in.end && *in.at != ' ' && *in.at != '\n') {
    // The last byte of OUT is kept for the NUL: a buffer of 34 takes a word of 33 characters and
    // refuses a longer one rather than cutting it.
    if (n + 1 == size || *in.at == '\0') {
      return false;
    }
    out[n++] = *in.at++;
  }
  out[n] = '\0';
  return n > 0;
}

}  // namespace

bool card_state_save(const CardRule& rule, std::uint64_t log_length, const char* path, char* error,
                     std::size_t error_size) {
  char temporary[4200];
  // Static keeps the 64 KiB buffer off the stack, but makes two saves at once share it; used and
  // failed must be reset on each call.
  static Out out;
  out.fd = file_replace_begin(path, 0640, temporary, sizeof temporary, error, error_size);
  if (out.fd < 0) {
    return false;
  }
  out.used = 0;
  out.failed = false;
  put(out, header);
  put(out, "log ");
  put_number(out, log_length);
  put(out, "\n");
  for (std::size_t i = 0; i < rule.count; ++i) {
    const CardStream& s = rule.streams[i];
    put(out, "stream ");
    put(out, s.reader);
    put(out, " ");
    put(out, s.journal);
    put(out, " ");
    put_number(out, s.upto);
    put(out, "\n");
    // A stream's lost and above lines name no stream: they belong to the stream line before them,
    // so they have to follow it directly.
    for (std::size_t k = 0; k < s.lost_count; ++k) {
      put(out, "lost ");
      put_number(out, s.lost[k].first);
      put(out, " ");
      put_number(out, s.lost[k].last);
      put(out, "\n");
    }
    for (std::size_t k = 0; k < s.above_count; ++k) {
      put(out, "above ");
      put_number(out, s.above[k]);
      put(out, "\n");
    }
  }
  put(out, "end\n");
  // The tail still in the buffer must go out before the replacement ends, and a failure of this
  // last write must be known to it.
  flush(out);
  return file_replace_end(out.fd, out.failed, out.error, temporary, path, error, error_size);
}

bool card_state_load(CardRule& rule, std::uint64_t& log_length, const char* path,
                     std::int64_t now_ms, char* error, std::size_t error_size) {
  std::size_t size = 0;
  int open_error = 0;
  const int fd = file_open_regular(path, state_max, size, open_error);
  if (fd < 0 && open_error != 0) {
    return failed(error, error_size, "read", path, open_error);
  }
  // No descriptor and no system error: the file was turned down for what it is, so there is no
  // errno to name.
  if (fd < 0) {
    format_text(error, error_size, "%s is not a state of this logbook's", path);
    return false;
  }
  std::size_t used = 0;
  char* text = file_read_all(fd, size, used);
  close(fd);
  const char* why = nullptr;
  PayloadReader in{text, text + used};
  CardStream* s = nullptr;
  std::uint64_t value = 0;
  std::uint64_t other = 0;
  // This test comes first so that a null text is never parsed.
  if (text == nullptr || used != size) {
    why = "cannot be read whole";
  } else if (!payload_take(in, header) || !payload_take(in, "log ") ||
             !payload_number(in, seq_max, log_length) || !payload_take(in, "\n")) {
    why = "does not begin as a state does";
  }
  // A file cut short is caught here too: at the end of the text neither "end" nor a known line
  // matches, so the last branch refuses it.
  while (why == nullptr && !payload_take(in, "end\n")) {
    if (payload_take(in, "stream ")) {
      char reader[reader_name_max + 2];
      char journal[34];
      // The lookup that does not create must find nothing: a second line for the same reader and
      // journal is refused, not merged.
      if (!token(in, reader, sizeof reader) || !reader_name_valid(reader) ||
          !payload_take(in, " ") || !token(in, journal, sizeof journal) ||
          !journal_id_valid(journal, std::strlen(journal)) || !payload_take(in, " ") ||
          !payload_number(in, seq_max, value) || !payload_take(in, "\n") ||
          card_rule_stream(rule, reader, journal, false) != nullptr) {
        why = "has a stream line it cannot read";
        break;
      }
      s = card_rule_stream(rule, reader, journal, true);
      if (s == nullptr) {
        why = "is more than the memory holds";
        break;
      }
      s->upto = value;
    } else if (s != nullptr && payload_take(in, "lost ")) {
      // Ranges must rise without overlapping and stay within upto. With upto 20, 5-7 and then 8-9
      // pass, but 7-9 after 5-7 is refused, and so is 19-21.
      if (!payload_number(in, seq_max, value) || !payload_take(in, " ") ||
          !payload_number(in, seq_max, other) || !payload_take(in, "\n") || value > other ||
          other > s->upto || s->lost_count == stream_lost_max ||
          (s->lost_count > 0 && value <= s->lost[s->lost_count - 1].last)) {
        why = "has a lost line it cannot read";
        break;
      }
      s->lost[s->lost_count++] = SeqRange{value, other};
    } else if (s != nullptr && payload_take(in, "above ")) {
      // With upto 10, seq 11 would leave no gap and belongs in upto itself, so 12 is the lowest
      // that can stand above. The seqs must also rise strictly.
      if (!payload_number(in, seq_max, value) || !payload_take(in, "\n") || value <= s->upto + 1 ||
          (s->above_count > 0 && value <= s->above[s->above_count - 1])) {
        why = "has an above line it cannot read";
        break;
      }
      // (A gap's age is not kept: it opens again at the start.)
      if (!card_stream_add_above(*s, value, now_ms)) {
        why = "is more than the memory holds";
        break;
      }
    } else {
      why = "has a line it cannot read";
    }
  }
  if (why == nullptr && in.at != in.end) {
    why = "goes on after its end";
  }
  std::free(text);
  if (why != nullptr) {
    format_text(error, error_size, "%s %s", path, why);
    // The streams read before the bad line go too, so the caller is not left with half a state.
    card_rule_free(rule);
    return false;
  }
  // The rule now says what the file says, so there is nothing new to save.
  rule.changed = false;
  return true;
}
