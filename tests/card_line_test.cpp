/*
 * Checks the text of a card line in three ways: against a table of fixed strings, against snprintf
 * over the whole 16-bit card number range, and against the same line put together from the smaller
 * output calls. Bytes collect in an OutputStream and pass from there to the shared fake, which
 * records the writes and can be told to fail one. State in fake outlives a test, so it is reset
 * before the first output call, in SetUp, in observe or in the test body.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "monitor/card_line.h"
#include "tests/fake_platform.h"
#include "tests/piece_output.h"

namespace {

// The first byte is the number before the comma, the other two the number after it: 0x7B, 0x30,
// 0x39 print as 123 and 48 * 256 + 57 = 12345.
struct CardLineCase {
  unsigned char bytes[3];
  const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace. The
// casts print numbers, not characters: 123.48.57.
void PrintTo(const CardLineCase& c, std::ostream* os) {
  *os << static_cast<int>(c.bytes[0]) << '.' << static_cast<int>(c.bytes[1]) << '.'
      << static_cast<int>(c.bytes[2]);
}

class CardLine : public ::testing::TestWithParam<CardLineCase> {
 protected:
  void SetUp() override {
    fake = FakePlatform{};
    fake.type = platform::DeviceType::character;
  }
};

TEST_P(CardLine, IsElevenBytesWithFixedColumns) {
  const CardLineCase& c = GetParam();
  OutputStream out = {};
  // The last two bytes are non-zero filler: if they reached the line, the comparison would fail.
  const W26Frame frame = {{c.bytes[0], c.bytes[1], c.bytes[2], 0xEE, 0xEE}};
  print_card_line(out, frame);
  // ASSERT, because writes[0] below must exist.
  ASSERT_EQ(fake.writes.size(), 1U);  // one write-out at the line end
  EXPECT_EQ(fake.writes[0].bytes, std::string(c.line));
  EXPECT_EQ(fake.writes[0].bytes.size(), 11U);
  EXPECT_FALSE(out.failed);
}

INSTANTIATE_TEST_SUITE_P(Frames, CardLine,
                         ::testing::Values(CardLineCase{{0x00, 0x00, 0x00}, "  0,    0\r\n"},
                                           CardLineCase{{0x01, 0x00, 0x2A}, "  1,   42\r\n"},
                                           CardLineCase{{0x7B, 0x30, 0x39}, "123,12345\r\n"},
                                           CardLineCase{{0xFF, 0xFF, 0xFF}, "255,65535\r\n"},
                                           // Most significant byte first.
                                           CardLineCase{{0x00, 0x01, 0x00}, "  0,  256\r\n"},
                                           CardLineCase{{0x00, 0x00, 0x01}, "  0,    1\r\n"},
                                           CardLineCase{{0x0A, 0x27, 0x10}, " 10,10000\r\n"},
                                           CardLineCase{{0x63, 0x03, 0xE7}, " 99,  999\r\n"}));

// Every facility code and every card number in its field.
TEST(CardLine, EveryValueFillsItsFieldExactly) {
  // TEST does not use the fixture class, so its SetUp does not run here.
  fake = FakePlatform{};
  OutputStream out = {};
  std::string expected;
  for (std::uint32_t value = 0; value < 65536; ++value) {
    // The low byte serves as both the facility code and the card number's low byte; value 256
    // gives bytes 0, 1, 0 and the line "  0,  256".
    const W26Frame frame = {{static_cast<unsigned char>(value % 256),
                             static_cast<unsigned char>(value >> 8),
                             static_cast<unsigned char>(value), 0, 0}};
    print_card_line(out, frame);
    char line[16];
    std::snprintf(line, sizeof line, "%3u,%5u\r\n", value % 256, value);
    expected += line;
  }
  // Bytes may still wait in the buffer, and fake knows only what was written out.
  output_finish(out, 4);
  EXPECT_EQ(fake.written(), expected);
}

TEST(NumberField, LongerThanItsFieldIsWrittenWhole) {
  fake = FakePlatform{};
  fake.type = platform::DeviceType::character;
  OutputStream out = {};
  // Ten digits in a field of 3 are neither cut nor padded, 0 in a field of 0 still gives one
  // digit, and 7 in a field of 4 gets three spaces.
  output_number(out, 4294967295U, 3);
  output_number(out, 0, 0);
  output_number(out, 7, 4);
  output_line_end(out);
  EXPECT_EQ(fake.written(), "42949672950   7\r\n");
}

}  // namespace

namespace {

struct Observed {
  std::vector<FakeWrite> writes;
  std::string buffered;
  bool failed;
  std::uint32_t code;
};

template <typename Print>
Observed observe(std::uint32_t offset, int failing_write, platform::DeviceType type, Print print) {
  fake = FakePlatform{};
  fake.type = type;
  // 0 stands for a run in which no write is made to fail.
  if (failing_write > 0) {
    fake.fail_write[failing_write] = 28;
  }
  OutputStream out = {};
  // The filler moves the point in the buffer where print starts.
  const std::string before(offset, 'x');
  output_text(out, before.data(), offset);
  print(out);
  // The writes are copied, since the next observe resets fake. The buffer's length comes from
  // used, not from a terminator.
  return {fake.writes, std::string(out.buffer, out.used), out.failed, out.code};
}

// The card line as its pieces, one by one: fill, digits, comma, fill,
// digits, line end (with its write-out on a character device).
void print_as_pieces(OutputStream& out, std::uint32_t fc, std::uint32_t cn) {
  const std::string f = std::to_string(fc);
  const std::string c = std::to_string(cn);
  // The sizes are unsigned, so the guard also keeps 3 - size from wrapping; 7 gets two spaces, 255
  // none.
  if (f.size() < 3) {
    output_spaces(out, static_cast<std::uint32_t>(3 - f.size()));
  }
  output_text(out, f.data(), static_cast<std::uint32_t>(f.size()));
  output_text(out, ",", 1);
  if (c.size() < 5) {
    output_spaces(out, static_cast<std::uint32_t>(5 - c.size()));
  }
  output_text(out, c.data(), static_cast<std::uint32_t>(c.size()));
  output_line_end(out);
}

// Wherever a line falls in the buffer, and whichever write-out fails, the
// card line does exactly what adding its pieces one by one does.
TEST(CardLine, AtEveryBufferPositionActsAsItsPieces) {
  // Fills of every width in both fields.
  const W26Frame frames[] = {{{0, 0, 0, 0, 0}},        {{1, 0, 42, 0, 0}}, {{255, 255, 255, 0, 0}},
                             {{123, 48, 57, 0, 0}},    {{10, 0, 7, 0, 0}}, {{99, 3, 231, 0, 0}},
                             {{100, 0x12, 0x67, 0, 0}}};
  for (const auto type : {platform::DeviceType::other, platform::DeviceType::character}) {
    // Going past one buffer length also covers lines that start after the filler itself has caused
    // a write-out.
    for (std::uint32_t offset = 0; offset < 2 * output_buffer_size; ++offset) {
      for (int failing = 0; failing <= 3; ++failing) {
        for (const W26Frame& frame : frames) {
          const std::uint32_t fc = frame.bytes[0];
          const std::uint32_t cn = frame.bytes[1] * 256U + frame.bytes[2];
          // The second line starts 11 bytes further on and shows what printing does once the first
          // has met a failure.
          const Observed line = observe(offset, failing, type, [&](OutputStream& out) {
            print_card_line(out, frame);
            print_card_line(out, frame);
          });
          const Observed pieces = observe(offset, failing, type, [&](OutputStream& out) {
            print_as_pieces(out, fc, cn);
            print_as_pieces(out, fc, cn);
          });
          // ASSERT ends the test at the first difference instead of repeating it for the remaining
          // combinations.
          ASSERT_EQ(line.writes, pieces.writes) << "offset " << offset << ", failing " << failing;
          ASSERT_EQ(line.buffered, pieces.buffered) << "offset " << offset;
          ASSERT_EQ(line.failed, pieces.failed);
          ASSERT_EQ(line.code, pieces.code);
        }
      }
    }
  }
}

}  // namespace
