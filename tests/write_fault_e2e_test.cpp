// The built cardmon with write(2) on standard output failing, short or
// stalling where a test says (tests/write_faults.cpp): the whole output and
// status show what the output stream did with each fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/process.h"

namespace {

struct FaultCase {
  const char* name;
  Sink sink;
  bool device;  // false: WEXOREADER_DEVICE unset, the open fails
  std::string source;
  std::string faults;  // WRITE_FAULTS
  int status;
  std::string expected;   // the whole output
  std::string write_log;  // WRITE_FAULTS_LOG, when given
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string repeat(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) {
    all += s;
  }
  return all;
}

const std::string l42 = "  1,   42\r\n";  // card_line(1, 42)
const std::string l5 = "  1,    5\r\n";   // card_line(1, 5)

std::vector<FaultCase> fault_cases() {
  const std::string f42 = frame_line(1, 42);
  const std::string f5 = frame_line(1, 5);
  const std::string communication = communication_failure_line;
  return {
      // Byte 128 is the second of line 12's four fill spaces: the failed
      // write-out takes the buffer and the last fill space with it; "5" and
      // the line end are new pieces and reach the output before the report.
      {"mid_piece_failure", Sink::file, true, repeat(f42, 11) + f5 + f42, "1:5", 5,
       "5\r\nRuntime error   5 at 00000001\r\n", ""},
      // The first write-out succeeds; the second (byte 256 is the "1" of
      // line 24) fails with ENOSPC; the rest of line 24 and the report follow.
      {"later_write_out_failure", Sink::file, true, repeat(f42, 23) + f5 + repeat(f42, 5), "2:28",
       28, (repeat(l42, 12)).substr(0, 128) + ",    5\r\nRuntime error  28 at 00000001\r\n",
       "1: 128 -> 128\n2: 128 -> errno 28\n3: 8 -> 8\n4: 31 -> 31\n"},
      // Everything is still in the buffer at the normal end.
      {"final_write_out_failure", Sink::file, true, repeat(f42, 3), "1:5", 5,
       "Runtime error   5 at 00000004\r\n", "1: 88 -> errno 5\n2: 31 -> 31\n"},
      // A character device: one write per line; the third fails and the
      // report follows straight after it.
      {"terminal_third_line", Sink::terminal, true, repeat(f42, 5), "3:5", 5,
       l42 + l42 + "Runtime error   5 at 00000001\r\n",
       "1: 11 -> 11\n2: 11 -> 11\n3: 11 -> errno 5\n4: 31 -> 31\n"},
      {"terminal_open_failure_line", Sink::terminal, false, "", "1:5", 5,
       "Runtime error   5 at 00000002\r\n", ""},
      {"terminal_communication_failure_line", Sink::terminal, true, "# no frames\n", "1:32", 32,
       "Runtime error  32 at 00000003\r\n", ""},
      // Short writes are completed: nothing is lost.
      {"short_writes_completed", Sink::file, true, repeat(f42, 30), "*:short=7", 0,
       repeat(l42, 30) + communication, ""},
      {"one_byte_then_rest", Sink::terminal, true, f42 + f5, "1:short=1,3:short=10", 0,
       l42 + l5 + communication, "1: 11 -> 1\n2: 10 -> 10\n3: 11 -> 10\n4: 1 -> 1\n5: 55 -> 55\n"},
      // An interrupted write is retried, not reported.
      {"interrupted_write_retried", Sink::file, true, repeat(f42, 12), "1:4,2:4", 0,
       repeat(l42, 12) + communication, ""},
      // Success without progress counts as a failed write (EIO), not a loop.
      {"no_progress_is_a_failure", Sink::file, true, repeat(f42, 3), "1:zero", 5,
       "Runtime error   5 at 00000004\r\n", "1: 88 -> 0\n2: 31 -> 31\n"},
      {"no_progress_after_part", Sink::terminal, true, f42, "1:short=4,2:zero", 5,
       "  1,Runtime error   5 at 00000001\r\n", "1: 11 -> 4\n2: 7 -> 0\n3: 31 -> 31\n"},
  };
}

class WriteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFaults, ShowInTheWholeOutputAndStatus) {
  const FaultCase& c = GetParam();
  TempDir dir;
  Launch launch;
  launch.program = cardmon_path();
  launch.sink = c.sink;
  launch.environment = {"LD_PRELOAD=" WRITE_FAULTS_LIBRARY, "WRITE_FAULTS=" + c.faults,
                        "WRITE_FAULTS_LOG=" + dir.file("writes")};
  if (c.device) {
    write_file(dir.file("cards.w26"), c.source);
    launch.environment.push_back("WEXOREADER_DEVICE=" + dir.file("cards.w26"));
  }
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(c.status)) << o.describe();
  EXPECT_EQ(o.out, c.expected);
  // The driver's line on standard error (whose writes are not faulted): why
  // open failed, or the source's end when the program got that far (its
  // last line, or the checks after it).
  const bool ended = c.expected.ends_with(communication_failure_line) ||
                     c.expected.ends_with("at 00000003\r\n") ||
                     c.expected.ends_with("at 00000004\r\n");
  EXPECT_EQ(o.err, !c.device ? driver_says_not_set() : ended ? driver_says_ended() : "");
  if (!c.write_log.empty()) {
    EXPECT_EQ(read_file(dir.file("writes")), c.write_log);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaults, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
