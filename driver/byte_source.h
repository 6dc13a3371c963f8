// The bytes of a text source or a capture, a chunk at a time: every reader
// takes its bytes from the chunk in hand and asks for the next one only when
// that is used up, so a source costs one read per chunk whatever its lines.
#pragma once

#include <cstdint>

#include "driver/reason.h"
#include "driver/system.h"

constexpr std::uint32_t byte_chunk_size = 4096;

struct ByteSource {
  sys::File file;
  std::uint32_t pos;    // the next byte to take
  std::uint32_t end;    // of the bytes in the chunk
  bool ended;           // no bytes after end: the source has ended
  std::uint32_t error;  // what ended it: the system's read error, 0 for the end
  unsigned char chunk[byte_chunk_size];
};

void bytes_start(ByteSource& source, sys::File file);

// Blocks for the next chunk: false once the source has ended (for good).
bool bytes_fill(ByteSource& source);

// True when a byte is ready at pos, after blocking for the next chunk if
// the one in hand is used up. Inline: it runs for every line of a source.
inline bool bytes_ready(ByteSource& source) {
  return source.pos < source.end || bytes_fill(source);
}

// Only after bytes_ready returned false: the read error, if one ended the
// source, as "read error N (text)". False at a plain end.
bool bytes_failed(const ByteSource& source, Reason& why);
