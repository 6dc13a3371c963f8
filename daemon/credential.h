// Where a daemon's password file is, one rule for every program: the file
// it was given (a setting or an option), else the unit's credential NAME
// when systemd handed it one (LoadCredential=NAME:..., a file in
// $CREDENTIALS_DIRECTORY), else none. A password is never read from the
// environment or a command line.
#pragma once

#include <cstddef>

// GIVEN itself when set; else the credential's path, made in PATH, when the
// file is there; else nullptr. GET reads the environment (getenv, or a
// test's table).
const char* credential_file(const char* given, const char* name, const char* (*get)(const char*),
                            char* path, std::size_t path_size);
// The environment as credential_file and the settings read it.
const char* environment_get(const char* name);
