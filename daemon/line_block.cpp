#include "daemon/line_block.h"

#include <cstring>

std::size_t line_block_split(const char* block, std::size_t used,
                             bool (*line)(const char* text, std::size_t length, void* data),
                             void* data, bool& stopped) {
  stopped = false;
  std::size_t start = 0;
  for (;;) {
    const void* end = std::memchr(block + start, '\n', used - start);
    if (end == nullptr) {
      return start;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - block) - start;
    if (!line(block + start, length, data)) {
      stopped = true;
      return start + length + 1;
    }
    start += length + 1;
  }
}

std::size_t line_block_keep_rest(char* block, std::size_t used, std::size_t start) {
  std::memmove(block, block + start, used - start);
  return used - start;
}
