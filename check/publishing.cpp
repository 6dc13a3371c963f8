/*
 * Checks what a unit that publishes needs, adding a finding for what a person must mend.
 * check_publishing settles the reader's name first, from the environment or else the unit's
 * drop-ins, because the later steps depend on it: the settings are read with it, the default
 * password path is built from it and the other units are compared with it. A missing or invalid
 * name, or refused settings, end the check early. The process environment is shared state: it is
 * read throughout, and the settled name is written back to it.
 */
#include "check/publishing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "check/conf_file.h"
#include "daemon/credential.h"
#include "driver/system.h"
#include "settings/publish_settings.h"
#include "wire/reader_name.h"

namespace {

constexpr char publisher_name[] = "cardmon-publish";

// Compares the part after the last slash, so /usr/bin/cardmon-publish and a bare cardmon-publish
// both match. Null, an unset consumer, is no publisher.
bool is_publisher(const char* consumer) {
  if (consumer == nullptr) {
    return false;
  }
  const char* slash = std::strrchr(consumer, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : consumer, publisher_name) == 0;
}

// The reader a drop-in folder's files name (Environment=CARDMON_READER=…,
// %i standing for INSTANCE), into READER; false when none does.
bool drop_in_reader(const char* folder, const char* instance, char (&reader)[96]) {
  DIR* dir = opendir(folder);
  // A folder that cannot be opened, as when the unit has no drop-ins, counts as naming no reader
  // and adds no finding.
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    if (!conf_file_name(entry->d_name)) {
      continue;
    }
    char path[600];
    format_text(path, sizeof path, "%s/%s", folder, entry->d_name);
    ConfFile conf;
    Reason why;
    // A unit file's lines are NAME=value too: Environment=CARDMON_READER=x
    // reads as the name "Environment" and the value "CARDMON_READER=x".
    if (!conf_read(path, &conf, why)) {
      continue;
    }
    for (std::uint32_t i = 0; i < conf.count; ++i) {
      static constexpr char key[] = "CARDMON_READER=";
      const char* value = conf.value[i];
      if (std::strcmp(conf.name[i], "Environment") != 0 ||
          std::strncmp(value, key, sizeof key - 1) != 0) {
        continue;
      }
      // Steps over the 15 characters of the key: CARDMON_READER=door leaves door.
      value += sizeof key - 1;
      // Replaced only when the whole value is %i; gate-%i is kept as written, and so is %i when
      // there is no instance.
      if (std::strcmp(value, "%i") == 0 && instance != nullptr) {
        value = instance;
      }
      // The loop goes on after a match, so the last assignment in a file wins.
      format_text(reader, sizeof reader, "%s", value);
      found = true;
    }
  }
  closedir(dir);
  return found;
}

// This unit's instance name (cardmon@NAME), or nullptr for cardmon.service.
const char* instance_name(const Setup& setup, char (&name)[96]) {
  if (setup.own_file == nullptr) {
    return nullptr;
  }
  const std::size_t n = std::strlen(setup.own_file);
  // Takes off the five characters of .conf: door.conf has length 9, so four are printed, giving
  // door.
  format_text(name, sizeof name, "%.*s", static_cast<int>(n - 5), setup.own_file);
  return name;
}

// The reader this unit publishes as: its environment's (the unit's drop-in
// sets it), else the drop-in's own words. False when none names one.
bool own_reader(const Setup& setup, char (&reader)[96]) {
  const char* set = std::getenv("CARDMON_READER");
  // An empty variable counts as unset, and the drop-ins are asked instead.
  if (set != nullptr && *set != '\0') {
    format_text(reader, sizeof reader, "%s", set);
    return true;
  }
  char name[96];
  const char* instance = instance_name(setup, name);
  char folder[600];
  if (instance != nullptr) {
    format_text(folder, sizeof folder, "%s/cardmon@%s.service.d", setup.units, instance);
    // The instance's own folder goes first; the template's, shared by the instances, is asked when
    // it names no reader. Both calls pass the instance, so %i in the template still gives this
    // unit's name.
    if (drop_in_reader(folder, instance, reader)) {
      return true;
    }
    format_text(folder, sizeof folder, "%s/cardmon@.service.d", setup.units);
    return drop_in_reader(folder, instance, reader);
  }
  format_text(folder, sizeof folder, "%s/cardmon.service.d", setup.units);
  return drop_in_reader(folder, nullptr, reader);
}

// The password file: there, a file, and root's alone (systemd hands it to
// the unit; without it the unit cannot start, with "243/CREDENTIALS").
void check_password(Report& report, const char* reader) {
  char path[300];
  // As the publisher finds it (daemon/credential.h).
  const char* given = std::getenv("CARDMON_SITE_PASSWORD_FILE");
  // The result is given itself, path when the unit's credential exists, or null. The test below
  // compares pointers, not text, to tell the credential from the rest.
  const char* file = credential_file(given, "site-password", environment_get, path, sizeof path);
  if (file == path) {
    // In the unit: systemd has loaded it already.
    return;
  }
  // Non-null here means given was set; otherwise the default applies, for reader door
  // /etc/cardmon/door.password.
  if (file != nullptr) {
    format_text(path, sizeof path, "%s", given);
  } else {
    format_text(path, sizeof path, "/etc/cardmon/%s.password", reader);
  }
  struct stat status = {};
  // lstat does not follow a symbolic link, so a link here, even to a regular file, is reported
  // below as no plain file.
  if (lstat(path, &status) != 0) {
    const auto code = static_cast<std::uint32_t>(errno);
    report_finding(report,
                   "%s: the reader's password at the site: not there (error %u: %s): sudo install "
                   "-m 0600 /dev/stdin %s, then type it and Ctrl-D",
                   path, code, sys::error_text(code), path);
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    report_finding(report, "%s: the reader's password is no plain file: put it there as one", path);
    return;
  }
  // Root's alone; by hand as another user, that user's alone.
  if ((status.st_mode & 077) != 0 || (geteuid() == 0 && status.st_uid != 0)) {
    // Mode 0640 gets here, as 0640 & 077 is 040; 0600 leaves 0. The owner counts only when the
    // check runs as root.
    report_finding(report,
                   "%s: the reader's password may be read by others (mode %04o%s): sudo chown "
                   "root: %s && sudo chmod 0600 %s",
                   path, static_cast<unsigned>(status.st_mode & 07777),
                   status.st_uid != 0 ? ", not root's" : "", path, path);
  }
}

// The getter handed to read_publish_settings. Only a null value takes the fallback: a
// STATE_DIRECTORY set but empty is returned as it is.
const char* getenv_or_state(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr && std::strcmp(name, "STATE_DIRECTORY") == 0) {
    // By hand there is no unit: its StateDirectory= gives the folder.
    return "/var/lib/cardmon/reader";
  }
  return value;
}

// Another unit's file that publishes as READER too.
void check_other_units(Report& report, const Setup& setup, const char* reader) {
  DIR* folder = opendir(setup.instances);
  char names[64][256] = {};
  std::uint32_t count = 0;
  if (folder != nullptr) {
    for (dirent* entry = readdir(folder); entry != nullptr && count < 64; entry = readdir(folder)) {
      if (conf_file_name(entry->d_name) &&
          (setup.own_file == nullptr || std::strcmp(entry->d_name, setup.own_file) != 0)) {
        // Copied, because the next readdir may overwrite the entry.
        format_text(names[count++], sizeof names[0], "%s", entry->d_name);
      }
    }
    closedir(folder);
  }
  // Sorted, so that the findings come in the same order every time.
  std::qsort(names, count, sizeof names[0], [](const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  });
  for (std::uint32_t i = 0; i < count; ++i) {
    char path[600];
    format_text(path, sizeof path, "%s/%s", setup.instances, names[i]);
    ConfFile conf;
    Reason why;
    if (!conf_read(path, &conf, why) || !is_publisher(conf_value(conf, "CARDMON_CONSUMER"))) {
      continue;
    }
    char theirs[96];
    const char* named = conf_value(conf, "CARDMON_READER");
    // A file that names no reader is taken to publish under its own name: door.conf as door.
    if (named != nullptr && *named != '\0') {
      format_text(theirs, sizeof theirs, "%s", named);
    } else {
      format_text(theirs, sizeof theirs, "%.*s", static_cast<int>(std::strlen(names[i]) - 5),
                  names[i]);
    }
    if (std::strcmp(theirs, reader) == 0) {
      report_finding(report,
                     "%s publishes as reader %s too: one reader's cards are published by one unit "
                     "only (their seqs would collide at the site): give each its own reader name, "
                     "or remove one of the files",
                     path, reader);
    }
  }
  // cardmon.service, seen from an instance.
  if (setup.own_file != nullptr) {
    // Skipped when own_file is null, since this unit may then be cardmon.service itself and would
    // match its own drop-in.
    char folder_path[600];
    format_text(folder_path, sizeof folder_path, "%s/cardmon.service.d", setup.units);
    char theirs[96];
    // theirs is filled only when drop_in_reader returns true, so that call has to come before the
    // comparison.
    if (drop_in_reader(folder_path, nullptr, theirs) && std::strcmp(theirs, reader) == 0) {
      report_finding(report,
                     "cardmon.service publishes as reader %s too (%s): one reader's cards are "
                     "published by one unit only: give each its own reader name, or disable one",
                     reader, folder_path);
    }
  }
}

}  // namespace

// A named reader is enough, whatever the consumer; an empty CARDMON_READER does not count.
bool publishes() {
  const char* reader = std::getenv("CARDMON_READER");
  return is_publisher(std::getenv("CARDMON_CONSUMER")) || (reader != nullptr && *reader != '\0');
}

void check_publishing(Report& report, const Setup& setup) {
  if (!publishes()) {
    return;
  }
  char reader[96];
  if (!own_reader(setup, reader)) {
    // CARDMON_CONSUMER cannot be null here: with a non-empty CARDMON_READER own_reader succeeds,
    // so only the consumer's name can have let publishes() return true.
    report_finding(report,
                   "CARDMON_CONSUMER=%s needs the reader's name on the site (CARDMON_READER): the "
                   "drop-in publish.conf sets it (sudo mkdir -p %s/cardmon@NAME.service.d; sudo cp "
                   "/usr/share/doc/cardmon/examples/publish.conf %s/cardmon@NAME.service.d/)",
                   std::getenv("CARDMON_CONSUMER"), setup.units, setup.units);
    return;
  }
  if (!reader_name_valid(reader)) {
    report_finding(report,
                   "CARDMON_READER=%s: a reader's name is 1 to 64 letters, digits, '-', '_' or "
                   "'.': correct it in %s",
                   reader, setup.where);
    return;
  }
  // The publisher's own rules for its settings.
  setenv("CARDMON_READER", reader, 1);
  PublishSettings settings;
  char error[512];
  if (!read_publish_settings(getenv_or_state, settings, error)) {
    report_finding(report, "%s: correct it in %s", error, setup.where);
    return;
  }
  check_password(report, reader);
  check_other_units(report, setup, reader);
}
