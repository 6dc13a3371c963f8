// cardmon-check end to end: for each setup, its whole standard error and
// its status; the settings files it reads; waiting for a device, the
// status line it gives the service manager, and the command it becomes.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check/conf_file.h"
#include "tests/process.h"

namespace {

// Replaces each occurrence of mark from left to right. The search goes on behind the inserted
// text, so a by that contains mark is not expanded again. mark must not be empty: an empty one
// matches everywhere and the loop would not end.
std::string replaced(std::string text, const std::string& mark, const std::string& by) {
  // With text "{dir}/a {dir}" and by "/t", the first hit at 0 gives "/t/a {dir}"; the search
  // resumes at 2, finds the second mark at 5 and ends with "/t/a /t".
  for (std::size_t p = text.find(mark); p != std::string::npos;
       p = text.find(mark, p + by.size())) {
    text.replace(p, mark.size(), by);
  }
  return text;
}

// "{dir}" in a case's texts stands for its temporary folder.
std::string at(const std::string& text, const TempDir& dir) {
  return replaced(text, "{dir}", dir.path);
}

// Compared byte for byte with what the program prints, so a change of its wording there has to be
// made here too.
constexpr char unit_settings[] = "cardmon.service's settings (sudo systemctl edit cardmon)";

// One whole line of the program's standard error. Cases that expect several findings join these
// with +, which pins their order as well as their text.
std::string says(const std::string& line) { return "cardmon-check: " + line + "\n"; }

// One setup and what the check must answer to it. The texts keep their marks until the test runs,
// since the temporary folder's path is not known when the table is built.
struct CheckCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  std::vector<std::string> environment;  // NAME=value, "{dir}" the folder
  std::vector<std::string> arguments;
  // Not looked at when status is 64: the test then expects the usage text instead.
  std::string err;  // "{dir}" the folder, "{unit}" where the unit's settings are
  // In the table, 0 goes with a sound setup, 78 with at least one finding, and 64 with a command
  // line that is refused.
  int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it, it would fall back to dumping the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The folder of each case: a FIFO (a source a unit may read), a file, a
// consumer that runs, one that may not, one whose interpreter is missing.
void furnish(const TempDir& dir) {
  // No test opens the other end of this FIFO, so a check that opened it for reading in blocking
  // mode would hang here.
  mkfifo(dir.file("reader").c_str(), 0600);
  // A regular file: refused as a unit's device in device_a_file, and used in other instances'
  // files as a device that differs from the FIFO.
  write_file(dir.file("capture.vcd"), "$timescale 1us $end\n");
  write_file(dir.file("on-card"), "#!/bin/sh\nexec cat\n");
  chmod(dir.file("on-card").c_str(), 0755);
  // Gets no chmod to make it executable, unlike its neighbours: consumer_not_executable expects
  // error 13 for it.
  write_file(dir.file("plain"), "#!/bin/sh\n");
  // Executable, but its "#!" line names a program that does not exist. Running such a script fails
  // with error 2, the same number as for a missing script, so the case expects the interpreter to
  // be named in the finding.
  write_file(dir.file("python"), "#!/nowhere/python3\n");
  chmod(dir.file("python").c_str(), 0755);
  // Besides holding the instances' files, this folder serves as the wrong kind of thing in the
  // cases where a device, a consumer or a password file turns out to be a folder.
  mkdir(dir.file("instances").c_str(), 0755);
  mkdir(dir.file("units").c_str(), 0755);
  // The same bytes as on-card, so only its file name can tell the check that this consumer is the
  // publisher, with the reader's name and password file that it needs.
  write_file(dir.file("cardmon-publish"), "#!/bin/sh\nexec cat\n");
  chmod(dir.file("cardmon-publish").c_str(), 0755);
  write_file(dir.file("password"), "secret\n");
  // Modes are set by chmod, not left to the file's creation, so the umask of whoever runs the
  // tests cannot change them.
  chmod(dir.file("password").c_str(), 0600);
  write_file(dir.file("password-open"), "secret\n");
  // Readable by group and others; publisher_password_open expects this very mode, 0644, in its
  // text.
  chmod(dir.file("password-open").c_str(), 0644);
}

// "{unit}": where cardmon.service's settings are written.
std::string expand(const std::string& text) { return replaced(text, "{unit}", unit_settings); }

// Naming {dir}/reader as the device gives no finding of its own, so such a case's err holds just
// what the case is about. Some cases are meant in pairs: sound_fifo has no consumer and is sound,
// while a_unit_needs_a_consumer has the same environment plus a command after "--" and is refused.
// findings_before_the_device_is_waited_for has both a missing device and a wrong setting under
// --wait: the setting alone is reported, and the check ends without waiting.
const CheckCase check_cases[] = {
    {"nothing_set", {}, {}, says("WEXOREADER_DEVICE not set: set it in {unit}"), 78},
    {"sound_fifo",
     {"WEXOREADER_DEVICE={dir}/reader"},
     {},
     says("sound: {dir}/reader, a FIFO: text frame lines or a capture"),
     0},
    // In the order of their names, whatever the environment's.
    {"misspelt_names",
     {"WEXOREADER_DEVICE={dir}/reader", "wexoreader_device=x", "WEXOREADER_LINE=GPIO17,GPIO27",
      "CARDMON_READR=door1", "WEXOREADER_WHATEVER_ELSE=1", "CARDMON_JOURNAL_CRADS=500",
      "CARDMON_WHATEVER_ELSE=1"},
     {},
     says("CARDMON_JOURNAL_CRADS is no setting (CARDMON_JOURNAL_CARDS?): correct its name in "
          "{unit}") +
         says("CARDMON_READR is no setting (CARDMON_READER?): correct its name in {unit}") +
         says("CARDMON_WHATEVER_ELSE is no setting: remove it from {unit} (the settings: man "
              "cardmon)") +
         says("WEXOREADER_LINE is no setting (WEXOREADER_LINES?): correct its name in {unit}") +
         says("WEXOREADER_WHATEVER_ELSE is no setting: remove it from {unit} (the settings: man "
              "cardmon)") +
         says("wexoreader_device is no setting (WEXOREADER_DEVICE?): correct its name in {unit}"),
     78},
    {"gap_with_a_unit",
     {"WEXOREADER_DEVICE={dir}/reader", "WEXOREADER_FRAME_GAP_MS=25ms"},
     {},
     says("WEXOREADER_FRAME_GAP_MS=25ms: WEXOREADER_FRAME_GAP_MS must be a whole number of "
          "milliseconds from 1 to 1000: correct it in {unit}"),
     78},
    {"active_in_capitals",
     {"WEXOREADER_DEVICE={dir}/reader", "WEXOREADER_ACTIVE=Low"},
     {},
     says("WEXOREADER_ACTIVE=Low: WEXOREADER_ACTIVE must be low or high: correct it in {unit}"),
     78},
    {"true_value_with_a_blank",
     {"WEXOREADER_DEVICE={dir}/reader", "WEXOREADER_TRUE= 1"},
     {},
     says("WEXOREADER_TRUE=\" 1\": WEXOREADER_TRUE must be a non-zero 32-bit number (no "
          "blanks): correct it in {unit}"),
     78},
    {"three_lines",
     {"WEXOREADER_DEVICE={dir}/reader", "WEXOREADER_LINES=1,2,3"},
     {},
     says("WEXOREADER_LINES=1,2,3: WEXOREADER_LINES must be two lines, D0 first, separated by a "
          "comma: correct it in {unit}"),
     78},
    {"trace_unwritable",
     {"WEXOREADER_DEVICE={dir}/reader", "WEXOREADER_TRACE={dir}/no/trace"},
     {},
     says("WEXOREADER_TRACE={dir}/no/trace: cannot write it (error 2: No such file or directory): "
          "use WEXOREADER_TRACE=- (the journal) in {unit}"),
     78},
    {"device_missing",
     {"WEXOREADER_DEVICE={dir}/gpiochip9"},
     {},
     says("WEXOREADER_DEVICE={dir}/gpiochip9: not there (error 2: No such file or directory): name "
          "the reader's GPIO chip (ls /dev/gpiochip*) in {unit}, or plug in the one it names"),
     78},
    {"device_a_file",
     {"WEXOREADER_DEVICE={dir}/capture.vcd"},
     {},
     says("WEXOREADER_DEVICE={dir}/capture.vcd: a file: a unit would read it again at every "
          "restart, each card again (replay a capture with cardmon by hand): name a GPIO chip, "
          "a terminal or a FIFO in {unit}"),
     78},
    {"device_neither_chip_nor_terminal",
     {"WEXOREADER_DEVICE=/dev/null"},
     {},
     says("WEXOREADER_DEVICE=/dev/null: a device that is neither a GPIO chip nor a terminal: "
          "name the reader's GPIO chip (ls /dev/gpiochip*) in {unit}"),
     78},
    {"device_a_folder",
     {"WEXOREADER_DEVICE={dir}/instances"},
     {},
     says("WEXOREADER_DEVICE={dir}/instances: not a file, FIFO or device: name the reader's GPIO "
          "chip (ls /dev/gpiochip*) in {unit}"),
     78},
    {"consumer_runs",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/on-card"},
     {},
     says("sound: {dir}/reader, a FIFO: text frame lines or a capture; consumer {dir}/on-card"),
     0},
    {"consumer_missing",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/none"},
     {},
     says(
         "CARDMON_CONSUMER={dir}/none: not there (error 2: No such file or directory): install the "
         "program that takes the card lines there, or name it in {unit}"),
     78},
    {"consumer_not_executable",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/plain"},
     {},
     says("CARDMON_CONSUMER={dir}/plain: not executable (error 13: Permission denied): sudo chmod "
          "755 "
          "{dir}/plain"),
     78},
    {"consumer_interpreter_missing",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/python"},
     {},
     says("CARDMON_CONSUMER={dir}/python: its interpreter /nowhere/python3 cannot run (error 2: No "
          "such file or directory): install the program that takes the card lines there, or "
          "name it in {unit}"),
     78},
    {"consumer_a_folder",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/instances"},
     {},
     says(
         "CARDMON_CONSUMER={dir}/instances: not a program file: install the program that takes the "
         "card lines there, or name it in {unit}"),
     78},
    {"consumer_not_in_path",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER=no-such-consumer", "PATH={dir}"},
     {},
     says("CARDMON_CONSUMER=no-such-consumer: no such program in PATH: give its whole path in "
          "{unit}"),
     78},
    {"a_unit_needs_a_consumer",
     {"WEXOREADER_DEVICE={dir}/reader"},
     {"--", "/bin/true"},
     says("CARDMON_CONSUMER not set: name the program that takes the card lines in {unit}"),
     78},
    {"findings_before_the_device_is_waited_for",
     {"WEXOREADER_DEVICE={dir}/gpiochip9", "WEXOREADER_ACTIVE=up"},
     {"--wait"},
     says("WEXOREADER_ACTIVE=up: WEXOREADER_ACTIVE must be low or high: correct it in {unit}"),
     78},
    {"instance_without_its_file",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/on-card"},
     {"--instance", "door", "--instances", "{dir}/instances"},
     says("{dir}/instances/door.conf: cannot read it (error 2: No such file or directory): write "
          "the reader's settings there (sudo cp /usr/share/doc/cardmon/examples/reader.conf "
          "{dir}/instances/door.conf, then edit it) for cardmon@door"),
     78},
    {"command_line_wrong", {}, {"--instance", "../x"}, "", 64},
    // The publisher as the consumer: its reader's name, its settings, its
    // password file.
    {"publisher_sound",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish",
      "CARDMON_READER=door1", "CARDMON_SITE_PASSWORD_FILE={dir}/password"},
     {"--units", "{dir}/units"},
     says("sound: {dir}/reader, a FIFO: text frame lines or a capture; consumer "
          "{dir}/cardmon-publish"),
     0},
    {"publisher_without_its_drop_in",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish"},
     {"--units", "{dir}/units"},
     says("CARDMON_CONSUMER={dir}/cardmon-publish needs the reader's name on the site "
          "(CARDMON_READER): the drop-in publish.conf sets it (sudo mkdir -p "
          "{dir}/units/cardmon@NAME.service.d; sudo cp "
          "/usr/share/doc/cardmon/examples/publish.conf {dir}/units/cardmon@NAME.service.d/)"),
     78},
    {"publisher_reader_name",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish",
      "CARDMON_READER=door/2"},
     {"--units", "{dir}/units"},
     says("CARDMON_READER=door/2: a reader's name is 1 to 64 letters, digits, '-', '_' or '.': "
          "correct it in {unit}"),
     78},
    {"publisher_settings",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish",
      "CARDMON_READER=door1", "CARDMON_JOURNAL_CARDS=0"},
     {"--units", "{dir}/units"},
     says("CARDMON_JOURNAL_CARDS=0: the cards the journal keeps at most, 1 to 10000000: correct "
          "it in {unit}"),
     78},
    {"publisher_password_missing",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish",
      "CARDMON_READER=door1", "CARDMON_SITE_PASSWORD_FILE={dir}/none"},
     {"--units", "{dir}/units"},
     says("{dir}/none: the reader's password at the site: not there (error 2: No such file or "
          "directory): sudo install -m 0600 /dev/stdin {dir}/none, then type it and Ctrl-D"),
     78},
    {"publisher_password_open",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish",
      "CARDMON_READER=door1", "CARDMON_SITE_PASSWORD_FILE={dir}/password-open"},
     {"--units", "{dir}/units"},
     says("{dir}/password-open: the reader's password may be read by others (mode 0644): sudo "
          "chown root: {dir}/password-open && sudo chmod 0600 {dir}/password-open"),
     78},
    {"publisher_password_a_folder",
     {"WEXOREADER_DEVICE={dir}/reader", "CARDMON_CONSUMER={dir}/cardmon-publish",
      "CARDMON_READER=door1", "CARDMON_SITE_PASSWORD_FILE={dir}/instances"},
     {"--units", "{dir}/units"},
     says("{dir}/instances: the reader's password is no plain file: put it there as one"),
     78},
};

// Holds no state: each run builds its own folder and launch, so cases do not depend on one another
// or on their order.
class Check : public testing::TestWithParam<CheckCase> {};

std::string check_path() { return CARDMON_CHECK; }

// Builds a fresh folder, puts its path into the case's arguments and environment, runs the program
// to its end and compares both output streams and the status with the table.
TEST_P(Check, SaysEachFindingWithItsFixAndEndsWithItsStatus) {
  const CheckCase& c = GetParam();
  TempDir dir;
  furnish(dir);
  Launch launch;
  launch.program = check_path();
  for (const std::string& a : c.arguments) {
    launch.arguments.push_back(at(a, dir));
  }
  for (const std::string& e : c.environment) {
    launch.environment.push_back(at(e, dir));
  }
  const Outcome outcome = run(launch, dir);
  // "set it in {unit}" in the table becomes "set it in cardmon.service's settings (sudo systemctl
  // edit cardmon)". The two replacements do not touch each other's marks, so their order does not
  // matter.
  std::string want = expand(at(c.err, dir));
  // A refused command line is answered with the usage on standard error; the --help test expects
  // the same text on standard output with status 0.
  if (c.status == 64) {
    want =
        "usage: cardmon-check [--wait] [--instance NAME | FILE] [--instances DIR] [--units DIR] "
        "[-- COMMAND...]\n";
  }
  // Compares the whole text, so an additional finding fails the case just as a missing one does.
  EXPECT_EQ(outcome.err, want) << outcome.describe();
  EXPECT_TRUE(outcome.exited(c.status)) << outcome.describe();
  // Standard output stays empty even for a sound setup, whose "sound:" line goes to standard
  // error; this leaves standard output to the command the check becomes.
  EXPECT_EQ(outcome.out, "") << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P(Setups, Check, testing::ValuesIn(check_cases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// A reader's file by hand: its settings over the environment's, as the
// instance's unit has them; a line systemd would skip is a finding; the
// other instances' files are compared, this one left out.
TEST(CheckFiles, AreReadAsTheUnitReadsThemAndComparedWithTheOtherInstances) {
  TempDir dir;
  furnish(dir);
  const std::string door = dir.file("instances/door.conf");
  // One file with several forms of the syntax: a comment, blanks before a name and around "=", a
  // double-quoted value with blanks behind it, and a single-quoted one. All must be read for the
  // setup to be sound.
  write_file(
      door,
      at("# the door\nCARDMON_CONSUMER={dir}/on-card\n  WEXOREADER_DEVICE = \"{dir}/reader\"  \n"
         "WEXOREADER_ACTIVE='high'\n",
         dir));
  Launch launch;
  launch.program = check_path();
  // door.conf lies in the very folder it is compared with. Were it not left out, it would be
  // reported as a second user of its own device.
  launch.arguments = {door, "--instances", dir.file("instances")};
  // Nothing exists at this path, so if the environment won over the file, the check would report a
  // missing device instead of a sound setup.
  launch.environment = {at("WEXOREADER_DEVICE={dir}/elsewhere", dir)};
  // Captures by reference, so each call runs with launch and the files as they are at that moment;
  // the steps below change them between calls and build on one another.
  const auto says_then = [&](const std::string& err, int status) {
    const Outcome outcome = run(launch, dir);
    EXPECT_EQ(outcome.err, at(err, dir)) << outcome.describe();
    EXPECT_TRUE(outcome.exited(status)) << outcome.describe();
  };
  says_then(
      says("sound: {dir}/reader, a FIFO: text frame lines or a capture; consumer {dir}/on-card"),
      0);

  // Another instance's file on the same FIFO; one that is no settings file
  // (a backup) and one on another device count for nothing; one that
  // cannot be read is said, and not compared.
  write_file(dir.file("instances/gate.conf"), at("WEXOREADER_DEVICE={dir}/reader\n", dir));
  // Names the same FIFO as door.conf, yet no finding is expected for it: its name does not end in
  // ".conf".
  write_file(dir.file("instances/gate.conf.orig"), at("WEXOREADER_DEVICE={dir}/reader\n", dir));
  write_file(dir.file("instances/yard.conf"), at("WEXOREADER_DEVICE={dir}/capture.vcd\n", dir));
  // A folder cannot be read as a file even by root, so the read error also comes when the tests
  // run as root, where a file without read permission would still open.
  mkdir(dir.file("instances/odd.conf").c_str(), 0755);
  says_then(says("{dir}/instances/gate.conf names {dir}/reader too: one reader is one instance: "
                 "give each its own device, or remove one of the files") +
                says("{dir}/instances/odd.conf: cannot read it (error 21: Is a directory): not "
                     "compared with this reader's lines"),
            78);

  // odd.conf stays in place, but the next expectation does not mention it: a bad line in the
  // reader's own file ends the check before the other files are compared.
  std::remove(dir.file("instances/gate.conf").c_str());
  write_file(door, at("WEXOREADER_DEVICE={dir}/reader\nthis is no setting\n", dir));
  says_then(says("{dir}/instances/door.conf, line 2: no NAME=value (systemd skips it): correct "
                 "or remove it"),
            78);

  // Drops --instances as well. A file given by its path gets the plain read error, without the
  // advice on copying an example that instance_without_its_file expects.
  launch.arguments = {dir.file("instances/none.conf")};
  says_then(says("{dir}/instances/none.conf: cannot read it (error 2: No such file or directory)"),
            78);
}

// Two units that would publish as one reader (their seqs would collide at
// the site): refused from either side, as two on one line are; the
// reader's name by hand from the instances' drop-in.
TEST(CheckFiles, RefuseTwoUnitsPublishingAsOneReader) {
  TempDir dir;
  furnish(dir);
  const std::string door = dir.file("instances/door.conf");
  // Leaves CARDMON_READER out on purpose: the name has to come from the drop-in written below.
  write_file(door, at("CARDMON_CONSUMER={dir}/cardmon-publish\nWEXOREADER_DEVICE={dir}/reader\n"
                      "CARDMON_SITE_PASSWORD_FILE={dir}/password\n",
                      dir));
  // The folder name with nothing after "@" is systemd's drop-in folder for the template, so it
  // holds for every instance.
  mkdir(dir.file("units/cardmon@.service.d").c_str(), 0755);
  // systemd replaces %i by the instance's name. For door.conf that is "door", the reader name the
  // findings below expect.
  write_file(dir.file("units/cardmon@.service.d/publish.conf"),
             "[Service]\nEnvironment=CARDMON_READER=%i\nStateDirectory=cardmon/%i\n");
  Launch launch;
  launch.program = check_path();
  launch.arguments = {door, "--instances", dir.file("instances"), "--units", dir.file("units")};
  const auto says_then = [&](const std::string& err, int status) {
    const Outcome outcome = run(launch, dir);
    EXPECT_EQ(outcome.err, at(err, dir)) << outcome.describe();
    EXPECT_TRUE(outcome.exited(status)) << outcome.describe();
  };
  const std::string sound = says(
      "sound: {dir}/reader, a FIFO: text frame lines or a capture; consumer "
      "{dir}/cardmon-publish");
  // Shows that this setup is sound by itself, so the findings that follow come from what each step
  // adds.
  says_then(sound, 0);
  // Another instance, on another device, that names the same reader.
  write_file(dir.file("instances/gate.conf"),
             at("CARDMON_CONSUMER=/usr/bin/cardmon-publish\nCARDMON_READER=door\n"
                "WEXOREADER_DEVICE={dir}/capture.vcd\n",
                dir));
  says_then(says("{dir}/instances/gate.conf publishes as reader door too: one reader's cards are "
                 "published by one unit only (their seqs would collide at the site): give each "
                 "its own reader name, or remove one of the files"),
            78);
  // cardmon.service set up for it too: seen from the instance, and from
  // cardmon.service itself.
  std::remove(dir.file("instances/gate.conf").c_str());
  // With gate.conf gone, the only other unit that claims the name is cardmon.service, through its
  // own drop-in folder.
  mkdir(dir.file("units/cardmon.service.d").c_str(), 0755);
  write_file(dir.file("units/cardmon.service.d/publish.conf"),
             "[Service]\nEnvironment=CARDMON_READER=door\n");
  says_then(
      says("cardmon.service publishes as reader door too ({dir}/units/cardmon.service.d): one "
           "reader's cards are published by one unit only: give each its own reader name, "
           "or disable one"),
      78);
  // Without a file argument the environment stands for cardmon.service's settings. It holds no
  // CARDMON_READER, so the expected "reader door" can only come from the drop-in in
  // units/cardmon.service.d.
  launch.arguments = {"--instances", dir.file("instances"), "--units", dir.file("units")};
  launch.environment = {at("WEXOREADER_DEVICE={dir}/reader", dir),
                        at("CARDMON_CONSUMER={dir}/cardmon-publish", dir),
                        at("CARDMON_SITE_PASSWORD_FILE={dir}/password", dir)};
  says_then(says("{dir}/instances/door.conf publishes as reader door too: one reader's cards are "
                 "published by one unit only (their seqs would collide at the site): give each "
                 "its own reader name, or remove one of the files"),
            78);
}

// Its usage on standard output when asked; a sound setup whose command
// cannot run; a terminal, a source a unit may read.
TEST(CheckRuns, AskedForUsageWithACommandThatIsNotThereAndOnATerminal) {
  TempDir dir;
  furnish(dir);
  Launch launch;
  launch.program = check_path();
  // Asked for with no settings at all: the usage must come before any check of the setup, or "not
  // set" would be reported.
  launch.arguments = {"--help"};
  Outcome outcome = run(launch, dir);
  EXPECT_EQ(
      outcome.out,
      "usage: cardmon-check [--wait] [--instance NAME | FILE] [--instances DIR] [--units DIR] "
      "[-- COMMAND...]\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(outcome.exited(0)) << outcome.describe();

  // The setup is sound, so the check gets as far as running the command. The "sound:" line
  // therefore comes first, then the failure, with 127, the status a shell gives for a command not
  // found.
  launch.arguments = {"--", dir.file("nowhere")};
  launch.environment = {at("WEXOREADER_DEVICE={dir}/reader", dir),
                        at("CARDMON_CONSUMER={dir}/on-card", dir)};
  outcome = run(launch, dir);
  EXPECT_EQ(outcome.err,
            at(says("sound: {dir}/reader, a FIFO: text frame lines or a capture; consumer "
                    "{dir}/on-card") +
                   says("cannot run {dir}/nowhere (error 2: No such file or directory)"),
               dir))
      << outcome.describe();
  EXPECT_TRUE(outcome.exited(127)) << outcome.describe();

  int controller = -1;
  int terminal = -1;
  // openpty takes no length for the name it writes, so this buffer has to be large enough for the
  // whole path of the terminal.
  char name[64] = {};
  ASSERT_EQ(openpty(&controller, &terminal, name, nullptr, nullptr), 0);
  // Clears the command left from the step above. With no command a consumer is not required, and
  // the expected line ends without one.
  launch.arguments = {};
  launch.environment = {std::string("WEXOREADER_DEVICE=") + name};
  outcome = run(launch, dir);
  // Both ends stay open until the check has ended; closing the controller earlier would hang up
  // the terminal while it is being looked at.
  close(controller);
  close(terminal);
  EXPECT_EQ(outcome.err, says(std::string("sound: ") + name + ", a terminal: text frame lines"))
      << outcome.describe();
  EXPECT_TRUE(outcome.exited(0)) << outcome.describe();
}

// A device that is not there yet is waited for; the service manager is
// told what the check waits for, and then what the unit reads; a sound
// setup becomes the command, with the environment as it was.
TEST(CheckWaits, ForAMissingDeviceThenBecomesTheCommand) {
  TempDir dir;
  furnish(dir);
  // A datagram socket, as the notify protocol uses: each recv below returns one whole message.
  // SOCK_CLOEXEC keeps the test's descriptor out of the program it starts.
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.file("notify");
  // snprintf cuts a path that does not fit sun_path. The temporary folder's path has to be short
  // enough, or the name bound here would differ from the one given in NOTIFY_SOCKET.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Bound before the check starts, so that its first message finds a receiver.
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const timeval patience = {30, 0};  // against a hang, not a measurement
  // When the time runs out, recv returns -1 and the comparison fails on an empty text instead of
  // blocking the whole test run.
  setsockopt(notify, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  Launch launch;
  launch.program = check_path();
  // The variable is expanded by the shell the check becomes, so the echoed path shows that the
  // settings were still in the environment after the change of program.
  launch.arguments = {"--wait", "--", "/bin/sh", "-c", "echo \"ran with $WEXOREADER_DEVICE\""};
  launch.environment = {at("WEXOREADER_DEVICE={dir}/later", dir),
                        at("CARDMON_CONSUMER={dir}/on-card", dir), "NOTIFY_SOCKET=" + socket_path};
  launch.sink = Sink::file;
  launch.sink_path = dir.file("out");
  const std::string err_path = dir.file("err");
  // start and finish instead of run, because the test has to create the device while the check is
  // still waiting.
  const pid_t pid = start(launch, err_path);
  char status[200] = {};
  const ssize_t n = recv(notify, status, sizeof status - 1, 0);
  // A failed recv gives -1, which as an unsigned length would be huge; it is taken as length 0
  // here.
  EXPECT_EQ(std::string(status, n > 0 ? static_cast<std::size_t>(n) : 0),
            at("STATUS=waiting for {dir}/later", dir));
  // Created only after the waiting message has arrived. Made earlier, the device could be found at
  // the first look, and the check would never say that it waits.
  mkfifo(dir.file("later").c_str(), 0600);
  const Outcome outcome = finish(pid, launch, -1, err_path);
  // The message waits in the socket's queue, so it can be read after its sender has ended. It is
  // shorter than the first one and shares its buffer; the length m keeps the old tail out of the
  // comparison.
  const ssize_t m = recv(notify, status, sizeof status - 1, 0);
  EXPECT_EQ(std::string(status, m > 0 ? static_cast<std::size_t>(m) : 0),
            at("STATUS=reading {dir}/later", dir));
  close(notify);
  EXPECT_EQ(
      outcome.err,
      at(says("WEXOREADER_DEVICE={dir}/later: not there yet: waiting for it (a GPIO expander to "
              "be plugged in?)") +
             says("WEXOREADER_DEVICE={dir}/later: there now") +
             says("sound: {dir}/later, a FIFO: text frame lines or a capture; consumer "
                  "{dir}/on-card"),
         dir))
      << outcome.describe();
  EXPECT_EQ(outcome.out, at("ran with {dir}/later\n", dir));
  EXPECT_TRUE(outcome.exited(0)) << outcome.describe();
}

// The settings file's syntax, as systemd's EnvironmentFile= reads it.
struct ConfCase {
  const char* bytes;
  // In the order of the file, with quotes and escapes already resolved.
  std::vector<std::pair<std::string, std::string>> entries;
  std::uint32_t bad_line;
};

TEST(ConfFiles, ParseAsTheServiceManagerReadsThem) {
  const ConfCase cases[] = {
      {"", {}, 0},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}, 0},
      {"# x\n; y\n\n   \nA = 1 \r\n", {{"A", "1"}}, 0},
      {"A=\"a b\"\nB='c \" d'\nC=\"e\\\"f\\\\\"\n",
       {{"A", "a b"}, {"B", "c \" d"}, {"C", "e\"f\\"}},
       0},
      {"A=\nB=x y", {{"A", ""}, {"B", "x y"}}, 0},
      {"=1\nA=1", {{"A", "1"}}, 1},
      {"A=1\n1A=2\nB", {{"A", "1"}}, 2},
      {"A=\"open\nB=2", {{"B", "2"}}, 1},
      {"A=\"x\" y\n", {}, 1},
      {"A-B=1\n", {}, 1},
  };
  for (const ConfCase& c : cases) {
    ConfFile conf;
    Reason why;
    // True is expected for files with bad lines too: those are reported through bad_line, while
    // false is kept for a file that is refused as a whole.
    ASSERT_TRUE(conf_parse(c.bytes, static_cast<std::uint32_t>(std::strlen(c.bytes)), &conf, why))
        << c.bytes;
    std::vector<std::pair<std::string, std::string>> got;
    got.reserve(conf.count);
    for (std::uint32_t i = 0; i < conf.count; ++i) {
      got.emplace_back(conf.name[i], conf.value[i]);
    }
    EXPECT_EQ(got, c.entries) << c.bytes;
    EXPECT_EQ(conf.bad_line, c.bad_line) << c.bytes;
  }
  // A file past the limit is refused whole; one at it fills every byte.
  std::string full(conf_size_max, 'x');
  // "A=" takes two of the conf_size_max bytes and the value all the others: 16384 - 2 = 16382.
  // There is no newline at the end, so the last line must be read without one.
  full[0] = 'A';
  full[1] = '=';
  ConfFile conf;
  Reason why;
  ASSERT_TRUE(conf_parse(full.data(), conf_size_max, &conf, why));
  EXPECT_EQ(std::string(conf.value[0]).size(), conf_size_max - 2);
  // One byte over the limit, 16385 in all.
  full += 'x';
  EXPECT_FALSE(conf_parse(full.data(), conf_size_max + 1, &conf, why));
  // The limit is written out in this text, so a change of conf_size_max has to be followed here.
  EXPECT_STREQ(why.text, "longer than 16384 bytes");
}

}  // namespace
