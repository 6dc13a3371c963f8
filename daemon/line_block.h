// The lines of a file read a block at a time (the board's journal, the
// site's log): each whole line of the bytes read so far handed on, the
// part line after them kept for the next read.
#pragma once

#include <cstddef>

// Each whole line of BLOCK's first USED bytes to LINE (without its line
// end), until LINE says stop (false: STOPPED then true). The bytes of the
// lines handed on, for line_block_keep_rest.
std::size_t line_block_split(const char* block, std::size_t used,
                             bool (*line)(const char* text, std::size_t length, void* data),
                             void* data, bool& stopped);
// The bytes from START on moved to the block's beginning: the new USED.
std::size_t line_block_keep_rest(char* block, std::size_t used, std::size_t start);
