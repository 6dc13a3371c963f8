// cardmon-check: checks the setup a unit of cardmon needs before it runs
// cardmon, one line per finding with its fix; by hand, or as the units'
// first step (then, when the setup is sound, it becomes the unit's
// command). A device that is not there yet is waited for when asked; any
// other finding ends the check with status 78, which the units do not
// restart.
//
//   cardmon-check [--wait] [--instance NAME | FILE] [--instances DIR] [--units DIR]
//                 [-- COMMAND...]
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "check/conf_file.h"
#include "check/publishing.h"
#include "check/report.h"
#include "check/setup.h"
#include "daemon/exit_status.h"
#include "daemon/notify.h"
#include "driver/system.h"

namespace {

constexpr int status_sound = 0;
constexpr int status_findings = status_config;  // systemd shows it as CONFIG
constexpr int status_cannot_run = 127;

constexpr char usage[] =
    "usage: cardmon-check [--wait] [--instance NAME | FILE] [--instances DIR] [--units DIR] [-- "
    "COMMAND...]\n";

struct Options {
  bool wait;
  const char* instance;
  const char* file;
  const char* instances;
  const char* units;
  char** command;  // nullptr-terminated, or nullptr
};

bool parse_options(int argc, char** argv, Options* options) {
  *options = {};
  options->instances = "/etc/cardmon";
  options->units = "/etc/systemd/system";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) {
      if (i + 1 == argc) {
        return false;
      }
      options->command = argv + i + 1;
      break;
    }
    if (std::strcmp(a, "--wait") == 0) {
      options->wait = true;
    } else if (std::strcmp(a, "--instance") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options->instance = argv[++i];
    } else if (std::strcmp(a, "--instances") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options->instances = argv[++i];
    } else if (std::strcmp(a, "--units") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options->units = argv[++i];
    } else if (a[0] != '-' && options->file == nullptr) {
      options->file = a;
    } else {
      return false;
    }
  }
  // An instance's name is a file's name in the folder, never a path.
  if (options->instance != nullptr &&
      (std::strchr(options->instance, '/') != nullptr || options->instance[0] == '.')) {
    return false;
  }
  return options->instance == nullptr || options->file == nullptr;
}

void pause_ms(long ms) {
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool same_folder(const char* a, const char* b) {
  struct stat x = {};
  struct stat y = {};
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Reads a reader's settings file, saying what is wrong with it: the read's
// error (with fix, when given, after it) or a line systemd would skip.
// nullptr when it cannot be read; else the caller frees it.
ConfFile* load_conf(Report& report, const char* path, const char* fix) {
  auto* conf = static_cast<ConfFile*>(std::malloc(sizeof(ConfFile)));
  if (conf == nullptr) {
    report_finding(report, "no memory");
    return nullptr;
  }
  Reason why;
  if (!conf_read(path, conf, why)) {
    report_finding(report, "%s: %s%s", path, why.text, fix);
    std::free(conf);
    return nullptr;
  }
  if (conf->bad_line != 0) {
    report_finding(report, "%s, line %u: no NAME=value (systemd skips it): correct or remove it",
                   path, conf->bad_line);
  }
  return conf;
}

// The settings of a file given by hand, over the environment's, as the
// instance's unit has them.
bool take_file(Report& report, const Options& options, Setup& setup) {
  ConfFile* conf = load_conf(report, options.file, "");
  if (conf == nullptr) {
    return false;
  }
  for (std::uint32_t i = 0; i < conf->count; ++i) {
    setenv(conf->name[i], conf->value[i], 1);
  }
  std::free(conf);
  // This file's own name is left out of the comparison with the others.
  const char* slash = std::strrchr(options.file, '/');
  char folder[512];
  if (slash == nullptr) {
    format_text(folder, sizeof folder, ".");
  } else {
    format_text(folder, sizeof folder, "%.*s", static_cast<int>(slash - options.file + 1),
                options.file);
  }
  if (same_folder(folder, options.instances)) {
    setup.own_file = slash != nullptr ? slash + 1 : options.file;
  }
  return true;
}

// The unit reads the instance's file itself (a missing one it skips): the
// check says what is wrong with it.
void check_instance_file(Report& report, const char* path, const char* instance) {
  char fix[400];
  format_text(fix, sizeof fix,
              ": write the reader's settings there (sudo cp "
              "/usr/share/doc/cardmon/examples/reader.conf %s, then edit it) for cardmon@%s",
              path, instance);
  std::free(load_conf(report, path, fix));
}

// A device not there yet (an expander to be plugged in): waited for, and
// then given a moment for udev to give it its group.
void wait_for_device(const Setup& setup) {
  const char* path = setup.settings.device;
  report_note(
      "WEXOREADER_DEVICE=%s: not there yet: waiting for it (a GPIO expander to be "
      "plugged in?)",
      path);
  char status[400];
  format_text(status, sizeof status, "waiting for %s", path);
  notify_status(status);
  while (device_missing(setup)) {
    pause_ms(500);
  }
  for (int i = 0; i < 50 && device_refused(setup); ++i) {
    pause_ms(200);
  }
  report_note("WEXOREADER_DEVICE=%s: there now", path);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return write(STDOUT_FILENO, usage, sizeof usage - 1) == sizeof usage - 1 ? status_sound
                                                                             : status_usage;
  }
  if (!parse_options(argc, argv, &options)) {
    // The status says it if standard error cannot.
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, usage, sizeof usage - 1);
    return status_usage;
  }
  Report report = {};
  Setup setup = {};
  setup.device = -1;
  setup.instances = options.instances;
  setup.units = options.units;
  setup.bridge = "/usr/bin/socat";
  setup.consumer_required = options.instance != nullptr || options.command != nullptr;
  char where[600];
  if (options.instance != nullptr) {
    format_text(where, sizeof where, "%s/%s.conf", options.instances, options.instance);
  } else if (options.file != nullptr) {
    format_text(where, sizeof where, "%s", options.file);
  } else {
    format_text(where, sizeof where, "cardmon.service's settings (sudo systemctl edit cardmon)");
  }
  setup.where = where;
  char own_file[300];
  if (options.instance != nullptr) {
    format_text(own_file, sizeof own_file, "%s.conf", options.instance);
    setup.own_file = own_file;
  }

  if (options.file != nullptr && !take_file(report, options, setup)) {
    return status_findings;
  }
  if (options.instance != nullptr) {
    check_instance_file(report, where, options.instance);
  }
  check_settings(report, setup);
  check_programs(report, setup);
  check_publishing(report, setup);
  // A setting to correct is no reason to wait for the device.
  if (report.findings > 0) {
    return status_findings;
  }
  if (options.wait && device_missing(setup)) {
    wait_for_device(setup);
  }
  check_device(report, setup);
  check_instances(report, setup);
  release_device(setup);
  if (report.findings > 0) {
    return status_findings;
  }
  report_sound(setup);
  if (options.command == nullptr) {
    return status_sound;
  }
  char status[400];
  format_text(status, sizeof status, "reading %s", setup.settings.device);
  notify_status(status);
  execv(options.command[0], options.command);
  const auto code = static_cast<std::uint32_t>(errno);
  report_note("cannot run %s (error %u: %s)", options.command[0], code, sys::error_text(code));
  return status_cannot_run;
}
