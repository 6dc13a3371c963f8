/*
 * Opens the configured device, decides whether it is a GPIO chip, a terminal or a FIFO, and
 * reports what would keep the units from using it, with a remedy for most findings. check_device
 * records the descriptor, kind and identity in Setup; for a chip it goes on to the group's rights
 * and then to the two lines. The comparison with other instances relies on those fields, so it has
 * to run after check_device and before release_device closes the descriptor. device_missing and
 * device_refused need none of this state beyond the path: they probe it afresh at each call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "check/setup.h"
#include "driver/system.h"

namespace {

// Names in a list for a person: the first few, then how many more.
struct NameList {
  // A zeroed list is a valid empty one: text is then an empty string, and shown decides whether a
  // separator is needed.
  char text[320];
  std::uint32_t length;
  std::uint32_t shown;
  std::uint32_t more;
};

// The format takes the separator, the offset and the name, in that order. A name that does not fit
// is only counted in more, and a shorter one after it can still be added.
void list_add(NameList& list, const char* format, std::uint32_t offset, const char* name) {
  // The 40 bytes leave room for what surrounds the name: a separator of 2, an offset of up to 10
  // digits, a blank and two quotes make 15. The text is therefore never cut in the middle of a
  // name.
  if (list.length + 40 + std::strlen(name) >= sizeof list.text || list.shown == 12) {
    ++list.more;
    return;
  }
  list.length += format_text(list.text + list.length, sizeof list.text - list.length, format,
                             list.shown == 0 ? "" : ", ", offset, name);
  ++list.shown;
}

// Tries each gpiochip entry in /dev until one other than the configured chip has both wanted
// lines. path doubles as scratch space, so it means something only when the result is true.
bool chip_with_lines(const Setup& setup, char* path, std::size_t size) {
  DIR* dev = opendir("/dev");
  if (dev == nullptr) {
    return false;
  }
  bool found = false;
  // found is tested before the body runs again, so path still names the chip that matched.
  for (dirent* entry = readdir(dev); entry != nullptr && !found; entry = readdir(dev)) {
    if (std::strncmp(entry->d_name, "gpiochip", 8) != 0) {
      continue;
    }
    format_text(path, size, "/dev/%s", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A chip that this user cannot open is passed over, since the search only serves to improve a
    // hint.
    if (fd < 0) {
      continue;
    }
    GpioChipInfo info = {};
    GpioLineInfo lines[2] = {};
    Reason ignored;
    // The order matters: info has to be filled before its name is compared and before the lines
    // are looked up with it. The configured chip is left out by its name, because its lookup has
    // already failed.
    found = gpio_is_chip(fd) && gpio_chip_info(fd, &info, ignored) &&
            std::strcmp(info.name, setup.chip.name) != 0 &&
            gpio_find_lines(fd, info, setup.settings.lines, lines, ignored);
    close(fd);
  }
  closedir(dev);
  return found;
}

// Needs setup.device open on a GPIO chip. Fills setup.chip and setup.line, and makes one finding
// when the lookup fails, or one for each line that is already in use.
void check_lines(Report& report, Setup& setup) {
  const LineSettings& lines = setup.settings.lines;
  Reason why;
  if (!gpio_chip_info(setup.device, &setup.chip, why)) {
    report_finding(report, "WEXOREADER_DEVICE=%s: %s", setup.settings.device, why.text);
    return;
  }
  if (!gpio_find_lines(setup.device, setup.chip, lines, setup.line, why)) {
    // The lookup failed, so the chip's named lines are gathered for the hint. Lines without a
    // name, or whose query fails, are left out.
    NameList names = {};
    for (std::uint32_t i = 0; i < setup.chip.lines; ++i) {
      GpioLineInfo info = {};
      std::uint32_t code = 0;
      if (gpio_line_info(setup.device, i, &info, &code) && info.name[0] != '\0') {
        list_add(names, "%s%u \"%s\"", i, info.name);
      }
    }
    char fix[400];
    char other[64];
    // Other chips are searched only when both lines were given by name. An offset such as 17 may
    // exist on many chips and would not show that another chip is the right one.
    if (!lines.line[0].numbered && !lines.line[1].numbered &&
        chip_with_lines(setup, other, sizeof other)) {
      format_text(fix, sizeof fix, "%s has both: set WEXOREADER_DEVICE=%s in %s", other, other,
                  setup.where);
    } else if (names.shown == 0) {
      // Offsets start at 0, so a chip with 54 lines is shown as 0 to 53.
      format_text(fix, sizeof fix, "its lines have no names: give their offsets (0 to %u) in %s",
                  setup.chip.lines - 1, setup.where);
    } else {
      format_text(fix, sizeof fix, "its named lines: %s%s: name two of them in %s", names.text,
                  names.more > 0 ? ", ..." : "", setup.where);
    }
    // The finding quotes the variable as the user wrote it, not the parsed selectors; unset or
    // empty, it shows the default pair instead.
    const char* value = std::getenv("WEXOREADER_LINES");
    char given[200];
    if (value != nullptr && *value != '\0') {
      format_text(given, sizeof given, "WEXOREADER_LINES=%s", value);
    } else {
      format_text(given, sizeof given, "WEXOREADER_LINES not set (D0,D1)");
    }
    report_finding(report, "%s: %s: %s%s", given, why.text, fix,
                   value != nullptr && has_blank(value)
                       ? " (a blank belongs to the name: write the list without blanks)"
                       : "");
    return;
  }
  // Set before the lines are checked for a holder: a line in use is still a line found, and
  // check_instances can then say whether another instance claims it.
  setup.lines_found = true;
  // k is also the number printed after the D, so the first configured line is reported as D0 and
  // the second as D1.
  for (int k = 0; k < 2; ++k) {
    const GpioLineInfo& line = setup.line[k];
    if (!line.used) {
      continue;
    }
    if (line.holder[0] == '\0') {
      report_finding(report,
                     "line %u \"%s\" (D%d) of %s is held by the kernel (a driver or an overlay "
                     "uses it): free it, or wire the reader to other lines",
                     line.offset, line.name, k, setup.chip.name);
    } else {
      report_finding(report,
                     "line %u \"%s\" (D%d) of %s is held by \"%s\": stop that first, or wire "
                     "this reader to other lines",
                     line.offset, line.name, k, setup.chip.name, line.holder);
    }
  }
}

// Run by root, the check opens any chip; the units' user opens those of
// group gpio that the group may read and write.
void check_chip_group(Report& report, const Setup& setup, const struct stat& status) {
  // Another user needs no such test: when the rights are lacking, the open in check_device fails
  // and makes the finding.
  if (geteuid() != 0) {
    return;
  }
  const group* gpio = getgrnam("gpio");
  if (gpio == nullptr) {
    report_finding(report,
                   "there is no group gpio, whose members the units run as: sudo addgroup --system "
                   "gpio (see the unit's head: systemctl cat cardmon)");
    return;
  }
  // Both group bits are needed: mode 0660 leaves 060 and passes, while 0640 leaves 040 and is
  // reported.
  if (status.st_gid != gpio->gr_gid || (status.st_mode & 060) != 060) {
    // This call may reuse the storage that gpio points to, so gpio must not be read after it. A
    // group id without an entry gives null and is printed as "?".
    const group* owner = getgrgid(status.st_gid);
    report_finding(report,
                   "WEXOREADER_DEVICE=%s: group %s, mode %03o: the units' user (group gpio) "
                   "cannot open it: install the udev rule "
                   "/usr/share/doc/cardmon/examples/60-gpiochip.rules (see the unit's head: "
                   "systemctl cat cardmon)",
                   setup.settings.device, owner != nullptr ? owner->gr_name : "?",
                   static_cast<unsigned>(status.st_mode & 0777));
  }
}

// For the same device: does the other's selector name one of our lines?

}  // namespace

bool device_missing(const Setup& setup) {
  struct stat status = {};
  // ENOTDIR counts as missing too: a part of the path that should be a folder is something else.
  // Other errors, such as a folder that may not be searched, do not.
  return stat(setup.settings.device, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// True only when the system denies the right to open the device. A device that is absent or fails
// in another way gives false, as does one that opens, which is closed again at once.
bool device_refused(const Setup& setup) {
  const int fd = open(setup.settings.device, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

// When the open fails, setup.device and setup.kind stay as they came, and check_instances skips a
// reader whose kind is none.
void check_device(Report& report, Setup& setup) {
  const char* path = setup.settings.device;
  // Not blocking: a FIFO with no writer yet opens at once.
  int fd = -1;
  // A signal can interrupt the open; that says nothing about the device, so the open is repeated.
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The error is taken once, before another call can change it, and serves both the choice of
    // message and its text.
    const std::uint32_t code = last_error();
    if (code == ENOENT || code == ENOTDIR) {
      report_finding(report,
                     "WEXOREADER_DEVICE=%s: not there (error %u: %s): name the reader's GPIO "
                     "chip (ls /dev/gpiochip*) in %s, or plug in the one it names",
                     path, code, sys::error_text(code), setup.where);
    } else if (code == EACCES || code == EPERM) {
      report_finding(report,
                     "WEXOREADER_DEVICE=%s: cannot open it (error %u: %s): the units' user may "
                     "open the chips of group gpio: install the udev rule "
                     "/usr/share/doc/cardmon/examples/60-gpiochip.rules (see the unit's head: "
                     "systemctl cat cardmon)",
                     path, code, sys::error_text(code));
    } else {
      report_finding(report, "WEXOREADER_DEVICE=%s: cannot open it (error %u: %s)", path, code,
                     sys::error_text(code));
    }
    return;
  }
  // From here setup owns the descriptor. It stays open on every path below, even after a finding,
  // until release_device.
  setup.device = fd;
  struct stat status = {};
  fstat(fd, &status);
  setup.inode = status.st_ino;
  if (S_ISCHR(status.st_mode)) {
    // For a character device st_rdev identifies the device itself, so two paths to the same chip
    // compare equal.
    setup.device_id = status.st_rdev;
    if (gpio_is_chip(fd)) {
      setup.kind = DeviceKind::gpio_chip;
      check_chip_group(report, setup, status);
      check_lines(report, setup);
    } else if (isatty(fd) != 0) {
      setup.kind = DeviceKind::terminal;
    } else {
      report_finding(report,
                     "WEXOREADER_DEVICE=%s: a device that is neither a GPIO chip nor a terminal: "
                     "name the reader's GPIO chip (ls /dev/gpiochip*) in %s",
                     path, setup.where);
    }
  } else if (S_ISFIFO(status.st_mode)) {
    // A FIFO has no device number of its own. Its file system together with the inode stored above
    // identifies it.
    setup.device_id = status.st_dev;
    setup.kind = DeviceKind::fifo;
  } else if (S_ISREG(status.st_mode)) {
    // A plain file leaves setup.kind untouched, as does the last branch: neither is a source that
    // a unit can use.
    report_finding(report,
                   "WEXOREADER_DEVICE=%s: a file: a unit would read it again at every restart, "
                   "each card again (replay a capture with cardmon by hand): name a GPIO chip, a "
                   "terminal or a FIFO in %s",
                   path, setup.where);
  } else {
    report_finding(report,
                   "WEXOREADER_DEVICE=%s: not a file, FIFO or device: name the reader's GPIO chip "
                   "(ls /dev/gpiochip*) in %s",
                   path, setup.where);
  }
}

// Setting the field to -1 makes a second call harmless, and a call after a failed open as well,
// provided the field started at -1.
void release_device(Setup& setup) {
  if (setup.device >= 0) {
    close(setup.device);
    setup.device = -1;
  }
}
