// `kd5510d ctl query` and `ctl set`: the commands' parsing and output on an
// in-process host (a failure status the miniport answers is a failed
// command, named beside its number), and the query end to end against a
// running kd5510d.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/control/adapter_context.h"
#include "host/admin_commands.h"
#include "tests/support/host/host_process.h"
#include "tests/support/served_host/served_host.h"

namespace {

using kd5510::host::AdminReply;
using kd5510::testing::HostProcess;
using kd5510::testing::ProcessResult;
using kd5510::testing::ServedHost;
using Words = std::vector<std::string>;

// Each test gets a fresh ServedHost, so a filter or power state set in one test is not seen by the
// next. Run hands the words straight to the command function on that host, so a test sees the exit
// code and text without starting a process.
class CtlOid : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so Run is never called on a host that
  // did not start.
  void SetUp() override { ASSERT_TRUE(served_.Started()); }
  AdminReply Run(const Words& words) { return kd5510::host::RunAdminCommand(served_.Host(), words); }

  // The host has one chip, index 0, which is why the row that asks for chip 1 is refused.
  ServedHost served_{1};
};

// The exit code tells three outcomes apart: 0 for a success status, 1 for a failure status or an
// absent chip, 2 for words that do not parse. A buffer that is too short still reports the size to
// retry with: the description is 16 characters and a terminating zero, so length 16 answers
// needed=17.
TEST_F(CtlOid, QueryAndSetPrintTheirAnswers) {
  struct Case {
    Words words;
    int exitCode;
    std::string text;
  };
  // The rows share one host and run in order: the query of 0x0001010E expects the 0B that the set
  // before it stored. Set data is raw bytes, low byte first, so "10000000" is the value 0x10, not
  // 0x10000000.
  const Case cases[] = {
      {{"query", "0", "0x0001010D", "--length", "17"}, 0,
       "status=0x00000000 written=17 needed=0\n"
       "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n"},
      {{"query", "0", "0x0001010D", "--length", "16"}, 1,
       "status=0xC0010016 (NDIS_STATUS_BUFFER_TOO_SHORT) written=0 needed=17\n"},
      {{"query", "0", "1010d"}, 0,
       "status=0x00000000 written=17 needed=0\n"
       "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n"},
      {{"query", "0", "0x00020101", "--length", "0"}, 1,
       "status=0xC0010016 (NDIS_STATUS_BUFFER_TOO_SHORT) written=0 needed=8\n"},
      {{"query", "0", "0x00010112"}, 1,
       "status=0xC00000BB (NDIS_STATUS_NOT_SUPPORTED) written=0 needed=0\n"},
      {{"set", "0", "0x0001010E", "0b000000"}, 0, "status=0x00000000 read=4 needed=0\n"},
      {{"query", "0", "0x0001010E", "--length", "4"}, 0,
       "status=0x00000000 written=4 needed=0\n0B 00 00 00\n"},
      {{"set", "0", "0x0001010E", "10000000"}, 1,
       "status=0xC00000BB (NDIS_STATUS_NOT_SUPPORTED) read=4 needed=0\n"},
      {{"set", "0", "0x0001010E", "0B"}, 1,
       "status=0xC0010014 (NDIS_STATUS_INVALID_LENGTH) read=0 needed=4\n"},
      {{"set", "0", "0x01010103", ""}, 0, "status=0x00000000 read=0 needed=6\n"},
      {{"set", "0", "0x00010101", "00000000"}, 1,
       "status=0xC0010017 (NDIS_STATUS_INVALID_OID) read=0 needed=0\n"},
      {{"query", "1", "0x0001010D"}, 1, "there is no chip 1 (the host has 1)\n"},
      {{"query", "--length=17", "0", "0x0001010D"}, 0,
       "status=0x00000000 written=17 needed=0\n"
       "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n"},
      {{"query", "0", "0x0001010G"}, 2,
       "bad OID '0x0001010G': expected hex, 1 to 8 digits, with or without 0x\n"},
      {{"query", "0", "0x100000000"}, 2,
       "bad OID '0x100000000': expected hex, 1 to 8 digits, with or without 0x\n"},
      {{"query", "0", "0x"}, 2, "bad OID '0x': expected hex, 1 to 8 digits, with or without 0x\n"},
      {{"query", "x", "0x1"}, 2, "bad chip index 'x': expected a number from 0 to 99\n"},
      {{"query", "0", "0x1", "--length", "16385"}, 2,
       "bad --length '16385': expected a number from 0 to 16384\n"},
      {{"query", "0", "0x1", "--size", "4"}, 2,
       "query takes no option '--size' (usage: query N OID [--length L] [--data HEX])\n"},
      {{"query", "0", "0x1", "--length"}, 2, "option --length needs a value\n"},
      {{"query", "0"}, 2, "query needs more arguments (usage: query N OID [--length L] [--data HEX])\n"},
      {{"set", "0", "0x1", "ABC"}, 2, "bad HEXBYTES 'ABC': expected hex pairs without separators\n"},
      {{"set", "0", "0x1", "0G"}, 2, "bad HEXBYTES '0G': expected hex pairs without separators\n"},
      {{"set", "0", "0x1"}, 2, "set needs more arguments (usage: set N OID HEXBYTES)\n"},
      {{"set", "0", "0x1", "00", "11"}, 2,
       "unexpected argument '11' (usage: set N OID HEXBYTES)\n"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& word : c.words) command += word + " ";
    // All rows fail on the same two lines, so the trace is what names the command at fault.
    SCOPED_TRACE(command);
    AdminReply reply = Run(c.words);
    EXPECT_EQ(reply.exitCode, c.exitCode);
    EXPECT_EQ(reply.text, c.text);
  }
}

// The set's effect is read from the adapter context, because this OID has no query: the table in
// oid_query_table_test.cpp expects NOT_SUPPORTED for it. The bytes 04 00 00 00 are the value 4.
TEST_F(CtlOid, APowerSetReachesTheChip) {
  EXPECT_EQ(Run({"set", "0", "0xFD010101", "04000000"}).text,
            "status=0x00000000 read=4 needed=0\n");
  PADAPTER_CONTEXT adapter = served_.Context(0);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->DevicePowerState, 4u);
  // Going back to 1 shows that the state follows each set and is not merely left at 4.
  EXPECT_EQ(Run({"set", "0", "0xFD010101", "01000000"}).exitCode, 0);
  EXPECT_EQ(adapter->DevicePowerState, 1u);
}

// This is the first query of the table above, now passed through the real command and a separate
// host process, so both routes must give the same text.
TEST(CtlOidEndToEnd, VendorDescriptionOfARunningHost) {
  HostProcess host;
  ASSERT_TRUE(host.Start(1));

  const ProcessResult ctl = host.RunCtl({"query", "0", "0x0001010D", "--length", "17"});
  EXPECT_EQ(ctl.code, 0) << ctl.err;
  EXPECT_EQ(ctl.out,
            "status=0x00000000 written=17 needed=0\n"
            "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n");

  // The host must also exit with 0 when stopped; its log is printed if it does not.
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
