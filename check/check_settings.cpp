/*
 * Checks the environment's settings: first the names, then the values, and last whether the trace
 * can be opened. A misspelt name is reported on its own, because the program would otherwise just
 * run without that setting. check_settings fills setup.settings and setup.settings_good; the
 * settings have to be read before the device path in them can be checked.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "check/setup.h"
#include "driver/system.h"

namespace {

// Works in two passes: the first collects pointers to the unknown entries, the second reports them
// in sorted order. The pointers lead into the environment itself, so it must not be changed in
// between.
void check_setting_names(Report& report, const Setup& setup) {
  // By name, so that the findings come in the same order whatever the
  // environment's (qemu-user hands it reversed).
  const char* unknown[64] = {};
  std::uint32_t count = 0;
  for (char** entry = environ; *entry != nullptr && count < 64; ++entry) {
    const char* likely = nullptr;
    // The second question is asked only when the first finds nothing, and the reporting loop
    // repeats that order to get the same suggestion.
    if (unknown_setting(*entry, SettingOwner::driver, false, &likely) ||
        unknown_setting(*entry, SettingOwner::units, false, &likely)) {
      unknown[count++] = *entry;
    }
  }
  // The elements are pointers, so the comparison receives pointers to pointers and has to go one
  // level down to reach the text.
  std::qsort(static_cast<void*>(unknown), count, sizeof unknown[0],
             [](const void* a, const void* b) {
               return std::strcmp(*static_cast<const char* const*>(a),
                                  *static_cast<const char* const*>(b));
             });
  for (std::uint32_t i = 0; i < count; ++i) {
    // Sorting kept only the entries, so the suggested name is worked out again here.
    const char* likely = nullptr;
    if (!unknown_setting(unknown[i], SettingOwner::driver, false, &likely)) {
      unknown_setting(unknown[i], SettingOwner::units, false, &likely);
    }
    // Only the part before the '=' is printed; the value does not appear in the finding.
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

// Words the finding by what the user sees: a missing value is to be set, a wrong one corrected. A
// value with blanks is quoted so that they show, except for WEXOREADER_LINES, where a blank may
// belong to a line's name.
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

}  // namespace

void check_settings(Report& report, Setup& setup) {
  check_setting_names(report, setup);
  const char* why = nullptr;
  setup.settings_good = read_settings(&setup.settings, &why);
  // When reading fails, nothing further is checked, so the trace is not tried with settings that
  // were only partly read.
  if (!setup.settings_good) {
    refused(report, setup, setup.settings.refused_setting, why);
    return;
  }
  if (setup.settings.lines_refused != nullptr) {
    refused(report, setup, setup.settings.refused_setting, setup.settings.lines_refused);
    // A refused list of lines makes the settings bad but does not end the check: the trace is
    // independent of it and is still tested.
    setup.settings_good = false;
  }
  const char* trace = setup.settings.trace;
  if (trace != nullptr) {
    sys::File file = -1;
    bool standard_error = false;
    std::uint32_t code = 0;
    // The trace is opened for real, which shows the system's own error. The file is closed again
    // below, but not standard error, which the process still needs.
    if (!sys::open_trace(trace, &file, &standard_error, &code)) {
      report_finding(report,
                     "WEXOREADER_TRACE=%s: cannot write it (error %u: %s): use "
                     "WEXOREADER_TRACE=- (the journal) in %s",
                     trace, code, sys::error_text(code), setup.where);
    } else if (!standard_error) {
      close(static_cast<int>(file));
    }
  }
}
