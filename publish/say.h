// A line for the unit's journal: "cardmon-publish: " and the text, tagged
// cardmon-publish (unit/unit_line.h).
#pragma once

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
