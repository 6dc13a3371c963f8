/*
 * Looks for other instances whose settings files name this reader's device or, on a GPIO chip, one
 * of its lines. check_instances gathers and sorts the file names; check_instance then reads each
 * file and narrows the question from the device down to the lines. The device's kind, identity,
 * open descriptor and found lines all come from Setup, so check_device must have filled it and
 * release_device must not have run yet.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "check/conf_file.h"
#include "check/setup.h"
#include "driver/system.h"

namespace {

// Reports the first shared line in this reader's order. With ours at 17 and 27 and theirs at 27
// and 22, nothing matches for k = 0; then k = 1 gives offset 27 and ours = 1. The outputs are
// written only when the result is true.
bool claims(const Setup& setup, const LineSettings& other, std::uint32_t* offset, int* ours) {
  GpioLineInfo theirs[2] = {};
  Reason ignored;
  // When both of their selectors resolve on this chip, offsets are compared, so a name and a
  // number for one line match. If the lookup fails, each selector is tested alone, and one good
  // selector still shows a conflict.
  const bool resolved = gpio_find_lines(setup.device, setup.chip, other, theirs, ignored);
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      const GpioLineInfo& line = setup.line[k];
      const bool same = resolved ? theirs[j].offset == line.offset
                                 : selects(other.line[j], line.offset, line.name,
                                           static_cast<std::uint32_t>(std::strlen(line.name)));
      if (same) {
        *offset = line.offset;
        *ours = k;
        return true;
      }
    }
  }
  return false;
}

// Compares identities, not spellings: stat follows symbolic links, so a link and its target count
// as one device.
bool same_device(const Setup& setup, const char* other) {
  struct stat status = {};
  // Without a status, for instance when the device is unplugged, only an identical path counts as
  // the same.
  if (stat(other, &status) != 0) {
    return std::strcmp(other, setup.settings.device) == 0;
  }
  if (S_ISCHR(status.st_mode)) {
    // The FIFO case is excluded because device_id then holds a file system's number, which must
    // not be compared with a device's.
    return setup.kind != DeviceKind::fifo && status.st_rdev == setup.device_id;
  }
  return setup.kind == DeviceKind::fifo && status.st_dev == setup.device_id &&
         status.st_ino == setup.inode;
}

void check_instance(Report& report, const Setup& setup, const char* name) {
  char path[300];
  format_text(path, sizeof path, "%s/%s", setup.instances, name);
  ConfFile conf;
  Reason why;
  // An unreadable file yields a note, not a finding: it shows no conflict, only that the
  // comparison was not made.
  if (!conf_read(path, &conf, why)) {
    report_note("%s: %s: not compared with this reader's lines", path, why.text);
    return;
  }
  const char* device = conf_value(conf, "WEXOREADER_DEVICE");
  if (device == nullptr || *device == '\0' || !same_device(setup, device)) {
    return;
  }
  // A terminal or a FIFO has no lines to share out, so naming the same device is already the
  // conflict.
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

}  // namespace

void check_instances(Report& report, const Setup& setup) {
  // Without a usable device, or on a chip whose lines were not found, there is nothing to compare;
  // those faults have their own findings.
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
    // The reader's own file is left out, or it would conflict with itself. A null own_file means
    // that no file is excluded.
    if (!conf_file_name(entry->d_name) ||
        (setup.own_file != nullptr && std::strcmp(entry->d_name, setup.own_file) == 0)) {
      continue;
    }
    if (count == 64) {
      report_note("%s: more than 64 files: the rest not compared", setup.instances);
      break;
    }
    // A row of 256 bytes holds the longest directory entry name on Linux, 255 bytes, with its
    // terminator.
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
