// The built cardmon with the driver built here, end to end: whole
// outputs and statuses for each kind of standard output.
#include <gtest/gtest.h>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"

namespace {

using Clock = std::chrono::steady_clock;
// A guard against a hang, not a measurement: generous enough for a
// sanitized build on a loaded machine.
constexpr auto patience = std::chrono::seconds(30);

std::string source_of(const std::vector<Card>& frames) {
  std::string s;
  for (const Card& f : frames) {
    s += frame_line(f.fc, f.cn);
  }
  return s;
}

std::vector<Card> counting(unsigned n) {
  std::vector<Card> frames;
  frames.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    frames.push_back({i % 256, (i * 7919) % 65536});
  }
  return frames;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// What a source holds, or no source at all.
struct Source {
  bool set = true;
  std::string bytes;
};

Launch launch_for(const TempDir& dir, const Source& source, Sink sink) {
  Launch launch;
  launch.program = cardmon_path();
  launch.sink = sink;
  launch.environment.push_back("WEXOREADER_TRACE=" + reader_path(dir.file("trace")));
  if (source.set) {
    write_file(dir.file("cards.w26"), source.bytes);
    launch.environment.push_back("WEXOREADER_DEVICE=" + reader_path(dir.file("cards.w26")));
  }
  return launch;
}

// --- Whole outputs on a regular file and on a pipe -------------------------

struct OutputCase {
  const char* name;
  Source source;         // cppcheck-suppress unusedStructMember ; read through a binding
  std::string expected;  // cppcheck-suppress unusedStructMember
};

std::vector<OutputCase> output_cases() {
  const std::vector<Card> three_frames = {{1, 42}, {123, 12345}, {255, 65535}};
  return {
      {"reader_absent", {false, ""}, open_failure_line},
      // A file of nothing but a comment: open succeeds, there is no frame.
      {"first_receive_fails", {true, "# no frames yet\n"}, communication_failure_line},
      {"three_frames",
       {true, source_of(three_frames)},
       card_lines(three_frames) + communication_failure_line},
      {"same_card_twice",
       {true, source_of({{7, 4711}, {7, 4711}})},
       card_line(7, 4711) + card_line(7, 4711) + communication_failure_line},
      {"edge_values",
       {true, source_of({{0, 0}, {0, 256}, {0, 1}, {255, 65535}})},
       "  0,    0\r\n  0,  256\r\n  0,    1\r\n255,65535\r\n" +
           std::string(communication_failure_line)},
      {"twelve_frames_cross_a_buffer",
       {true, source_of(counting(12))},
       card_lines(counting(12)) + communication_failure_line},
      // Thousands of calls: a calling-convention mismatch would show.
      {"thousands_of_frames",
       {true, source_of(counting(3000))},
       card_lines(counting(3000)) + communication_failure_line},
      {"skipped_and_corrupted_lines",
       {true, "# a comment\n\n  \r\n" + frame_line(10, 20) + "1111\n" +
                  "10000000100000000001010101\n" +  // parity error
                  "00000000000000000000000001\r\n" + std::string(100000, '0') + "\n" +
                  "00111101100110000001110011"},  // last line without a line end
       card_line(10, 20) + card_line(0, 0) + card_line(123, 12345) + communication_failure_line},
  };
}

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class Outputs : public ::testing::TestWithParam<std::tuple<OutputCase, Sink>> {};

// What the driver tells on standard error for a text source, by how the
// run ended: why open failed, or the source's end.
std::string told_for(const std::string& out) {
  return out.ends_with(open_failure_line) ? driver_says_not_set() : driver_says_ended();
}

TEST_P(Outputs, AreExactAndEndWithStatusZero) {
  const auto& [c, sink] = GetParam();
  TempDir dir;
  const Outcome o = run(launch_for(dir, c.source, sink), dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, c.expected);
  EXPECT_EQ(o.err, told_for(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Sinks, Outputs,
                         ::testing::Combine(::testing::ValuesIn(output_cases()),
                                            ::testing::Values(Sink::file, Sink::pipe)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  sink_name(std::get<1>(info.param));
                         });

// --- Standard output that fails ---------------------------------------------

// What went wrong, and the code each system reports for it.
enum class Fault : std::uint8_t { disk_full, not_writable, no_reader, unusable };

int code_for(Fault fault) {
  if (!under_wine()) {
    switch (fault) {
      case Fault::disk_full:
        return 28;  // ENOSPC
      case Fault::not_writable:
        return 9;  // EBADF
      case Fault::no_reader:
        return 32;  // EPIPE
      case Fault::unusable:
        return 105;
    }
  }
  // Wine's codes, where Windows itself would differ: a read-only descriptor
  // gives ERROR_INVALID_HANDLE (6) where Windows gives ERROR_ACCESS_DENIED
  // (5), and a pipe without a reader ERROR_PIPE_NOT_CONNECTED (233) where
  // Windows gives ERROR_NO_DATA (232). The test accepts what the system
  // reports.
  switch (fault) {
    case Fault::disk_full:
      return 112;  // ERROR_DISK_FULL
    case Fault::not_writable:
      return 6;
    case Fault::no_reader:
      return 233;
    case Fault::unusable:
      return 105;
  }
  return -1;
}

struct FailureCase {
  const char* name;
  Sink sink;
  Source source;
  Fault fault;
  int receives;  // calls the trace must show: where the program stopped
  // What the driver tells on standard error: why open failed, the
  // source's end, or nothing (the program stopped before either).
  enum class Told : std::uint8_t { nothing, not_set, ended } told;
};

using Told = FailureCase::Told;

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EndWithTheSystemsCodeAtTheRightCheck) {
  const FailureCase& c = GetParam();
  if (under_wine() && c.sink == Sink::closed) {
    // Wine gives a closed descriptor a usable handle; the code 105 for no
    // standard output is shown by starting cardmon.exe without one.
    GTEST_SKIP() << "a closed descriptor cannot be expressed under wine";
  }
  TempDir dir;
  const Outcome o = run(launch_for(dir, c.source, c.sink), dir);
  EXPECT_TRUE(o.exited(code_for(c.fault))) << o.describe();
  EXPECT_EQ(o.out, "");  // the report cannot reach such an output either
  EXPECT_EQ(o.err, c.told == Told::not_set ? driver_says_not_set()
                   : c.told == Told::ended ? driver_says_ended()
                                           : "");
  EXPECT_EQ(count_of(read_file(dir.file("trace")), "receive("), c.receives);
}

const Source none = {false, ""};
const Source empty = {true, "# no frames yet\n"};  // opens, and has no frame
const Source one = {true, frame_line(1, 2)};
const Source three = {true, source_of(counting(3))};
const Source twelve = {true, source_of(counting(12))};

INSTANTIATE_TEST_SUITE_P(
    Sinks, Failures,
    ::testing::Values(
        // A character device: every line is written at its end.
        FailureCase{"full_open_failure", Sink::dev_full, none, Fault::disk_full, 0, Told::not_set},
        FailureCase{"full_communication_failure", Sink::dev_full, empty, Fault::disk_full, 1,
                    Told::ended},
        FailureCase{"full_first_card_line", Sink::dev_full, three, Fault::disk_full, 1,
                    Told::nothing},
        // Not a character device: the failure shows when 128 bytes are
        // written out, or at the final write-out.
        FailureCase{"read_only_open_failure", Sink::read_only, none, Fault::not_writable, 0,
                    Told::not_set},
        FailureCase{"read_only_final_write_out", Sink::read_only, one, Fault::not_writable, 2,
                    Told::ended},
        FailureCase{"read_only_twelfth_line", Sink::read_only, twelve, Fault::not_writable, 12,
                    Told::nothing},
        FailureCase{"no_reader_final_write_out", Sink::pipe_no_reader, one, Fault::no_reader, 2,
                    Told::ended},
        FailureCase{"no_reader_twelfth_line", Sink::pipe_no_reader, twelve, Fault::no_reader, 12,
                    Told::nothing},
        // Unusable from the first line on; the reader's own descriptors must
        // not take the free descriptor 1.
        FailureCase{"closed_open_failure", Sink::closed, none, Fault::unusable, 0, Told::not_set},
        FailureCase{"closed_communication_failure", Sink::closed, empty, Fault::unusable, 1,
                    Told::ended},
        FailureCase{"closed_first_card_line", Sink::closed, three, Fault::unusable, 1,
                    Told::nothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cardmon, CharacterDeviceThatTakesEverythingEndsNormally) {
  TempDir dir;
  const Outcome o = run(launch_for(dir, three, Sink::dev_null), dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.err, driver_says_ended());
}

// --- The driver -------------------------------------------------------

// A variable that looks like a setting and is none: named on standard
// error and in the trace, with the setting it most likely means, and the
// reading goes on as if it were not there.
struct MisspeltCase {
  const char* name;
  const char* variable;
  const char* told;  // after "wexoreader: "
};

void PrintTo(const MisspeltCase& c, std::ostream* out) { *out << c.name; }

class Misspelt : public ::testing::TestWithParam<MisspeltCase> {};

TEST_P(Misspelt, SettingsAreNamedAndTheReadingGoesOn) {
  const MisspeltCase& c = GetParam();
  TempDir dir;
  Launch launch = launch_for(dir, {true, source_of({{1, 2}})}, Sink::pipe);
  launch.environment.push_back(c.variable);
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(1, 2) + communication_failure_line);
  EXPECT_EQ(o.err, driver_says(c.told) + driver_says_ended());
  const std::string trace = read_file(dir.file("trace"));
  EXPECT_EQ(trace.substr(0, trace.find('\n') + 1), std::string("setting: ") + c.told + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, Misspelt,
    ::testing::Values(
        MisspeltCase{"one_letter_short", "WEXOREADER_LINE=GPIO17,GPIO27",
                     "WEXOREADER_LINE is no setting (WEXOREADER_LINES?): ignored"},
        MisspeltCase{"one_letter_more", "WEXOREADER_DEVICES=/dev/gpiochip0",
                     "WEXOREADER_DEVICES is no setting (WEXOREADER_DEVICE?): ignored"},
        MisspeltCase{"a_unit_left_out", "WEXOREADER_FRAME_GAP=30",
                     "WEXOREADER_FRAME_GAP is no setting (WEXOREADER_FRAME_GAP_MS?): ignored"},
        MisspeltCase{"nothing_near", "WEXOREADER_COLOUR=red",
                     "WEXOREADER_COLOUR is no setting: ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name in another case is another variable on Linux; on Windows, where
// names ignore case, it is the setting itself.
TEST(Cardmon, ASettingInLowerCaseIsNamedWhereCaseCounts) {
  TempDir dir;
  Launch launch = launch_for(dir, {true, source_of({{1, 2}})}, Sink::pipe);
  launch.environment.push_back("wexoreader_active=low");
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(1, 2) + communication_failure_line);
  EXPECT_EQ(o.err, (under_wine() ? std::string()
                                 : driver_says("wexoreader_active is no setting "
                                               "(WEXOREADER_ACTIVE?): ignored")) +
                       driver_says_ended());
}

// WEXOREADER_TRUE: decimal or 0x hexadecimal, non-zero, 32 bits; anything
// else makes open fail. value 0 marks a refused spelling.
struct TrueCase {
  const char* name;
  const char* text;
  std::uint32_t value;
};

void PrintTo(const TrueCase& c, std::ostream* out) { *out << c.name << " \"" << c.text << '"'; }

class TrueValues : public ::testing::TestWithParam<TrueCase> {};

TEST_P(TrueValues, AreReadAsTheReadmeSays) {
  const TrueCase& c = GetParam();
  TempDir dir;
  Launch launch = launch_for(dir, {true, source_of({{1, 2}, {3, 4}})}, Sink::pipe);
  launch.environment.push_back(std::string("WEXOREADER_TRUE=") + c.text);
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  if (c.value == 0) {
    // The setting and its value as given, and what it accepts.
    EXPECT_EQ(o.err, driver_says(std::string("cannot open the reader (WEXOREADER_TRUE=") + c.text +
                                 "): WEXOREADER_TRUE must be a non-zero 32-bit number"));
    EXPECT_EQ(o.out, open_failure_line);
    EXPECT_EQ(read_file(dir.file("trace")),
              "open(handle=0) -> 0: WEXOREADER_TRUE must be a non-zero 32-bit number\n");
    return;
  }
  EXPECT_EQ(o.err, driver_says_ended());
  EXPECT_EQ(o.out, card_line(1, 2) + card_line(3, 4) + communication_failure_line);
  const std::string v = std::to_string(c.value);
  EXPECT_EQ(read_file(dir.file("trace")),
            "source: text frame lines, " + reader_path(dir.file("cards.w26")) + " (a file)\n" +
                "open(handle=0) -> " + v + ", handle=0x5745584F\n" +
                "receive(handle=0x5745584F, length=3) -> " + v + ", frame=010002\n" +
                "receive(handle=0x5745584F, length=3) -> " + v + ", frame=030004\n" +
                "receive(handle=0x5745584F, length=3) -> 0: end of source\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, TrueValues,
    ::testing::Values(
        TrueCase{"empty_is_the_default", "", 1}, TrueCase{"decimal", "2", 2},
        TrueCase{"decimal_256", "256", 256}, TrueCase{"decimal_largest", "4294967295", 4294967295U},
        TrueCase{"leading_zeros", "007", 7}, TrueCase{"octal_looking", "010", 10},
        TrueCase{"not_octal_either", "08", 8}, TrueCase{"hex", "0x80000000", 0x80000000U},
        TrueCase{"hex_largest", "0xFFFFFFFF", 0xFFFFFFFFU},
        TrueCase{"hex_upper_prefix_mixed_digits", "0XfF", 255},
        TrueCase{"hex_leading_zeros", "0x0010", 16}, TrueCase{"zero", "0", 0},
        TrueCase{"zeros", "000", 0}, TrueCase{"hex_zero", "0x0", 0}, TrueCase{"plus_sign", "+7", 0},
        TrueCase{"minus_sign", "-1", 0}, TrueCase{"leading_blank", " 5", 0},
        TrueCase{"trailing_blank", "5 ", 0}, TrueCase{"too_large", "4294967296", 0},
        TrueCase{"far_too_large", "99999999999999999999999", 0},
        TrueCase{"hex_too_large", "0x100000000", 0}, TrueCase{"bare_hex_prefix", "0x", 0},
        TrueCase{"hex_without_prefix", "FF", 0}, TrueCase{"binary", "0b1", 0},
        TrueCase{"exponent", "1e3", 0}, TrueCase{"word", "true", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cardmon, CallsTheLibraryInTheContractsOrder) {
  TempDir dir;
  const Outcome o = run(launch_for(dir, {true, source_of({{1, 2}, {3, 4}})}, Sink::pipe), dir);
  ASSERT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(read_file(dir.file("trace")),
            "source: text frame lines, " + reader_path(dir.file("cards.w26")) + " (a file)\n" +
                "open(handle=0) -> 1, handle=0x5745584F\n"
                "receive(handle=0x5745584F, length=3) -> 1, frame=010002\n"
                "receive(handle=0x5745584F, length=3) -> 1, frame=030004\n"
                "receive(handle=0x5745584F, length=3) -> 0: end of source\n");
}

TEST(Cardmon, MakesNoReceiveAfterAFailedOpen) {
  TempDir dir;
  Launch launch = launch_for(dir, none, Sink::pipe);
  launch.environment.push_back("WEXOREADER_DEVICE=" + reader_path(dir.file("no-such-device")));
  const Outcome o = run(launch, dir);
  ASSERT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, open_failure_line);
  EXPECT_EQ(read_file(dir.file("trace")),
            under_wine() ? "open(handle=0) -> 0: cannot open the source (error 2: system error)\n"
                         : "open(handle=0) -> 0: cannot open the source (error 2: No such file or "
                           "directory)\n");
}

TEST(Cardmon, IgnoresItsArgumentsAndLeavesItsInputUnread) {
  TempDir dir;
  Launch launch = launch_for(dir, one, Sink::pipe);
  launch.arguments = {"--help", "-v", "/dev/null"};
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const std::string waiting = frame_line(9, 9);  // would be a card line if it were read
  ASSERT_EQ(write(in[1], waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
  close(in[1]);
  launch.in_fd = in[0];
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(1, 2) + communication_failure_line);
  char left[64];
  EXPECT_EQ(read(in[0], left, sizeof left), static_cast<ssize_t>(waiting.size()));
  close(in[0]);
}

TEST(Cardmon, DoesNotStartWithoutItsLibrary) {
  TempDir dir;
  const std::string alone = dir.file(std::filesystem::path(cardmon_path()).filename().string());
  std::filesystem::copy_file(cardmon_path(), alone);
  Launch launch = launch_for(dir, one, Sink::pipe);
  launch.program = alone;
  const Outcome o = run(launch, dir);
  EXPECT_FALSE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, "");
  if (!under_wine()) {  // wine's loader says it only with its debug output on
    EXPECT_NE(o.err.find("libwexoreader.so"), std::string::npos) << o.err;
  }
  EXPECT_EQ(read_file(dir.file("trace")), "");
}

// A copied cardmon started in a folder that holds a driver does not load
// it: no element of its run path is empty (the current directory).
TEST(Cardmon, NeverLoadsADriverFromTheCurrentDirectory) {
  if (under_wine()) {
    GTEST_SKIP() << "Windows looks in the current directory by design; the DLL goes beside the exe";
  }
  TempDir dir;
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::create_directory(dir.file("here"));
  const std::string copied = dir.file("elsewhere/cardmon");
  std::filesystem::copy_file(cardmon_path(), copied);
  const std::string driver =
      (std::filesystem::path(cardmon_path()).parent_path() / "libwexoreader.so").string();
  std::filesystem::copy_file(driver, dir.file("here/libwexoreader.so"));
  Launch launch = launch_for(dir, one, Sink::pipe);
  launch.program = copied;
  launch.cwd = dir.file("here");
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(127)) << o.describe();
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("libwexoreader.so: cannot open shared object file"), std::string::npos)
      << o.err;
}

// --- Live sources: a FIFO fed frame by frame ----------------------------------

// The feeding end is open before the program starts: wine's open of a FIFO
// does not wait for a writer, and a FIFO without one reads as ended. Opened
// read-write, it never blocks; the test itself never reads from it.
int open_fifo_feeder(const std::string& path) { return open(path.c_str(), O_RDWR | O_CLOEXEC); }

void feed(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Wine shows a Windows console on a terminal through its own console
// emulation, which hides and shows the cursor with escape sequences around
// the program's bytes; natively every byte counts.
std::string without_console_sequences(const std::string& bytes) {
  if (!under_wine()) {
    return bytes;
  }
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && (bytes[i] < '@' || bytes[i] > '~')) {
        ++i;
      }
      continue;
    }
    text += bytes[i];
  }
  return text;
}

// Reads until size bytes of the program's own have come, or the deadline.
std::string read_exactly(int fd, std::size_t size) {
  std::string got;
  const auto deadline = Clock::now() + patience;
  while (without_console_sequences(got).size() < size && Clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    char chunk[256];
    const std::size_t want = under_wine() ? 1 : size - got.size();
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, want));
    if (n <= 0) {
      break;
    }
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return without_console_sequences(got);
}

void wait_for_file_size(const std::string& path, off_t size) {
  const auto deadline = Clock::now() + patience;
  struct stat s = {};
  while ((stat(path.c_str(), &s) != 0 || s.st_size < size) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void wait_for_receives(const std::string& trace, int n) {
  const auto deadline = Clock::now() + patience;
  while (count_of(read_file(trace), "-> 1, frame=") < n && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class Live : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0); }
  std::string fifo() const { return dir.file("reader.fifo"); }
  Launch launch(Sink sink) {
    Launch l = launch_for(dir, none, sink);
    l.environment.push_back("WEXOREADER_DEVICE=" + reader_path(fifo()));
    l.sink_path = dir.file("stdout");
    return l;
  }
  // Starts the program on the FIFO; *writer feeds it.
  pid_t start_fed(const Launch& l, int* writer) {
    *writer = open_fifo_feeder(fifo());
    return start(l, dir.file("stderr"));
  }
  TempDir dir;
};

TEST_F(Live, ATerminalShowsEveryLineBeforeTheNextFrame) {
  termios raw = {};
  cfmakeraw(&raw);  // the bytes as written, without LF to CR LF translation
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  Launch l = launch(Sink::pipe);
  l.out_fd = slave;
  int writer = -1;
  const pid_t pid = start_fed(l, &writer);
  close(slave);
  ASSERT_GE(writer, 0);
  for (const Card& f : counting(20)) {
    feed(writer, frame_line(f.fc, f.cn));
    ASSERT_EQ(read_exactly(master, 11), card_line(f.fc, f.cn));
  }
  close(writer);
  EXPECT_EQ(read_exactly(master, 55), communication_failure_line);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(dir.file("stderr")), driver_says_ended());
}

// A text source that is a terminal or a serial port (a USB serial adapter
// behind a reader's controller): lines are read as they come, and the
// terminal's hangup ends the source.
TEST_F(Live, ATerminalAsTheSourceIsReadLineByLine) {
  if (under_wine()) {
    GTEST_SKIP() << "wine does not open a Unix pseudo-terminal as a Windows device";
  }
  termios raw = {};
  cfmakeraw(&raw);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  // Neither end may reach the program but through its path: it would hold
  // the terminal open past the hangup.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string device = ttyname(slave);
  Launch l = launch(Sink::file);
  for (std::string& setting : l.environment) {
    if (setting.rfind("WEXOREADER_DEVICE=", 0) == 0) {
      setting = "WEXOREADER_DEVICE=" + device;
    }
  }
  const pid_t pid = start(l, dir.file("stderr"));
  close(slave);
  const std::vector<Card> cards = counting(5);
  for (const Card& c : cards) {
    std::string line = frame_line(c.fc, c.cn);
    line.insert(line.size() - 1, "\r");  // CR LF, as a terminal sends
    feed(master, line);
  }
  wait_for_receives(dir.file("trace"), 5);
  close(master);  // the hangup: reads of the terminal fail from now on
  const Outcome o = finish(pid, l, -1, dir.file("stderr"));
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_lines(cards) + communication_failure_line);
  const std::string trace = read_file(dir.file("trace"));
  EXPECT_EQ(trace.substr(0, trace.find('\n') + 1),
            "source: text frame lines, " + device + " (a character device, not a GPIO chip)\n");
  EXPECT_EQ(count_of(trace, "receive("), 6);
}

TEST_F(Live, AFileGetsWholeBuffersOnly) {
  const std::string out = dir.file("stdout");
  const Launch l = launch(Sink::file);
  int writer = -1;
  const pid_t pid = start_fed(l, &writer);
  ASSERT_GE(writer, 0);
  const std::vector<Card> frames = counting(30);
  const std::string expected = card_lines(frames);
  // 12 lines are 132 bytes: the first 128 go out; the rest waits.
  for (int i = 0; i < 12; ++i) {
    feed(writer, frame_line(frames[i].fc, frames[i].cn));
  }
  wait_for_file_size(out, 128);
  wait_for_receives(dir.file("trace"), 12);
  EXPECT_EQ(read_file(out), expected.substr(0, 128));
  for (int i = 12; i < 24; ++i) {
    feed(writer, frame_line(frames[i].fc, frames[i].cn));
  }
  wait_for_file_size(out, 256);
  wait_for_receives(dir.file("trace"), 24);
  EXPECT_EQ(read_file(out), expected.substr(0, 256));
  for (int i = 24; i < 30; ++i) {
    feed(writer, frame_line(frames[i].fc, frames[i].cn));
  }
  close(writer);
  const Outcome o = finish(pid, l, -1, dir.file("stderr"));
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, expected + communication_failure_line);
}

TEST_F(Live, AnInterruptEndsItAtOnceWithTheSystemsStatus) {
  if (under_wine()) {
    GTEST_SKIP() << "a signal to wine is not a console interrupt";
  }
  Launch l = launch(Sink::file);
  int writer = -1;
  const pid_t pid = start_fed(l, &writer);
  ASSERT_GE(writer, 0);
  feed(writer, frame_line(1, 2));
  wait_for_receives(dir.file("trace"), 1);
  kill(pid, SIGINT);
  const Outcome o = finish(pid, l, -1, dir.file("stderr"));
  close(writer);
  EXPECT_TRUE(WIFSIGNALED(o.wait_status) && WTERMSIG(o.wait_status) == SIGINT) << o.describe();
  EXPECT_EQ(o.out, "");  // the buffered line is not written
}

}  // namespace
