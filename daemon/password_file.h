// A password from a file of its own, so that it is never on a command
// line: the file's bytes without the line ends at its end, 1 to 1022
// bytes, no NUL. False with why in ERROR, naming WHOSE password it is
// ("the site's", "the logbook's") and PATH.
#pragma once

#include <cstddef>

bool password_file_read(const char* path, const char* whose, char (&password)[1024], char* error,
                        std::size_t error_size);
