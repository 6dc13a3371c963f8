// Seqs FIRST to LAST of one journal, both in.
#pragma once

#include <cstdint>

struct SeqRange {
  std::uint64_t first;
  std::uint64_t last;
};
