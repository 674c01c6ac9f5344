// kd5510d's command lines as a user meets them: each answers with its exit
// code and a first line that names what was wrong; usage errors are one
// line and a pointer to --help; ctl fails when the driver does.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "host/options.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::testing::HostProcess;
using kd5510::testing::ProcessResult;
using kd5510::testing::RunProgram;
using kd5510::testing::TempDir;
using Words = std::vector<std::string>;

// Drives the program from tables of command lines, each with the exit code and first output lines
// it must give. Check hands the words to a runner, either the bare program or ctl aimed at a
// running host, and compares the result. Exit code 2 stands for a usage error and 1 for a
// well-formed command that failed. Further tests start a second host on a running one's
// directories and hold the help text against the manual.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Joins the words into the label a failure is traced with; an empty argument shows only as an
// extra blank.
std::string Shown(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

// An empty `out` or `err` is an expectation too: the first line of that stream must be empty.
struct Case {
  Words args;
  int code;
  std::string out;  // first line of stdout
  std::string err;  // first line of stderr
};

constexpr char kTryHelp[] = "Try 'kd5510d --help' for more information.";
constexpr char kTryCtlHelp[] = "Try 'kd5510d ctl --help' for more information.";

// Runs each case; a usage error (2) prints its line and the pointer to the
// help, nothing more.
void Check(const std::vector<Case>& cases, const std::function<ProcessResult(const Words&)>& run) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const ProcessResult r = run(c.args);
    // Non-fatal checks let the rest of the table run after a mismatch; the output of both streams
    // goes into the message.
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(FirstLine(r.out), c.out);
    EXPECT_EQ(FirstLine(r.err), c.err);
    if (c.code == 2) {
      // The expected line itself picks the pointer: one that starts with "kd5510d ctl: " must be
      // followed by ctl's help hint, any other by the main one.
      const bool ctl = c.err.rfind("kd5510d ctl: ", 0) == 0;
      // Compares the whole of stderr, where the check above sees only its first line, so extra
      // text after the pointer fails.
      EXPECT_EQ(r.err, c.err + "\n" + (ctl ? kTryCtlHelp : kTryHelp) + "\n");
    }
  }
}

// Adds no directory of its own; a case that is to reach a certain host must pass --device-dir
// itself.
ProcessResult RunKd5510d(const Words& args) { return RunProgram(KD5510D_PATH, args); }

TEST(Kd5510dCommandLine, AnswersWithoutAHost) {
  // A fresh directory in which no host has made a socket, for the case that must find nobody
  // answering.
  TempDir empty;
  const std::string dir = empty.Path().string();
  const std::string usage = "usage: kd5510d [-q|-v] [--simulate N] [--device-dir DIR] [--state DIR]";
  const std::string ctlUsage = "usage: kd5510d ctl [--device-dir DIR] plug|unplug|replug N";
  // A help option wins over the words before it, so "ctl plug 0 -h" prints usage and plugs
  // nothing. The --cable case gives no --simulate, and its message shows the count then in force:
  // with 1 chip, chip 1 is already out of range. The last case is well formed and fails only
  // because the socket is missing, hence code 1 and not 2.
  Check(
      {
          {{"--version"}, 0, std::string("kd5510d ") + kd5510::ProductVersion(), ""},
          {{"--help"}, 0, usage, ""},
          {{"-h"}, 0, usage, ""},
          {{"--simulate", "2", "--help"}, 0, usage, ""},
          {{"ctl", "--help"}, 0, ctlUsage, ""},
          {{"ctl", "plug", "0", "-h"}, 0, ctlUsage, ""},
          {{"--frobnicate"}, 2, "", "kd5510d: unknown option '--frobnicate'"},
          {{"serve"}, 2, "", "kd5510d: unexpected argument 'serve'"},
          {{"--simulate"}, 2, "", "kd5510d: option --simulate needs a value"},
          {{"--simulate", "2x"}, 2, "", "kd5510d: bad --simulate '2x': expected a number from 0 to 100"},
          {{"--simulate=101"}, 2, "", "kd5510d: bad --simulate '101': expected a number from 0 to 100"},
          {{"--bind", "6A5D5510"}, 2, "",
           "kd5510d: bad --bind '6A5D5510': expected VID:PID, four hex digits each"},
          {{"--cable", "0:1"}, 2, "", "kd5510d: bad --cable '0:1': names a chip beyond --simulate 1"},
          {{"--usb-latency-us", "-5"}, 2, "",
           "kd5510d: bad --usb-latency-us '-5': expected a number from 0 to 10000000"},
          {{"--state", ""}, 2, "", "kd5510d: option --state needs a non-empty value"},
          {{"ctl"}, 2, "", "kd5510d ctl: no command given (list, plug, unplug, replug, link, query or set)"},
          {{"ctl", "--bogus", "plug", "0"}, 2, "", "kd5510d ctl: unknown option '--bogus'"},
          {{"ctl", "plug", "0", "--device-dir"}, 2, "", "kd5510d ctl: option --device-dir needs a value"},
          {{"ctl", "--device-dir", dir, "plug", "0"}, 1, "",
           "kd5510d ctl: no kd5510d answers at " + dir + "/kd5510d.ctl: No such file or directory"},
      },
      RunKd5510d);
}

TEST(Kd5510dCommandLine, CtlAnswersOfARunningHost) {
  HostProcess host;
  ASSERT_TRUE(host.Start(1));
  // The commands here leave the host as it was, so their order does not matter. A driver's refusal
  // ends in 1 with its status on stderr, while words ctl cannot parse end in 2. The counts tell
  // what would have been enough: a 2-byte query of 0x01010102 reports needed=6, and a 1-byte set
  // of 0x0001010E reports needed=4.
  Check(
      {
          {{"query", "0", "0x0001010D", "--length", "17"}, 0, "status=0x00000000 written=17 needed=0", ""},
          {{"--length=17", "query", "0", "0x0001010D"}, 0, "status=0x00000000 written=17 needed=0", ""},
          {{"query", "0", "0xFFFFFFFF"}, 1, "",
           "kd5510d ctl: status=0xC00000BB (NDIS_STATUS_NOT_SUPPORTED) written=0 needed=0"},
          {{"query", "0", "0x01010102", "--length", "2"}, 1, "",
           "kd5510d ctl: status=0xC0010016 (NDIS_STATUS_BUFFER_TOO_SHORT) written=0 needed=6"},
          {{"set", "0", "0x00010101", "00000000"}, 1, "",
           "kd5510d ctl: status=0xC0010017 (NDIS_STATUS_INVALID_OID) read=0 needed=0"},
          {{"set", "0", "0x0001010E", "0B"}, 1, "",
           "kd5510d ctl: status=0xC0010014 (NDIS_STATUS_INVALID_LENGTH) read=0 needed=4"},
          {{"plug", "0"}, 1, "", "kd5510d ctl: chip 0 is already plugged in"},
          {{"plug", "1"}, 1, "", "kd5510d ctl: there is no chip 1 (the host has 1)"},
          {{"query", "0", "xyz"}, 2, "",
           "kd5510d ctl: bad OID 'xyz': expected hex, 1 to 8 digits, with or without 0x"},
          {{"query", "0", "1", "--length", "99999"}, 2, "",
           "kd5510d ctl: bad --length '99999': expected a number from 0 to 16384"},
          {{"link", "0", "sideways"}, 2, "", "kd5510d ctl: bad link state 'sideways': expected up or down"},
          {{"unplug", "zero"}, 2, "", "kd5510d ctl: bad chip index 'zero': expected a number from 0 to 99"},
          {{"plug", "0", "1"}, 2, "", "kd5510d ctl: unexpected argument '1' (usage: plug N)"},
          {{"frob"}, 2, "", "kd5510d ctl: unknown command 'frob'"},
      },
      [&host](const Words& args) { return host.RunCtl(args); });

  // ctl's own option after the command's arguments.
  const ProcessResult r =
      RunKd5510d({"ctl", "plug", "0", "--device-dir", host.DeviceDir().string()});
  // This refusal can only come from the running host, which shows that the trailing --device-dir
  // was taken as an option and not as an argument of plug.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kd5510d ctl: chip 0 is already plugged in\n");
  // The refused commands must not have upset the host: it still has to stop with code 0.
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST(Kd5510dCommandLine, OneHostPerStateDirectory) {
  HostProcess first;
  // The first host has to be up before the others start, since it is the one that holds both
  // directories.
  ASSERT_TRUE(first.Start(1));
  TempDir other;
  const std::string device = first.DeviceDir().string();
  const std::string state = first.StateDir().string();

  // Shares only the state directory; the device directory is new, so the refusal can't come from
  // there. The message must still name the first host's device directory.
  ProcessResult second = RunKd5510d({"--device-dir", (other.Path() / "dev").string(), "--state", state});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "kd5510d: another kd5510d, serving " + device +
                            ", uses the state directory " + state + "\n");
  // The other way round: the device directory is shared and the state directory is new.
  second = RunKd5510d({"--device-dir", device, "--state", (other.Path() / "state").string()});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "kd5510d: another kd5510d serves " + device + "\n");

  // A replug needs a working host, so this shows that the two refused starts did the first one no
  // harm.
  EXPECT_TRUE(first.Ctl({"replug", "0"}));
  EXPECT_EQ(first.Stop(), 0) << first.Log();
  // Checked after Stop, as the lock file has to be gone once its owner has ended.
  EXPECT_FALSE(std::filesystem::exists(first.StateDir() / "kd5510d.lock"));
}

// Every option the help lists is described in the manual, and the other
// way round.
TEST(Kd5510dCommandLine, HelpAndManualNameTheSameOptions) {
  const std::filesystem::path path = std::filesystem::path(KD5510_DOCS_DIR) / "kd5510d.md";
  std::ifstream file(path);
  // Fatal, because an unreadable manual would otherwise report each option as undocumented.
  ASSERT_TRUE(file.good());
  std::stringstream manual;
  manual << file.rdbuf();
  // Both help texts are joined, so an option of the manual may belong to the main program or to
  // ctl.
  const std::string help = std::string(kd5510::host::UsageText()) + kd5510::host::CtlUsageText();
  // Collects the long options of a text: "--device-dir DIR" yields "--device-dir", as the name
  // ends at the first character that is neither alphanumeric nor a hyphen. Repeats are kept and
  // merely looked up again.
  auto options = [](const std::string& text) {
    std::vector<std::string> found;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      // Only a lower-case letter after the two hyphens starts an option, which passes over rules
      // such as "-----". The cast is needed because islower is undefined for negative values,
      // which bytes outside ASCII can have.
      if (at + 2 >= text.size() || !std::islower(static_cast<unsigned char>(text[at + 2]))) continue;
      size_t end = at + 2;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
      if (end > at + 2) found.push_back(text.substr(at, end - at));
    }
    return found;
  };
  for (const std::string& option : options(help)) {
    EXPECT_NE(manual.str().find(option), std::string::npos) << option << " is not in the manual";
  }
  for (const std::string& option : options(manual.str())) {
    EXPECT_NE(help.find(option), std::string::npos) << option << " is not in --help";
  }
  // The collector above sees only double hyphens, so the short options are listed by hand, here
  // with the comma that follows them in the help and below in the manual's backquotes.
  for (const std::string inHelp : {"-q,", "-v,", "-h,"}) {
    EXPECT_NE(help.find(inHelp), std::string::npos) << inHelp;
  }
  for (const std::string inManual : {"`-q`", "`-v`", "`-h`"}) {
    EXPECT_NE(manual.str().find(inManual), std::string::npos) << inManual;
  }
}

}  // namespace
