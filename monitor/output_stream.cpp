#include "monitor/output_stream.h"

#include <cstring>

namespace {

void record_failure(OutputStream& out, std::uint32_t code) {
  out.failed = true;
  out.code = code;
}

// Opened lazily, at the first piece, and retried at every piece while it
// fails: standard output is not touched before the first line.
bool ensure_open(OutputStream& out) {
  if (out.open) {
    return true;
  }
  platform::Handle handle = 0;
  if (!platform::standard_output(&handle)) {
    record_failure(out, output_unusable_code);
    return false;
  }
  const platform::DeviceType type = platform::device_type(handle);
  if (type == platform::DeviceType::unknown) {
    platform::close(handle);
    record_failure(out, output_unusable_code);
    return false;
  }
  out.handle = handle;
  out.character_device = type == platform::DeviceType::character;
  out.open = true;
  return true;
}

// The buffer is emptied whatever the result: failed bytes are dropped, not
// retried.
bool write_out(OutputStream& out) {
  if (out.used == 0) {
    return true;
  }
  const platform::WriteResult result = platform::write(out.handle, out.buffer, out.used);
  out.used = 0;
  if (!result.ok) {
    record_failure(out, result.code);
    return false;
  }
  return true;
}

// One piece. When a write-out fails on the way, the rest of this piece is
// dropped with the buffer; the next piece starts in the emptied buffer.
void add_piece(OutputStream& out, const char* bytes, std::uint32_t size) {
  if (!ensure_open(out)) {
    return;
  }
  while (size > 0) {
    const std::uint32_t room = output_buffer_size - out.used;
    const std::uint32_t n = size < room ? size : room;
    std::memcpy(out.buffer + out.used, bytes, n);
    bytes += n;
    out.used += n;
    size -= n;
    if (out.used == output_buffer_size && !write_out(out)) {
      return;
    }
  }
}

}  // namespace

void output_text(OutputStream& out, const char* text, std::uint32_t size) {
  add_piece(out, text, size);
}

// The caller writes into the room it is given.
// cppcheck-suppress [constParameter, constParameterReference]
char* output_room(OutputStream& out, std::uint32_t size) {
  if (out.open && output_buffer_size - out.used > size) {
    return out.buffer + out.used;
  }
  return nullptr;
}

void output_commit(OutputStream& out, std::uint32_t size) { out.used += size; }

void output_pieces(OutputStream& out, const char* bytes, std::uint32_t size,
                   std::uint32_t piece_ends) {
  if (!out.open || size > output_buffer_size) {
    // Literally piece by piece: each piece opens the stream if it must.
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
      if (((piece_ends >> i) & 1U) != 0 || i + 1 == size) {
        add_piece(out, bytes + start, i + 1 - start);
        start = i + 1;
      }
    }
    return;
  }
  // At most one write-out, where the buffer fills. Until then, and after a
  // write-out that works, any split into pieces stores the same bytes; a
  // failed write-out drops the rest of the piece that filled the buffer, and
  // the pieces after it go into the emptied buffer.
  std::uint32_t rest = 0;
  const std::uint32_t room = output_buffer_size - out.used;
  if (size >= room) {
    std::memcpy(out.buffer + out.used, bytes, room);
    out.used = output_buffer_size;
    rest = room;
    if (!write_out(out)) {
      while (rest < size && ((piece_ends >> (rest - 1)) & 1U) == 0) {
        ++rest;
      }
    }
  }
  std::memcpy(out.buffer + out.used, bytes + rest, size - rest);
  out.used += size - rest;
}

void output_line_end(OutputStream& out) {
  // Every line ends here: stored in place when it cannot fill the buffer.
  if (char* end = output_room(out, 2)) {
    end[0] = '\r';
    end[1] = '\n';
    output_commit(out, 2);
  } else {
    add_piece(out, "\r\n", 2);
  }
  output_line_written(out);
}

void output_line_written(OutputStream& out) {
  if (out.open && out.character_device) {
    write_out(out);
  }
}

void output_check(OutputStream& out, std::uint32_t location) {
  if (!out.failed) {
    return;
  }
  const std::uint32_t status = out.code & 0xFFU;
  output_error_report(out, status, location);
  platform::end_process(status);
}

void output_finish(OutputStream& out, std::uint32_t location) {
  if (out.open) {
    write_out(out);
  }
  output_check(out, location);
}

void output_error_report(OutputStream& out, std::uint32_t status, std::uint32_t location) {
  if (out.open) {
    write_out(out);
  }
  // "Runtime error" + status right-aligned to column 17 + " at " + 8 hex.
  char line[] = "Runtime error     at 00000000\r\n";
  std::uint32_t column = 16;  // zero-based: the 17th character
  do {
    line[column--] = static_cast<char>('0' + status % 10);
    status /= 10;
  } while (status != 0 && column > 13);
  static const char hex[] = "0123456789ABCDEF";
  for (std::uint32_t i = 0; i < 8; ++i) {
    line[28 - i] = hex[(location >> (4 * i)) & 0xFU];
  }
  platform::Handle handle = 0;
  if (platform::standard_output(&handle)) {
    platform::write(handle, line, sizeof line - 1);
  }
}
