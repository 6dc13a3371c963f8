// The messages the site gets, byte for byte.
#pragma once

#include <cstddef>

#include "wire/card_event.h"
#include "wire/limits.h"
#include "wire/status_event.h"

// Whether TEXT (LENGTH bytes) is a journal's id: 32 lowercase hex digits,
// drawn when the journal is made.
bool journal_id_valid(const char* text, std::size_t length);

// {"reader":"NAME","journal":"ID","seq":42,"facility":123,"card":12345,
// "time":"...","time_synced":true}; NAME is a valid reader name and ID a
// journal's, which need no escaping. The length written.
std::size_t card_payload(const char* reader, const char* journal, const CardEvent& card,
                         char (&payload)[card_payload_size]);

// The reader's state as its status topic gives it:
// {"reader":"NAME","journal":"ID","status":"online","after":41,"link":7,
// "said":2,"time":"...","time_synced":true}; the will has "will":true in
// place of "said"; without a link (0), neither ("link" came later: a site
// still takes a status without it). TEXT is cardmon's line (or "online", "offline"),
// escaped for JSON; a byte that is not ASCII becomes '?' (cardmon writes
// ASCII only). The length written.
std::size_t status_payload(const char* reader, const char* journal, const char* text,
                           std::size_t length, const StatusEvent& status,
                           char (&payload)[status_payload_size]);
