// The board's links to the site, counted: each connection gets a number
// above every earlier one of its journal's, kept in DIR/link so that a
// restart goes on from it (a site orders a reader's statuses by it, and
// the will last on its link). With the clock set it is never below the
// time in seconds, so that a journal folder put back from a copy, its
// count gone back with it, still goes above the links made since.
#pragma once

#include <cstddef>
#include <cstdint>

// The next link's number in LINK, kept on the disk before this returns.
// False with why when the count could not be read or kept: LINK is then
// still one to use (above the count read, or the time), but a restart may
// not go on from it.
bool link_count_next(const char* dir, bool clock_set, std::int64_t wall_ms, std::uint64_t& link,
                     char* error, std::size_t error_size);
