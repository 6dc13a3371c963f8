// What the check says: one line per finding, with its fix, on standard
// error (the journal, under the units), and notes that are no finding.
#pragma once

#include <cstdint>

struct Report {
  std::uint32_t findings;
};

// A finding: the setup will not read cards until it is fixed.
void report_finding(Report& report, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line that is no finding: what was found sound, what is awaited.
void report_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
