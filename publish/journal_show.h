// cardmon-publish --show: what each reader's journal keeps, for a person,
// read only (a running publisher's journal is left as it is).
#pragma once

// FOLDER itself when it holds a journal, else each of its folders that
// does, by name: a line each on standard output. The status to end with.
int show_journals(const char* folder);
