/*
 * Feeds text pieces, line ends and padded numbers to an OutputStream over a fake platform, and
 * checks when it writes, what it keeps and how a failure ends the process. The fixtures reset the
 * one global fake before each test, because its counters, recorded writes and planned failures
 * would otherwise carry over. A test plans failures or a device type first, drives the stream,
 * then compares the fake's records with the stream's own state. Calls that may end the process run
 * inside ends_process, which tells whether they did.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/output_stream.h"
#include "tests/fake_platform.h"
#include "tests/piece_output.h"

namespace {

using platform::DeviceType;

class Output : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakePlatform{}; }
  OutputStream out = {};

  void line(const std::string& text) {
    output_text(out, text.data(), static_cast<std::uint32_t>(text.size()));
    output_line_end(out);
  }
};

TEST_F(Output, TouchesStandardOutputOnlyAtTheFirstPiece) {
  EXPECT_EQ(fake.standard_output_calls, 0);
  output_text(out, "x", 1);
  EXPECT_EQ(fake.standard_output_calls, 1);
  output_text(out, "y", 1);
  EXPECT_EQ(fake.standard_output_calls, 1);
}

TEST_F(Output, OtherDevicesGetWholeBuffersWhereverLinesEnd) {
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    // Nine characters and CR LF make 11 bytes a line, so 12 lines are 132 bytes: one full buffer
    // of 128 goes out and 4 bytes wait for output_finish.
    line("0123456789"[i % 10] + std::string("........"));
    expected += "0123456789"[i % 10] + std::string("........\r\n");
  }
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{128}));
  EXPECT_EQ(fake.written(), expected.substr(0, 128));
  EXPECT_FALSE(ends_process([&] { output_finish(out, 4); }));
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{128, 4}));
  EXPECT_EQ(fake.written(), expected);
}

TEST_F(Output, CharacterDevicesGetEveryLineAtItsEnd) {
  fake.type = DeviceType::character;
  line("first");
  line("second");
  output_text(out, "pending", 7);
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{7, 8}));
  // 7 bytes pending, 300 of text and 2 of line end make 309, which is 128 + 128 + 53.
  std::string long_line(300, 'L');
  line(long_line);
  // A line over 128 bytes still goes out in whole buffers first.
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{7, 8, 128, 128, 53}));
  EXPECT_EQ(fake.written(), "first\r\nsecond\r\npending" + long_line + "\r\n");
}

TEST_F(Output, FinishWithAnEmptyBufferWritesNothing) {
  fake.type = DeviceType::character;
  line("a");
  EXPECT_FALSE(ends_process([&] { output_finish(out, 4); }));
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{3}));
  // A stream that never got a piece must not look up standard output at its end: the one call
  // counted is from out.
  OutputStream never_used = {};
  EXPECT_FALSE(ends_process([&] { output_finish(never_used, 4); }));
  EXPECT_EQ(fake.standard_output_calls, 1);
}

// The write-out that fills the buffer fails in the middle of a run of
// spaces: the buffer and the rest of those spaces are gone, the digits that
// follow (a new piece) start the emptied buffer.
TEST_F(Output, AFailedWriteDropsTheBufferAndTheRestOfThePiece) {
  // The key is the number of the write, counted from 1, and the value is the code it fails with.
  fake.fail_write[1] = 28;
  const std::string head(120, 'h');
  output_text(out, head.data(), 120);
  // 120 bytes and 8 of the 20 spaces fill the buffer; its write fails and the other 12 spaces go
  // with it.
  output_number(out, 42, 22);  // 20 spaces, then "42"
  output_line_end(out);
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.code, 28U);
  // The fake records a failed write's bytes too; written() leaves them out.
  ASSERT_EQ(fake.writes.size(), 1U);
  EXPECT_EQ(fake.writes[0].bytes, head + std::string(8, ' '));
  output_text(out, "more", 4);
  EXPECT_EQ(std::string(out.buffer, out.used), "42\r\nmore");
}

TEST_F(Output, AFailureInATextPieceDropsItsRestToo) {
  fake.fail_write[1] = 5;
  const std::string text(300, 't');
  output_text(out, text.data(), 300);
  output_text(out, "next", 4);
  // 128 failed; the 172 bytes left of the piece are dropped, not written.
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{128}));
  EXPECT_EQ(std::string(out.buffer, out.used), "next");
}

TEST_F(Output, ALaterFailureReplacesTheCodeAndSuccessNeverClearsIt) {
  fake.type = DeviceType::character;
  fake.fail_write[1] = 28;
  fake.fail_write[3] = 32;
  // A character device gets one write a line here, so writes 1 and 3 are the lines "one" and
  // "three".
  line("one");
  EXPECT_EQ(out.code, 28U);
  line("two");
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.code, 28U);
  line("three");
  EXPECT_EQ(out.code, 32U);
  line("four");
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.code, 32U);
  EXPECT_EQ(fake.written(), "two\r\nfour\r\n");
}

TEST_F(Output, NoHandleRecords105AndRetriesAtEveryPiece) {
  fake.has_handle = false;
  output_text(out, "lost", 4);
  output_line_end(out);
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.code, 105U);
  // The text and the line end are two pieces, and each asks again because the stream never opened.
  EXPECT_EQ(fake.standard_output_calls, 2);
  EXPECT_TRUE(fake.writes.empty());
  fake.has_handle = true;
  fake.type = DeviceType::character;
  line("kept");
  EXPECT_EQ(fake.standard_output_calls, 3);
  EXPECT_EQ(fake.written(), "kept\r\n");
}

TEST_F(Output, UndeterminableDeviceTypeClosesTheHandle) {
  fake.type = DeviceType::unknown;
  fake.handle = 1;
  line("x");
  EXPECT_EQ(out.code, 105U);
  EXPECT_FALSE(out.open);
  // One close for each of the two pieces in line(): the handle is given up and asked for anew.
  EXPECT_EQ(fake.closed, (std::vector<platform::Handle>{1, 1}));
  EXPECT_TRUE(fake.writes.empty());
}

struct ReportCase {
  std::uint32_t code;
  std::uint32_t location;
  const char* report;
  std::uint32_t status;
};

// Lets GoogleTest show a failing case by its code instead of the struct's raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << "code " << c.code; }

class Report : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override { fake = FakePlatform{}; }
};

TEST_P(Report, ChecksEndWithTheReportAndTheLowByteOfTheCode) {
  const ReportCase& c = GetParam();
  OutputStream out = {};
  // The full buffer is write 1 and fails, "tail" then waits in the emptied buffer, and
  // output_check sends it as write 2 before the report as write 3.
  fake.fail_write[1] = c.code;
  const std::string full(128, 'f');
  output_text(out, full.data(), 128);
  output_text(out, "tail", 4);
  fake.handle = 9;  // the report goes where standard output is now
  EXPECT_TRUE(ends_process([&] { output_check(out, c.location); }));
  EXPECT_EQ(fake.status, c.status);
  ASSERT_EQ(fake.writes.size(), 3U);
  EXPECT_EQ(fake.writes[1].bytes, "tail");  // the buffer first
  EXPECT_EQ(fake.writes[2].handle, 9);
  EXPECT_EQ(fake.writes[2].bytes, std::string(c.report));
}

// The report pads the code to three places and the location to eight hex digits. 0x1E1 is 481, and
// its low byte 0xE1 is 225; 0x200 has a low byte of 0, so that failure ends with status 0.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Report,
    ::testing::Values(ReportCase{5, 1, "Runtime error   5 at 00000001\r\n", 5},
                      ReportCase{28, 3, "Runtime error  28 at 00000003\r\n", 28},
                      ReportCase{105, 0xABCDEF12, "Runtime error 105 at ABCDEF12\r\n", 105},
                      ReportCase{255, 0x10, "Runtime error 255 at 00000010\r\n", 255},
                      // Only the low 8 bits reach the status and the report.
                      ReportCase{0x1E1, 2, "Runtime error 225 at 00000002\r\n", 225},
                      ReportCase{0x200, 4, "Runtime error   0 at 00000004\r\n", 0}));

TEST_F(Output, ACheckWithoutFailureReturnsAndWritesNothing) {
  output_text(out, "x", 1);
  EXPECT_FALSE(ends_process([&] { output_check(out, 1); }));
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(Output, TheReportIgnoresItsOwnFailures) {
  fake.fail_write[1] = 28;
  fake.fail_write[2] = 28;
  fake.fail_write[3] = 28;
  const std::string full(128, 'f');
  output_text(out, full.data(), 128);
  output_text(out, "ab", 2);
  EXPECT_TRUE(ends_process([&] { output_check(out, 1); }));
  EXPECT_EQ(fake.status, 28U);
  // The failed buffer, the two waiting bytes, then the 31 bytes of the report, tried although both
  // writes before it failed.
  EXPECT_EQ(fake.write_sizes(), (std::vector<std::size_t>{128, 2, 31}));
}

TEST_F(Output, UnusableOutputStillTriesTheReport) {
  fake.has_handle = false;
  output_text(out, "x", 1);
  EXPECT_TRUE(ends_process([&] { output_check(out, 2); }));
  EXPECT_EQ(fake.status, 105U);
  EXPECT_TRUE(fake.writes.empty());  // no handle: nothing to write to

  fake = FakePlatform{};
  fake.type = DeviceType::unknown;
  OutputStream unknown = {};
  output_text(unknown, "x", 1);
  EXPECT_TRUE(ends_process([&] { output_check(unknown, 2); }));
  EXPECT_EQ(fake.status, 105U);
  // The piece was refused at the open, so the report is the one write; it goes out without the
  // device type being known.
  ASSERT_EQ(fake.writes.size(), 1U);
  EXPECT_EQ(fake.writes[0].bytes, "Runtime error 105 at 00000002\r\n");
}

TEST_F(Output, AFailedFinalWriteOutIsReported) {
  fake.fail_write[1] = 9;
  // Not a character device, so the line waits in the buffer until output_finish, whose location 4
  // then appears in the report.
  line("last");
  EXPECT_TRUE(ends_process([&] { output_finish(out, 4); }));
  EXPECT_EQ(fake.status, 9U);
  ASSERT_EQ(fake.writes.size(), 2U);
  EXPECT_EQ(fake.writes[0].bytes, "last\r\n");
  EXPECT_EQ(fake.writes[1].bytes, "Runtime error   9 at 00000004\r\n");
}

}  // namespace
