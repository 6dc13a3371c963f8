// The VCD reader on its own: timescales, codes, and the corners of the
// format that whole captures reach only by chance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/settings.h"
#include "driver/vcd_reader.h"

namespace {

// Feeds VCD text to the reader one character at a time, writes each item it returns as a short
// string, and compares the whole list with the expected one, so a missing, extra or misplaced item
// fails the test. Settings come first, since the reader is reset with them: they say which two
// wires are the lines and which level is active. The last tests call the settings parsers
// directly, for line pairs and for the gap's range.
LineSettings defaults() {
  LineSettings s = {};
  const char* why = nullptr;
  EXPECT_TRUE(parse_lines(nullptr, &s, &why));
  EXPECT_TRUE(parse_active(nullptr, &s, &why));
  EXPECT_TRUE(parse_gap(nullptr, &s, &why));
  EXPECT_TRUE(parse_pulse(nullptr, &s, &why));
  EXPECT_TRUE(parse_interval(nullptr, &s, &why));
  EXPECT_TRUE(parse_jitter(nullptr, &s, &why));
  return s;
}

// Every item the reader gives for the text, as "change D0 1 @t", "time t",
// "header", or "ended <why>".
std::vector<std::string> items(const std::string& text, const LineSettings& settings = defaults()) {
  VcdReader r = {};
  vcd_reset(r, settings, 1);
  std::vector<std::string> out;
  VcdItem item = {};
  // Reads the shared item, which is filled by the time this body runs, because the reader call is
  // its argument and is evaluated first.
  const auto take = [&](VcdItemKind kind) {
    switch (kind) {
      case VcdItemKind::none:
        break;
      case VcdItemKind::header_done:
        out.push_back("header");
        break;
      case VcdItemKind::time:
        out.push_back("time " + std::to_string(item.time));
        break;
      case VcdItemKind::change:
        out.push_back("D" + std::to_string(item.line) + (item.active ? " active @" : " idle @") +
                      std::to_string(item.time));
        break;
      case VcdItemKind::ended:
        out.push_back(std::string("ended ") + (r.error != nullptr ? r.error : "cleanly"));
        break;
    }
  };
  // The loop does not stop at an error. A test that expects a single "ended" entry therefore also
  // checks that the reader stays silent for the rest of the text.
  for (const char c : text) {
    take(vcd_push(r, static_cast<unsigned char>(c), &item));
  }
  // A last token with no space after it is completed only here: "#7" gives "time 7" on one call
  // and "ended cleanly" on a later one. The limit of four turns a reader that never ends into a
  // failed comparison instead of a hang.
  for (int i = 0; i < 4 && (out.empty() || out.back().rfind("ended", 0) != 0); ++i) {
    take(vcd_finish(r, &item));
  }
  return out;
}

// D0 gets the code ! and D1 the code ", and the trailing space lets a test append its first token
// directly.
std::string header(const std::string& timescale) {
  return "$timescale " + timescale +
         " $end $var wire 1 ! D0 $end $var wire 1 \" D1 $end "
         "$enddefinitions $end ";
}

struct ScaleCase {
  const char* timescale;
  const char* stamp;
  const char* ns;
};

TEST(VcdReader, ScalesEveryTimescaleToNanoseconds) {
  // Below a nanosecond the time is cut, not rounded: 3999 steps of 1 ps are 3.999 ns and must give
  // 3.
  const std::vector<ScaleCase> cases = {
      {"1 s", "#3", "3000000000"}, {"10 s", "#3", "30000000000"}, {"100 s", "#3", "300000000000"},
      {"1 ms", "#3", "3000000"},   {"10ms", "#3", "30000000"},    {"100 ms", "#3", "300000000"},
      {"1 us", "#3", "3000"},      {"10 us", "#3", "30000"},      {"100us", "#3", "300000"},
      {"1ns", "#3", "3"},          {"10 ns", "#3", "30"},         {"100 ns", "#3", "300"},
      {"1 ps", "#3999", "3"},      {"10 ps", "#399", "3"},        {"100 ps", "#39", "3"},
      {"1 fs", "#3999999", "3"},   {"10 fs", "#399999", "3"},     {"100 fs", "#39999", "3"},
  };
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(items(header(c.timescale) + c.stamp),
              (std::vector<std::string>{"header", std::string("time ") + c.ns, "ended cleanly"}))
        << c.timescale;
  }
  // No $timescale: nanoseconds.
  EXPECT_EQ(items("$var wire 1 ! D0 $end $var wire 1 \" D1 $end $enddefinitions $end #7"),
            (std::vector<std::string>{"header", "time 7", "ended cleanly"}));
  // Only 1, 10 or 100 followed by a known unit passes; a missing number or a surplus word is
  // refused too, before any header is reported.
  for (const char* bad : {"2 ns", "1000 ns", "1 min", "ns", "1 ns ns", "10 us extra"}) {
    EXPECT_EQ(items(header(bad)), std::vector<std::string>{"ended malformed $timescale"}) << bad;
  }
}

TEST(VcdReader, ReadsValuesOfEveryKindAndSkipsOtherWires) {
  // By default 0 is active, and x and z count as idle. Codes are case-sensitive, so 1AB is not ab.
  // The second D0, ab2, is ignored because ab came first, and the real value r1.5 changes nothing
  // although it carries D0's code.
  const std::string text =
      "$comment any text, even $var, until $end\n"
      "$scope module a $end $var wire 1 ab D0 [0] $end $upscope $end\n"
      "$scope module b $end $var wire 1 ab2 D0 $end $var wire 1 } D1 $end $upscope $end\n"
      "$var reg 16 { counter $end\n"
      "$enddefinitions $end\n"
      "#0 $dumpvars 1ab 1} b0000000000000000 { $end\n"
      "#10 0ab $comment 0} is not here $end b101 { B111 { r1.5 ab R2 } 1ab2\n"
      "#20 1AB xab X} #30 0} z} Z} 1ab";
  // Repeated levels are passed on, not merged: D1 goes idle twice at 30, once for z and once for
  // Z.
  EXPECT_EQ(items(text),
            (std::vector<std::string>{"header", "time 0", "D0 idle @0", "D1 idle @0", "time 10",
                                      "D0 active @10", "time 20", "D0 idle @20", "D1 idle @20",
                                      "time 30", "D1 active @30", "D1 idle @30", "D1 idle @30",
                                      "D0 idle @30", "ended cleanly"}));
}

// Only 0 and 1 swap meaning with the polarity; x stays idle.
TEST(VcdReader, ActiveHighTakesOneForActive) {
  LineSettings s = defaults();
  s.active_high = true;
  EXPECT_EQ(items(header("1 ns") + "#1 1! 0\" x!", s),
            (std::vector<std::string>{"header", "time 1", "D0 active @1", "D1 idle @1",
                                      "D0 idle @1", "ended cleanly"}));
}

TEST(VcdReader, LongTokensCostNoMemoryAndNeverMatch) {
  const std::string long_code(200, '~');
  // An overlong code on an unrelated wire is harmless, and its change is dropped. The 20 leading
  // zeros of the last stamp must not count as overflow: it reads as 6.
  const std::string text = "$var wire 1 ! D0 $end $var wire 1 \" D1 $end $var wire 1 " + long_code +
                           " " + std::string(500, 'n') + " $end $enddefinitions $end #5 b" +
                           std::string(10000, '1') + " " + long_code + " 1" + long_code + " 0! #" +
                           std::string(20, '0') + "6";
  EXPECT_EQ(items(text), (std::vector<std::string>{"header", "time 5", "D0 active @5", "time 6",
                                                   "ended cleanly"}));
  // A wire whose code is too long to keep cannot be one of the lines.
  EXPECT_EQ(
      items("$var wire 1 " + long_code + " D0 $end $var wire 1 \" D1 $end $enddefinitions $end"),
      std::vector<std::string>{"ended identifier code too long"});
}

TEST(VcdReader, TheFirstMatchInFileOrderIsTheLine) {
  LineSettings s = defaults();
  const char* why = nullptr;
  // A number picks a variable by its position, counted from 0, while a name picks by text, so both
  // ways are mixed here. The change 0c yields nothing, as a already took the name D1.
  ASSERT_TRUE(parse_lines("1,D1", &s, &why));
  const std::string text =
      "$var wire 1 a D1 $end $var wire 1 b D0 $end $var wire 1 c D1 $end $enddefinitions $end "
      "#1 0a 0b 0c";
  // D0 is variable 1 (b); D1 the first variable named D1 (a).
  EXPECT_EQ(items(text, s), (std::vector<std::string>{"header", "time 1", "D1 active @1",
                                                      "D0 active @1", "ended cleanly"}));
}

// Rows with ok false leave the other fields empty; the test skips them after checking that a
// reason was given.
struct SettingCase {
  const char* lines;
  bool ok;
  bool numbered[2];
  const char* names[2];
};

TEST(Settings, LinesAreTwoOffsetsOrNames) {
  // Unset and empty both give D0 and D1. 4294967295 is the largest 32-bit offset, and one more is
  // refused rather than taken as a name.
  const std::vector<SettingCase> cases = {
      {nullptr, true, {false, false}, {"D0", "D1"}},
      {"", true, {false, false}, {"D0", "D1"}},
      {"GPIO17,GPIO27", true, {false, false}, {"GPIO17", "GPIO27"}},
      {"17,27", true, {true, true}, {"17", "27"}},
      {"4294967295,0", true, {true, true}, {"4294967295", "0"}},
      {"4294967296,0", false, {}, {}},
      {"5,D1", true, {true, false}, {"5", "D1"}},
      {"17,017", false, {}, {}},  // the same offset
      {"a b,c", true, {false, false}, {"a b", "c"}},
      {"D0,", false, {}, {}},
      {",", false, {}, {}},
      {"D0;D1", false, {}, {}},
  };
  for (const SettingCase& c : cases) {
    LineSettings s = {};
    const char* why = nullptr;
    ASSERT_EQ(parse_lines(c.lines, &s, &why), c.ok) << (c.lines != nullptr ? c.lines : "(unset)");
    if (!c.ok) {
      EXPECT_NE(why, nullptr);
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(s.line[k].numbered, c.numbered[k]);
      EXPECT_STREQ(s.line[k].name, c.names[k]);
    }
  }
  LineSettings s = {};
  const char* why = nullptr;
  for (const char* gap : {"1", "25", "1000", "0001"}) {
    EXPECT_TRUE(parse_gap(gap, &s, &why)) << gap;
  }
  // Holds because "0001" is the last value accepted above; reordering that list changes the
  // expected gap.
  EXPECT_EQ(s.gap_ms, 1U);
  // Just outside 1 to 1000 on both sides, then signs, spaces, a number too big for 64 bits, and
  // hex.
  for (const char* gap : {"0", "1001", "+5", " 5", "5 ", "99999999999999999999", "0x10"}) {
    EXPECT_FALSE(parse_gap(gap, &s, &why)) << gap;
  }
}

}  // namespace
