// What the logbook knows of every stream, kept beside the log so that a
// start reads the readers' state, not the whole log: the rule's streams and
// the log's length they stand for. Written whole to STATE.new, flushed,
// renamed over STATE and the folder flushed: a crash leaves the old state
// or the new, each true of the log up to its length (the lines after it are
// read again at the start).
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/card_rule.h"

bool card_state_save(const CardRule& rule, std::uint64_t log_length, const char* path, char* error,
                     std::size_t error_size);
// Into an empty RULE; false, with why, when there is none or it cannot be
// read (then the log is read whole). A gap found open is open from NOW_MS.
bool card_state_load(CardRule& rule, std::uint64_t& log_length, const char* path,
                     std::int64_t now_ms, char* error, std::size_t error_size);
