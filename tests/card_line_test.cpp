#include <gtest/gtest.h>

#include <string>

#include "monitor/card_line.h"
#include "tests/fake_platform.h"

namespace {

struct CardLineCase {
  unsigned char bytes[3];
  const char* line;
};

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
  const W26Frame frame = {{c.bytes[0], c.bytes[1], c.bytes[2], 0xEE, 0xEE}};
  print_card_line(out, frame);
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

TEST(NumberField, LongerThanItsFieldIsWrittenWhole) {
  fake = FakePlatform{};
  fake.type = platform::DeviceType::character;
  OutputStream out = {};
  output_number(out, 4294967295U, 3);
  output_number(out, 0, 0);
  output_number(out, 7, 4);
  output_line_end(out);
  EXPECT_EQ(fake.written(), "42949672950   7\r\n");
}

}  // namespace
