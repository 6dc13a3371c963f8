// The driver must refuse every breach of the calling contract,
// loudly, so that a fault in the program shows instead of passing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reader/WexoReader.h"

namespace {

// nullptr unsets.
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

void open_with(const char* device) { set_variable("WEXOREADER_DEVICE", device); }

// Opens the driver on the card source and gives back its handle. If the setup fails, the abort
// prints no contract text, so a death test built on it misses its expected message and fails
// instead of passing by accident.
ReaderHandle opened() {
  open_with(CARDS_SOURCE);
  ReaderHandle handle = 0;
  if (WexoReaderOpen(&handle) == 0) {
    std::abort();
  }
  return handle;
}

TEST(DriverContract, BreachesAbortWithAClearMessage) {
  unsigned char frame[5];
  // Each death statement runs in a child process, so its open and its change to the environment
  // end with the child. The parent never opens the driver, and the cases below all start from an
  // unopened one.
  EXPECT_DEATH(
      {
        open_with(CARDS_SOURCE);
        ReaderHandle handle = 5;
        WexoReaderOpen(&handle);
      },
      "contract breach: WexoReaderOpen called with the handle variable not 0");
  EXPECT_DEATH(WexoReaderReceiveW26(0x5745584F, frame, 3),
               "contract breach: WexoReaderReceiveW26 called before a successful");
  // With the device variable unset, open returns false and its result is ignored on purpose; the
  // breach under test is the receive that follows.
  EXPECT_DEATH(
      {
        open_with(nullptr);
        ReaderHandle handle = 0;
        WexoReaderOpen(&handle);
        WexoReaderReceiveW26(handle, frame, 3);
      },
      "called after a false result");
  // Receives until the first 0 result, then calls once more; that extra call is the breach.
  EXPECT_DEATH(
      {
        const ReaderHandle handle = opened();
        while (WexoReaderReceiveW26(handle, frame, 3) != 0) {
        }
        WexoReaderReceiveW26(handle, frame, 3);
      },
      "called after a false result");
  EXPECT_DEATH(WexoReaderReceiveW26(opened() + 1, frame, 3), "a handle the library did not give");
  EXPECT_DEATH(WexoReaderReceiveW26(opened(), frame, 5), "a length other than 3");
  EXPECT_DEATH(WexoReaderOpen(nullptr), "WexoReaderOpen called with a null handle address");
  EXPECT_DEATH(WexoReaderReceiveW26(opened(), nullptr, 3),
               "WexoReaderReceiveW26 called with a null buffer");
  EXPECT_DEATH(
      {
        opened();
        ReaderHandle again = 0;
        WexoReaderOpen(&again);
      },
      "WexoReaderOpen called more than once");
}

// Bad settings are no breach: open only fails.
TEST(DriverContract, BadSettingsMakeOpenFail) {
  // The child exits with 0 only if open returned 0 and also left the handle at 0. An abort would
  // not count as an exit with code 0.
  EXPECT_EXIT(
      {
        set_variable("WEXOREADER_TRUE", "0");
        open_with(CARDS_SOURCE);
        ReaderHandle handle = 0;
        std::exit(WexoReaderOpen(&handle) == 0 && handle == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DriverContract, TheHandleIsNeitherZeroNorOne) {
  EXPECT_EXIT(
      {
        const ReaderHandle handle = opened();
        std::exit(handle > 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
