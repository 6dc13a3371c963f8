/*
 * Checks the frame parser through one helper, parse, which feeds it a source and collects each
 * finished line as kind, detail and number. The helper can push single bytes or first offer the
 * parser a whole line from the current chunk, and both ways must give the same lines. Single lines
 * are checked from a table, line numbers and the unfinished last line on their own, and a
 * formatter round trip covers the bit layout. The last test compares the two ways of feeding over
 * damaged input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/frame_parser.h"

namespace {

struct Line {
  LineKind kind;
  std::string detail;  // frame as hex, or the drop reason; empty when skipped
  std::uint64_t number;
};

// chunk 0: a byte at a time. Otherwise as the library reads: in chunks of
// that size, a whole frame line taken at once where the chunk holds one.
std::vector<Line> parse(const std::string& source, std::size_t chunk = 0) {
  FrameParser parser = {};
  parser_reset(parser);
  std::vector<Line> lines;
  ParsedLine parsed = {};
  // Copies the result out at once, because parsed is reused for the next line.
  auto keep = [&] {
    // Six hex digits for three bytes, and the terminating zero.
    char hex[7];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", parsed.frame[0], parsed.frame[1],
                  parsed.frame[2]);
    lines.push_back({parsed.kind,
                     parsed.kind == LineKind::frame       ? std::string(hex)
                     : parsed.kind == LineKind::corrupted ? std::string(parsed.reason)
                                                          : std::string(),
                     parsed.number});
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
  for (std::size_t i = 0; i < source.size();) {
    if (chunk > 0) {
      // The end of the chunk that holds byte i, cut at the end of the source. With chunk 27 and i
      // 30, 30 / 27 + 1 is 2, so the chunk ends at 54. Chunks stay on this fixed grid even when a
      // line was taken from the middle of one.
      const std::size_t chunk_end = std::min(source.size(), (i / chunk + 1) * chunk);
      // A result of 0 means no whole frame line was taken here; the byte at i is then pushed
      // singly and the offer is made again at the next one.
      if (const std::uint32_t taken = parser_take_frame_line(
              parser, bytes + i, static_cast<std::uint32_t>(chunk_end - i), &parsed)) {
        keep();
        i += taken;
        continue;
      }
    }
    if (parser_push(parser, bytes[i++], &parsed)) {
      keep();
    }
  }
  // A last line without a line end is only reported here; after a final LF nothing is pending and
  // no line is added.
  if (parser_finish(parser, &parsed)) {
    keep();
  }
  return lines;
}

struct ParseCase {
  const char* name;
  std::string source;
  LineKind kind;
  std::string detail;
};

// Makes a failure print the case name rather than the whole source, which is over a million
// characters in the huge case.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class OneLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OneLine, IsClassified) {
  const ParseCase& c = GetParam();
  // 0 pushes single bytes. 27 and 28 are the exact lengths of a frame line with LF and with CRLF,
  // so one fills its chunk; with 27, the CRLF line loses its LF to the next chunk. 4096 holds a
  // usual line whole, while the huge ones span many chunks.
  for (const std::size_t chunk : {0, 4096, 27, 28}) {
    const std::vector<Line> lines = parse(c.source, chunk);
    ASSERT_EQ(lines.size(), 1U) << "chunk " << chunk;
    EXPECT_EQ(lines[0].kind, c.kind) << "chunk " << chunk;
    EXPECT_EQ(lines[0].detail, c.detail) << "chunk " << chunk;
  }
}

// Frame lines written out by hand from the bit layout: even parity, facility
// code (8), card number (16), odd parity.
INSTANTIATE_TEST_SUITE_P(
    Lines, OneLine,
    ::testing::Values(
        ParseCase{"zero", "00000000000000000000000001\n", LineKind::frame, "000000"},
        ParseCase{"fc1_cn42", "10000000100000000001010100\n", LineKind::frame, "01002A"},
        ParseCase{"fc123_cn12345", "00111101100110000001110011\n", LineKind::frame, "7B3039"},
        ParseCase{"all_ones", "01111111111111111111111111\n", LineKind::frame, "FFFFFF"},
        ParseCase{"msb_first", "00000000000000001000000000\n", LineKind::frame, "000100"},
        ParseCase{"crlf", "10000000100000000001010100\r\n", LineKind::frame, "01002A"},
        ParseCase{"no_line_end", "10000000100000000001010100", LineKind::frame, "01002A"},
        ParseCase{"even_parity_wrong", "00000000100000000001010100\n", LineKind::corrupted,
                  "parity"},
        ParseCase{"odd_parity_wrong", "10000000100000000001010101\n", LineKind::corrupted,
                  "parity"},
        ParseCase{"data_bit_flipped", "10000000100000000001010110\n", LineKind::corrupted,
                  "parity"},
        ParseCase{"short", "1000000010000000000101010\n", LineKind::corrupted, "length"},
        ParseCase{"long", "100000001000000000010101000\n", LineKind::corrupted, "length"},
        ParseCase{"trailing_space", "10000000100000000001010100 \n", LineKind::corrupted, "length"},
        ParseCase{"other_character", "1000000010000000000101010x\n", LineKind::corrupted,
                  "character"},
        ParseCase{"nul_byte",
                  std::string("1000000010000\0"
                              "000001010100\n",
                              27),
                  LineKind::corrupted, "character"},
        ParseCase{"lone_cr_inside", "1000000010000\r000001010100\n", LineKind::corrupted,
                  "character"},
        ParseCase{"huge", std::string(1 << 20, '1') + "\n", LineKind::corrupted, "length"},
        ParseCase{"comment", "# 10000000100000000001010100\n", LineKind::skipped, ""},
        ParseCase{"huge_comment", "#" + std::string(100000, 'x') + "\n", LineKind::skipped, ""},
        ParseCase{"empty", "\n", LineKind::skipped, ""},
        ParseCase{"empty_crlf", "\r\n", LineKind::skipped, ""},
        ParseCase{"spaces_and_tabs", " \t \n", LineKind::skipped, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(FrameParser, NumbersLinesAndKeepsGoingAfterBadOnes) {
  const std::vector<Line> lines = parse(
      "# comment\n"
      "00111101100110000001110011\r\n"
      "garbage\n"
      "\n"
      "01111111111111111111111111");
  // Skipped lines are reported and numbered too, so the entry at index i is line i + 1.
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[1].detail, "7B3039");
  EXPECT_EQ(lines[1].number, 2U);
  EXPECT_EQ(lines[2].kind, LineKind::corrupted);
  EXPECT_EQ(lines[2].number, 3U);
  EXPECT_EQ(lines[4].detail, "FFFFFF");
  EXPECT_EQ(lines[4].number, 5U);
}

TEST(FrameParser, NothingPendingAtTheEndGivesNoLine) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_EQ(parse("00000000000000000000000001\n").size(), 1U);
}

// Every facility code and a spread of card numbers survive formatting and
// parsing, and every single flipped bit is caught.
TEST(FrameParser, FormattedLinesRoundTripAndSingleBitErrorsAreCaught) {
  for (std::uint32_t fc = 0; fc < 256; ++fc) {
    for (std::uint32_t cn : {0U, 1U, 255U, 256U, 4711U, 32768U, 65534U, 65535U}) {
      char bits[frame_line_bits];
      format_frame_line(fc, cn, bits);
      // The buffer holds just the bits, so the length is given explicitly instead of relying on a
      // terminating zero.
      const std::string line(bits, sizeof bits);
      char hex[7];
      // The expected bytes are the facility code and then the card number, high byte first: 123
      // and 12345 give 7B3039.
      std::snprintf(hex, sizeof hex, "%02X%04X", fc, cn);
      const std::vector<Line> good = parse(line + "\n");
      ASSERT_EQ(good.size(), 1U);
      ASSERT_EQ(good[0].detail, hex) << line;
      for (std::size_t i = 0; i < line.size(); ++i) {
        std::string flipped = line;
        // The even parity covers the first 13 bits and the odd parity the last 13, parity bits
        // included. Each bit belongs to exactly one half, so a single flip breaks that half's
        // parity; the length and characters stay valid, which leaves parity as the reason.
        flipped[i] = flipped[i] == '0' ? '1' : '0';
        ASSERT_EQ(parse(flipped + "\n")[0].detail, "parity") << flipped;
      }
    }
  }
}

// Taking whole frame lines at once gives what pushing every byte gives:
// whatever byte stands at any place of a line and its neighbours, and
// wherever a chunk ends.
TEST(FrameParser, TakesWholeFrameLinesAsPushingTheirBytesWould) {
  const std::string good = "00111101100110000001110011";
  // The third base has a wrong last parity bit, so lines of the right shape but with bad parity go
  // through the comparison as well.
  const std::string bases[] = {good + "\n", good + "\r\n", "10000000100000000001010101\n"};
  // Includes the direct neighbours of the two digits, '/' and '2', and both digits with the top
  // bit set, to catch a digit test that is too loose. CR and LF move or split the line end.
  const unsigned char replacements[] = {'0',  '1',  '2',  '/',         ' ',         '\t', '#',
                                        '\r', '\n', 0x00, 0x30 | 0x80, 0x31 | 0x80, 0xFE, 'x'};
  auto same = [](const std::vector<Line>& a, const std::vector<Line>& b) {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].kind != b[i].kind || a[i].detail != b[i].detail || a[i].number != b[i].number) {
        return false;
      }
    }
    return true;
  };
  for (const std::string& base : bases) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (const unsigned char r : replacements) {
        std::string line = base;
        line[at] = static_cast<char>(r);
        // The changed line is followed by the intact base, an empty line and a good line without a
        // line end. Replacing the LF joins the first two lines, and the later ones show whether
        // the parser finds its place and its count again.
        std::string source = line;
        source += base;
        source += "\n";
        source += good;
        // The byte by byte result is the reference for each chunk size.
        const std::vector<Line> pushed = parse(source);
        // Moves the chunk ends across the whole source. Chunks below 27 bytes cannot hold a frame
        // line with its LF; the last two sizes hold the source in one piece.
        for (std::size_t chunk = 1; chunk <= source.size() + 1; ++chunk) {
          ASSERT_TRUE(same(parse(source, chunk), pushed))
              << "byte " << static_cast<int>(r) << " at " << at << ", chunk " << chunk;
        }
      }
    }
  }
}

}  // namespace
