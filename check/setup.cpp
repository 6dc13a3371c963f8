/*
 * Checks what cardmon needs in order to run: its settings, the programs, the device and the other
 * instances' files, with a finding for what must be corrected. Setup carries the state between the
 * steps: check_settings fills in the settings, check_device opens the device they name and records
 * its descriptor, kind, identity and lines, and check_instances compares the other files with
 * these. So the steps run in that order, and device_missing and device_refused can be asked once
 * the settings are read. The descriptor stays open through check_instances, which queries the chip
 * with it, until release_device closes it.
 */
#include "check/setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "check/conf_file.h"
#include "driver/system.h"

// The whole environment is walked because a misspelt name cannot be asked for with getenv.
extern char** environ;

namespace {

// To be called right after the failing call, before formatting or another system call can change
// errno.
std::uint32_t last_error() { return static_cast<std::uint32_t>(errno); }

bool has_blank(const char* text) { return std::strpbrk(text, " \t") != nullptr; }

// Names in a list for a person: the first few, then how many more.
struct NameList {
  char text[320];
  std::uint32_t length;
  // Also decides the separator: the first name gets none, later ones ", ".
  std::uint32_t shown;
  std::uint32_t more;
};

// FORMAT must take the separator, the offset and the name, in that order, as "%s%u \"%s\"" does.
void list_add(NameList& list, const char* format, std::uint32_t offset, const char* name) {
  // The 40 bytes cover the separator, up to ten digits, the quotes and the terminator. With 270
  // bytes used, a 10-character name gives 320 and is only counted; with 269 it still goes in. A
  // shorter name may fit after a longer one was left out.
  if (list.length + 40 + std::strlen(name) >= sizeof list.text || list.shown == 12) {
    ++list.more;
    return;
  }
  list.length += format_text(list.text + list.length, sizeof list.text - list.length, format,
                             list.shown == 0 ? "" : ", ", offset, name);
  ++list.shown;
}

void check_setting_names(Report& report, const Setup& setup) {
  // By name, so that the findings come in the same order whatever the
  // environment's (qemu-user hands it reversed).
  const char* unknown[64];
  // The array holds pointers into the environment, not copies, so the environment must stay
  // unchanged until the findings are written.
  std::uint32_t count = 0;
  for (char** entry = environ; *entry != nullptr && count < 64; ++entry) {
    const char* likely = nullptr;
    if (unknown_setting(*entry, SettingOwner::driver, false, &likely) ||
        unknown_setting(*entry, SettingOwner::units, false, &likely)) {
      // Kept when the check for either owner, the driver or the units, calls the name unknown.
      unknown[count++] = *entry;
    }
  }
  std::qsort(unknown, count, sizeof unknown[0], [](const void* a, const void* b) {
    // The elements are pointers here, so the comparison gets pointers to pointers and must look
    // through them once.
    return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
  });
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* likely = nullptr;
    // The first pass kept only the entries, so the likely name is asked for again, the driver's
    // first as before.
    if (!unknown_setting(unknown[i], SettingOwner::driver, false, &likely)) {
      unknown_setting(unknown[i], SettingOwner::units, false, &likely);
    }
    // Prints up to the '=' only: the name is shown, never the value.
    const int length = static_cast<int>(std::strcspn(unknown[i], "="));
    if (likely != nullptr) {
      report_finding(report, "%.*s is no setting (%s?): correct its name in %s", length, unknown[i],
                     likely, setup.where);
    } else {
      report_finding(report, "%.*s is no setting: remove it from %s (the settings: man cardmon)",
                     length, unknown[i], setup.where);
    }
  }
}

// Words a refused setting by what the environment holds: nothing, a value with a blank, or another
// value. A value with a blank is put in quotes so that one at its end can be seen.
// WEXOREADER_LINES is left out of that, as a blank there can belong to a line's name.
void refused(Report& report, const Setup& setup, const char* setting, const char* why) {
  const char* value = std::getenv(setting);
  if (value == nullptr || *value == '\0') {
    report_finding(report, "%s: set it in %s", why, setup.where);
  } else if (has_blank(value) && std::strcmp(setting, "WEXOREADER_LINES") != 0) {
    report_finding(report, "%s=\"%s\": %s (no blanks): correct it in %s", setting, value, why,
                   setup.where);
  } else {
    report_finding(report, "%s=%s: %s: correct it in %s", setting, value, why, setup.where);
  }
}

// Where exec would find the program: as given when it has a '/', else the
// first in PATH.
bool find_program(const char* name, char* path, std::size_t size) {
  if (std::strchr(name, '/') != nullptr) {
    // True says only which path would be run; whether a program is there is left to program_fault.
    format_text(path, size, "%s", name);
    return true;
  }
  const char* search = std::getenv("PATH");
  if (search == nullptr) {
    search = "/usr/local/bin:/usr/bin:/bin";
  }
  while (*search != '\0') {
    const std::size_t n = std::strcspn(search, ":");
    format_text(path, size, "%.*s/%s", static_cast<int>(n), search, name);
    if (access(path, X_OK) == 0) {
      return true;
    }
    // Moves past the part and its ':' if there is one. For "/usr/bin:/bin" n is 8 and the step 9;
    // then n is 4 and the step 4, which ends the loop on the terminator.
    search += n + (search[n] == ':' ? 1 : 0);
  }
  return false;
}

// A program that exec will run: a file, executable, and for a script, its
// interpreter too. Empty text when it will; else what is wrong, and *fix
// when it is a change of mode.
void program_fault(const char* path, char* fault, std::size_t size, bool* mode_fix) {
  // Cleared first, because callers take an empty text as "it will run" and several paths below
  // return without writing one.
  fault[0] = '\0';
  *mode_fix = false;
  struct stat status = {};
  // stat follows symbolic links, so a linked program is judged by the file it leads to.
  if (stat(path, &status) != 0) {
    const std::uint32_t code = last_error();
    format_text(fault, size, "not there (error %u: %s)", code, sys::error_text(code));
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    format_text(fault, size, "not a program file");
    return;
  }
  if (access(path, X_OK) != 0) {
    const std::uint32_t code = last_error();
    format_text(fault, size, "not executable (error %u: %s)", code, sys::error_text(code));
    *mode_fix = true;
    return;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;  // executable yet unreadable: exec needs no more of a binary
  }
  char head[128] = {};
  // Reads one byte less than the zeroed buffer holds, so the text is always terminated.
  const ssize_t n = read(fd, head, sizeof head - 1);
  close(fd);
  if (n > 2 && head[0] == '#' && head[1] == '!') {
    char* interpreter = head + 2;
    while (*interpreter == ' ' || *interpreter == '\t') {
      ++interpreter;
    }
    // Cuts the line after the interpreter's path, as arguments may follow: "#! /bin/sh -e" leaves
    // "/bin/sh".
    interpreter[std::strcspn(interpreter, " \t\r\n")] = '\0';
    if (*interpreter != '\0' && access(interpreter, X_OK) != 0) {
      const std::uint32_t code = last_error();
      format_text(fault, size, "its interpreter %s cannot run (error %u: %s)", interpreter, code,
                  sys::error_text(code));
    }
  }
}

// A chip that has both lines by name, for a finding about the wrong chip.
bool chip_with_lines(const Setup& setup, char* path, std::size_t size) {
  DIR* dev = opendir("/dev");
  if (dev == nullptr) {
    return false;
  }
  bool found = false;
  // The loop ends at the first match, so PATH still holds that chip's name when true is returned.
  for (dirent* entry = readdir(dev); entry != nullptr && !found; entry = readdir(dev)) {
    if (std::strncmp(entry->d_name, "gpiochip", 8) != 0) {
      continue;
    }
    format_text(path, size, "/dev/%s", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A chip this user cannot open is passed over: the search only improves the advice of a
    // finding made anyway.
    if (fd < 0) {
      continue;
    }
    GpioChipInfo info = {};
    GpioLineInfo lines[2] = {};
    Reason ignored;
    // The configured chip, known by its name, is left out, since its lines were already searched
    // without success. Both lines must be on the one chip.
    found = gpio_is_chip(fd) && gpio_chip_info(fd, &info, ignored) &&
            std::strcmp(info.name, setup.chip.name) != 0 &&
            gpio_find_lines(fd, info, setup.settings.lines, lines, ignored);
    close(fd);
  }
  closedir(dev);
  return found;
}

void check_lines(Report& report, Setup& setup) {
  const LineSettings& lines = setup.settings.lines;
  Reason why;
  if (!gpio_chip_info(setup.device, &setup.chip, why)) {
    report_finding(report, "WEXOREADER_DEVICE=%s: %s", setup.settings.device, why.text);
    return;
  }
  if (!gpio_find_lines(setup.device, setup.chip, lines, setup.line, why)) {
    NameList names = {};
    // Collects the chip's named lines for the finding, so that the user can choose from what is
    // really there. Lines that cannot be read or have no name are left out.
    for (std::uint32_t i = 0; i < setup.chip.lines; ++i) {
      GpioLineInfo info = {};
      std::uint32_t code = 0;
      if (gpio_line_info(setup.device, i, &info, &code) && info.name[0] != '\0') {
        list_add(names, "%s%u \"%s\"", i, info.name);
      }
    }
    char fix[400];
    char other[64];
    // Another chip is suggested only when both lines are given by name: an offset such as 17
    // exists on many chips and would prove nothing.
    if (!lines.line[0].numbered && !lines.line[1].numbered &&
        chip_with_lines(setup, other, sizeof other)) {
      format_text(fix, sizeof fix, "%s has both: set WEXOREADER_DEVICE=%s in %s", other, other,
                  setup.where);
    } else if (names.shown == 0) {
      // Offsets start at 0, so a chip with 54 lines takes 0 to 53.
      format_text(fix, sizeof fix, "its lines have no names: give their offsets (0 to %u) in %s",
                  setup.chip.lines - 1, setup.where);
    } else {
      format_text(fix, sizeof fix, "its named lines: %s%s: name two of them in %s", names.text,
                  names.more > 0 ? ", ..." : "", setup.where);
    }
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
  // Set before the lines are tested for use: a line that is held is still known, so
  // check_instances can compare it and report both problems in one run.
  setup.lines_found = true;
  for (int k = 0; k < 2; ++k) {
    const GpioLineInfo& line = setup.line[k];
    if (!line.used) {
      continue;
    }
    // A used line without a holder's name is put down to the kernel; with one, the finding can say
    // what to stop.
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
  // For any other user the open in check_device has already shown whether access is given; root's
  // open succeeds whatever the mode.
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
  // Both group bits are needed: 0660 & 060 is 060 and passes, 0640 & 060 is 040 and does not.
  if (status.st_gid != gpio->gr_gid || (status.st_mode & 060) != 060) {
    const group* owner = getgrgid(status.st_gid);
    // The group may have no entry in the group database, in which case "?" is printed for its
    // name.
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
bool claims(const Setup& setup, const LineSettings& other, std::uint32_t* offset, int* ours) {
  GpioLineInfo theirs[2] = {};
  Reason ignored;
  // The other file's selectors are looked up on our chip. If both are found, offsets are compared;
  // if not, each selector is tried against our lines singly, so a file with one wrong line can
  // still be seen to claim the other.
  const bool resolved = gpio_find_lines(setup.device, setup.chip, other, theirs, ignored);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      const GpioLineInfo& line = setup.line[k];
      const bool same = resolved ? theirs[j].offset == line.offset
                                 : selects(other.line[j], line.offset, line.name,
                                           static_cast<std::uint32_t>(std::strlen(line.name)));
      // Each of our lines is compared with both of theirs, as their D0 may be our D1. Ours 17 and
      // 27 against theirs 27 and 22 gives offset 27 and ours 1.
      if (same) {
        *offset = line.offset;
        *ours = k;
        return true;
      }
    }
  }
  return false;
}

bool same_device(const Setup& setup, const char* other) {
  struct stat status = {};
  if (stat(other, &status) != 0) {
    // A device that cannot be looked at has no identity to compare, so the two paths are compared
    // as text.
    return std::strcmp(other, setup.settings.device) == 0;
  }
  if (S_ISCHR(status.st_mode)) {
    // Compares the device number, so two paths to one device match, a link under /dev included.
    // check_device stores st_rdev for character devices.
    return setup.kind != DeviceKind::fifo && status.st_rdev == setup.device_id;
  }
  // A FIFO is known by its file system and inode together: device_id holds st_dev in this case,
  // which other files there share.
  return setup.kind == DeviceKind::fifo && status.st_dev == setup.device_id &&
         status.st_ino == setup.inode;
}

void check_instance(Report& report, const Setup& setup, const char* name) {
  char path[300];
  format_text(path, sizeof path, "%s/%s", setup.instances, name);
  ConfFile conf;
  Reason why;
  if (!conf_read(path, &conf, why)) {
    // A note and not a finding: another reader's unreadable file does not keep this one from
    // working.
    report_note("%s: %s: not compared with this reader's lines", path, why.text);
    return;
  }
  const char* device = conf_value(conf, "WEXOREADER_DEVICE");
  if (device == nullptr || *device == '\0' || !same_device(setup, device)) {
    return;
  }
  // A terminal or FIFO serves one reader, so naming the same one is already a conflict. A GPIO
  // chip can serve several, so there the lines decide.
  if (setup.kind != DeviceKind::gpio_chip) {
    report_finding(report,
                   "%s names %s too: one reader is one instance: give each its own device, or "
                   "remove one of the files",
                   path, setup.settings.device);
    return;
  }
  LineSettings other = {};
  const char* ignored = nullptr;
  if (!parse_lines(conf_value(conf, "WEXOREADER_LINES"), &other, &ignored)) {
    return;  // that instance is refused for it itself
  }
  std::uint32_t offset = 0;
  int k = 0;
  if (claims(setup, other, &offset, &k)) {
    report_finding(report,
                   "%s claims line %u \"%s\" (D%d) of %s too: one reader is one instance: give "
                   "each instance its own lines, or remove one of the files",
                   path, offset, setup.line[k].name, k, setup.chip.name);
  }
}

// Asks for at least one character before ".conf", and for no leading dot: "a.conf" passes, ".conf"
// and ".a.conf" do not. The length is tested before n - 5 is used as an offset.
bool is_conf_name(const char* name) {
  const std::size_t n = std::strlen(name);
  return name[0] != '.' && n > 5 && std::strcmp(name + n - 5, ".conf") == 0;
}

}  // namespace

void check_settings(Report& report, Setup& setup) {
  // Comes before the settings are read, so that a misspelt name is reported even when the reading
  // then fails, perhaps for lack of that very setting.
  check_setting_names(report, setup);
  const char* why = nullptr;
  setup.settings_good = read_settings(&setup.settings, &why);
  if (!setup.settings_good) {
    refused(report, setup, setup.settings.refused_setting, why);
    return;
  }
  // Refused lines do not make read_settings fail; they are reported here, and the check goes on to
  // the trace.
  if (setup.settings.lines_refused != nullptr) {
    refused(report, setup, setup.settings.refused_setting, setup.settings.lines_refused);
    setup.settings_good = false;
  }
  const char* trace = setup.settings.trace;
  if (trace != nullptr) {
    sys::File file = -1;
    bool standard_error = false;
    std::uint32_t code = 0;
    // Tries the trace by really opening it, which also finds a missing folder or a lack of rights.
    if (!sys::open_trace(trace, &file, &standard_error, &code)) {
      report_finding(report,
                     "WEXOREADER_TRACE=%s: cannot write it (error %u: %s): use "
                     "WEXOREADER_TRACE=- (the journal) in %s",
                     trace, code, sys::error_text(code), setup.where);
    } else if (!standard_error) {
      // Only a file opened for this test is closed. Closing standard error would cut off the
      // findings still to come.
      close(static_cast<int>(file));
    }
  }
}

void check_programs(Report& report, const Setup& setup) {
  char fault[400];
  const char* consumer = std::getenv("CARDMON_CONSUMER");
  if (consumer == nullptr || *consumer == '\0') {
    // An unset consumer is a finding only for an instance or when a command follows; in a plain
    // check by hand it is accepted.
    if (setup.consumer_required) {
      report_finding(report,
                     "CARDMON_CONSUMER not set: name the program that takes the card lines in %s",
                     setup.where);
    }
  } else {
    char path[512];
    if (!find_program(consumer, path, sizeof path)) {
      report_finding(report,
                     "CARDMON_CONSUMER=%s: no such program in PATH: give its whole path in %s",
                     consumer, setup.where);
    } else {
      bool mode_fix = false;
      program_fault(path, fault, sizeof fault, &mode_fix);
      // A wrong mode gets a chmod as its fix; the other faults need the program installed or
      // another one named.
      if (mode_fix) {
        report_finding(report, "CARDMON_CONSUMER=%s: %s: sudo chmod 755 %s", consumer, fault, path);
      } else if (fault[0] != '\0') {
        report_finding(report,
                       "CARDMON_CONSUMER=%s: %s: install the program that takes the card lines "
                       "there, or name it in %s",
                       consumer, fault, setup.where);
      }
    }
  }
  bool mode_fix = false;
  // Tested whatever came of the consumer, so one run shows both problems. The fix is the same for
  // each fault, so mode_fix goes unused here.
  program_fault(setup.bridge, fault, sizeof fault, &mode_fix);
  if (fault[0] != '\0') {
    report_finding(report,
                   "%s: %s: the units copy cardmon's lines through it: sudo apt install socat",
                   setup.bridge, fault);
  }
}

// Only "no such file" and "a part of the path is no folder" count as missing. Any other error is
// left for check_device to report, as waiting for the device to appear would not cure it.
bool device_missing(const Setup& setup) {
  struct stat status = {};
  return stat(setup.settings.device, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Opens with the same flags as check_device, so the answer is the one it would get. Only a lack of
// rights counts: wait_for_device retries on it up to 50 times, 200 ms apart, about 10 seconds.
bool device_refused(const Setup& setup) {
  const int fd = open(setup.settings.device, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

void check_device(Report& report, Setup& setup) {
  const char* path = setup.settings.device;
  // Not blocking: a FIFO with no writer yet opens at once.
  int fd = -1;
  do {
    // O_NOCTTY keeps a terminal from becoming the check's controlling terminal. An open broken off
    // by a signal is tried again, as that says nothing about the device.
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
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
  // Stored before the kind is known, so release_device also closes a device that is refused below.
  setup.device = fd;
  struct stat status = {};
  // Asks the open descriptor and not the path, so kind and identity belong to what was opened even
  // if the path changes meanwhile.
  fstat(fd, &status);
  setup.inode = status.st_ino;
  if (S_ISCHR(status.st_mode)) {
    setup.device_id = status.st_rdev;
    // The chip test comes first among character devices; what is neither chip nor terminal is a
    // finding, and kind is not set for it.
    if (gpio_is_chip(fd)) {
      setup.kind = DeviceKind::gpio_chip;
      // Both run, so missing group rights and wrong lines show up together.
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
    setup.device_id = status.st_dev;
    setup.kind = DeviceKind::fifo;
  } else if (S_ISREG(status.st_mode)) {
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

void check_instances(Report& report, const Setup& setup) {
  // Without an accepted device, or with lines that were not found, there is nothing to compare the
  // other files with; the cause already has its finding.
  if (setup.kind == DeviceKind::none ||
      (setup.kind == DeviceKind::gpio_chip && !setup.lines_found)) {
    return;
  }
  DIR* folder = opendir(setup.instances);
  if (folder == nullptr) {
    return;  // no instances configured
  }
  // Sorted, so that the findings come in the same order every time.
  char names[64][256];
  std::uint32_t count = 0;
  for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    // This instance's own file is left out, since it would claim its own lines.
    if (!is_conf_name(entry->d_name) ||
        (setup.own_file != nullptr && std::strcmp(entry->d_name, setup.own_file) == 0)) {
      continue;
    }
    // Tested before the name is stored: 64 files fill the array, and the 65th brings the note and
    // ends the loop.
    if (count == 64) {
      report_note("%s: more than 64 files: the rest not compared", setup.instances);
      break;
    }
    format_text(names[count++], sizeof names[0], "%s", entry->d_name);
  }
  closedir(folder);
  std::qsort(names, count, sizeof names[0], [](const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  });
  for (std::uint32_t i = 0; i < count; ++i) {
    check_instance(report, setup, names[i]);
  }
}

void report_sound(const Setup& setup) {
  const char* consumer = std::getenv("CARDMON_CONSUMER");
  char consumer_text[300] = "";
  if (consumer != nullptr && *consumer != '\0') {
    format_text(consumer_text, sizeof consumer_text, "; consumer %s", consumer);
  }
  switch (setup.kind) {
    case DeviceKind::gpio_chip:
      // "both free" rests on check_lines, which makes a finding of a used line; main gets here
      // only when there are no findings.
      report_note("sound: %s \"%s\": D0 line %u \"%s\", D1 line %u \"%s\", both free, active %s%s",
                  setup.chip.name, setup.chip.label, setup.line[0].offset, setup.line[0].name,
                  setup.line[1].offset, setup.line[1].name,
                  setup.settings.lines.active_high ? "high" : "low", consumer_text);
      return;
    case DeviceKind::terminal:
      report_note("sound: %s, a terminal: text frame lines%s", setup.settings.device,
                  consumer_text);
      return;
    case DeviceKind::fifo:
      report_note("sound: %s, a FIFO: text frame lines or a capture%s", setup.settings.device,
                  consumer_text);
      return;
    case DeviceKind::none:
      return;
  }
}

// Sets the descriptor to -1 after closing it, so a second call does nothing. 0 is a valid
// descriptor, which is why main must set -1 before the checks begin. To be called after
// check_instances, which still queries the chip.
void release_device(Setup& setup) {
  if (setup.device >= 0) {
    close(setup.device);
    setup.device = -1;
  }
}
