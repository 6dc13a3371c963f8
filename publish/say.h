// A line for the unit's journal (standard error): "cardmon-publish: " and
// the text, in one write, so that it never interleaves with the lines of
// the unit's other processes.
#pragma once

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
