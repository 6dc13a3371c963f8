// Runs the built cardmon as a child process with standard output on a chosen
// kind of sink, and collects its whole output, error output and status.
#pragma once

#include <sys/types.h>
#include <ostream>
#include <string>
#include <vector>

enum class Sink {
  file,            // a regular file
  pipe,            // a pipe read to its end
  dev_full,        // writes fail with ENOSPC; a character device
  dev_null,        // a character device that takes everything
  read_only,       // a regular file opened read-only: writes fail with EBADF
  closed,          // descriptor 1 closed
  pipe_no_reader,  // the read end closed before the program starts
  terminal,        // a pseudo-terminal in raw mode, read to its end
};

const char* sink_name(Sink sink);
void PrintTo(Sink sink, std::ostream* os);

struct Outcome {
  int wait_status = 0;
  std::string out;  // what reached standard output
  std::string err;  // what reached standard error

  bool exited(int code) const;
  std::string describe() const;  // for failure messages
};

// A fresh directory under TMPDIR, removed by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // NAME=value; sanitizer settings pass through
  Sink sink = Sink::pipe;
  std::string sink_path;    // for file and read_only
  int out_fd = -1;          // when >= 0, used as standard output instead of sink
  int in_fd = -1;           // when >= 0, standard input; /dev/null otherwise
  std::string cwd;          // the working directory when not empty
  bool err_to_out = false;  // standard error shares standard output's description (2>&1)
};

pid_t start(const Launch& launch, const std::string& err_path);
Outcome finish(pid_t pid, const Launch& launch, int out_read_fd, const std::string& err_path);

// Start, collect, wait.
Outcome run(const Launch& given, const TempDir& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The program under test: the native build, or CARDMON_UNDER_TEST, started
// through CARDMON_LAUNCHER when that is set (valgrind, or wine for
// cardmon.exe, with CARDMON_WINE set).
std::string cardmon_path();
bool under_launcher();
bool under_wine();
bool under_sanitizer();  // this harness, and so the program, built with ASan
// A path as the program's driver must be given it: a Z: drive path
// under wine.
std::string reader_path(const std::string& path);

// The text source's frame lines and the card lines they become.
std::string frame_line(unsigned facility_code, unsigned card_number);
std::string card_line(unsigned facility_code, unsigned card_number);

struct Card {
  unsigned fc;
  unsigned cn;
};
// The card lines of cards, in order.
std::string card_lines(const std::vector<Card>& cards);

extern const char open_failure_line[];
extern const char communication_failure_line[];

// A line the driver tells on standard error: "wexoreader: " and the text,
// with the line end of the system the program runs on.
std::string driver_says(const std::string& text);
// Its two lines for a text source: the device not set, the end of the source.
std::string driver_says_not_set();
std::string driver_says_ended();
