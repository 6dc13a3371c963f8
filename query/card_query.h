// The questions an operator asks of the store, each one query over its
// indexes: which readers there are, with their status, since when the site
// knows it, when each was last seen and its cards today; a reader's cards,
// every entry of one card, and what was lost, late, refused or in conflict,
// each in a time range, in the order the logbook took them. As text, CSV
// or JSON Lines; a card in JSON Lines is its line as the board wrote it.
#pragma once

#include <cstdint>

#include "query/query_output.h"
#include "query/query_settings.h"
#include "store/card_store.h"

// SETTINGS' question of STORE (open to read) into OUT at NOW_MS: 0, or the
// status to end with (64 for a reader the store does not know, 1 for a
// store that cannot be read), with why in ERROR.
int card_query_run(CardStore& store, const QuerySettings& settings, std::int64_t now_ms,
                   QueryOutput& out, char* error, std::size_t error_size);
