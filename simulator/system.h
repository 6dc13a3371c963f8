// What the simulated reader library needs from the operating system; one
// implementation per system, like the program's own platform layer.
#pragma once

#include <cstdint>

namespace sim {

using File = std::intptr_t;

// nullptr when unset.
const char* environment(const char* name);

// Opens the frame source read-only, away from the standard descriptors.
// False when it cannot be opened or is not a file, FIFO or character device.
bool open_source(const char* path, File* file);

// Blocks until bytes arrive: their count, 0 at the end of the source, -1 on
// a read error (code in *error).
std::int32_t read_source(File file, unsigned char* bytes, std::uint32_t size, std::uint32_t* error);

bool open_trace(const char* path, File* file);
void append_trace(File file, const char* text, std::uint32_t size);

// The program broke the library's contract: message on standard error, then
// abort.
[[noreturn]] void die(const char* message);

}  // namespace sim
