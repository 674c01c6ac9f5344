// The efuse run's guards around an address: reserved in the settings file
// before the first write and given back by a failure, never burned when it
// is in the log or past the range end, the settings file held by one run at
// a time, a log line that cannot be written reported, and boards that
// already carry an address left alone when asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/control_codes.h"
#include "tests/runs/run_dialog.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/log_file.h"
#include "tool/shell/program_threads.h"
#include "tool/shell/settings_lock.h"

namespace kd5510 {
namespace {

using testing::DecodedMac;
using testing::ErasedArea;
using testing::LogLine;
using testing::RunDialog;
using testing::SettingsWithMac;

class FactorySafety : public testing::RunsOnChips {
 protected:
  // A run over "Select All" of a dialog started now; its message text.
  std::string RunAll(RunDialog& run) {
    EXPECT_TRUE(run.shown);
    return run.Run(EfuseProgramThread);
  }
};

std::array<uint8_t, EFUSE_AREA_SIZE> AreaHolding(const std::string& mac) {
  auto area = ErasedArea();
  const EFUSE_RECORDS records = BuildEfuseRecords(area, SettingsWithMac(mac).wanted);
  std::copy_n(records.bytes.begin(), records.count, area.begin() + 2 * records.startWord);
  return area;
}

// The log is the record of used addresses: the counter goes past each one
// with a SUCCESS line, one line apiece naming it and the adapter that was
// to get it, and the adapter gets the next one the log does not hold.
TEST_F(FactorySafety, TheCounterGoesPastAddressesWithASuccessLineInTheLog) {
  for (int i = 0; i < 3; ++i) AddChip();
  // A batch re-run from the block's first address: its first two are burned.
  WriteLog("0A1B2C3D4E01", 1);
  WriteLog("0a1b2c3d4e02", 1);
  // A fail line and a line of other text do not count.
  WriteLog("0A1B2C3D4E03", 0);
  WriteLog("some note", 1);
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));

  RunDialog run;
  EXPECT_EQ(RunAll(run),
            "Dev:0A1B2C3D4E01  already in log.txt: skipped for KDUSBNET00 (000000000000)\r\n"
            "Dev:0A1B2C3D4E02  already in log.txt: skipped for KDUSBNET00 (000000000000)\r\n"
            "Dev:0A1B2C3D4E03  Program sucess\r\n"
            "Dev:0A1B2C3D4E04  Program sucess\r\n"
            "Dev:0A1B2C3D4E05  Program sucess\r\n");
  EXPECT_EQ(run.Picture(), IDB_PASS);
  for (int i : {0, 1, 2}) EXPECT_EQ(DecodedMac(chips[i]->Chip().Efuse()), "0A1B2C3D4E0" + std::to_string(i + 3));
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E06");
  EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E06");
  const std::vector<LogLine> log = Log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(std::vector<LogLine>(log.begin() + 4, log.end()),
            (std::vector<LogLine>{{"0A1B2C3D4E03", "SUCCESS"}, {"0A1B2C3D4E04", "SUCCESS"},
                                  {"0A1B2C3D4E05", "SUCCESS"}}));
  const auto& outcomes = run.dlg.LastRunOutcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].outcome, "pass");
  EXPECT_EQ(outcomes[0].macAfter, "0A1B2C3D4E03");
  EXPECT_EQ(outcomes[0].skippedInLog, (std::vector<std::string>{"0A1B2C3D4E01", "0A1B2C3D4E02"}));
  EXPECT_TRUE(outcomes[1].skippedInLog.empty());
}

TEST_F(FactorySafety, AnAddressInTheLogInsideTheBatchIsPassedByTheAdapterWhoseTurnItIs) {
  for (int i = 0; i < 3; ++i) AddChip();
  chips[1]->Chip().SetEfuse(AreaHolding("001122334455"));
  chips[1]->Chip().Replug();
  WriteLog("0A1B2C3D4E02", 1);
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));

  RunDialog run;
  EXPECT_EQ(RunAll(run),
            "Dev:0A1B2C3D4E01  Program sucess\r\n"
            "Dev:0A1B2C3D4E02  already in log.txt: skipped for KDUSBNET01 (001122334455)\r\n"
            "Dev:0A1B2C3D4E03  Program sucess\r\n"
            "Dev:0A1B2C3D4E04  Program sucess\r\n");
  EXPECT_EQ(DecodedMac(chips[0]->Chip().Efuse()), "0A1B2C3D4E01");
  EXPECT_EQ(DecodedMac(chips[1]->Chip().Efuse()), "0A1B2C3D4E03");  // the dialog's rule burns it again
  EXPECT_EQ(DecodedMac(chips[2]->Chip().Efuse()), "0A1B2C3D4E04");
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E05");
}

TEST_F(FactorySafety, AddressesInTheLogUpToTheRangeEndLeaveNoneToBurn) {
  for (int i = 0; i < 2; ++i) AddChip();
  WriteLog("0A1B2C3D4E02", 1);
  WriteLog("0A1B2C3D4E03", 1);
  DIALOG_SETTINGS fields = SettingsWithMac("0A1B2C3D4E01");
  fields.macend = "0A1B2C3D4E03";
  SaveSettings(fields);

  RunDialog run;
  EXPECT_EQ(RunAll(run),
            "Dev:0A1B2C3D4E01  Program sucess\r\n"
            "Dev:0A1B2C3D4E02  already in log.txt: skipped for KDUSBNET01 (000000000000)\r\n"
            "Dev:0A1B2C3D4E03  already in log.txt: skipped for KDUSBNET01 (000000000000)\r\n"
            "Dev:0A1B2C3D4E04  MAC range used up (macend 0A1B2C3D4E03): nothing more burned\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_EQ(chips[1]->Chip().Efuse(), ErasedArea());
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E04");
}

// Another tool in the same folder moved the next address on while this
// dialog stood open, and the operator left the field alone: the run follows
// the file, and the field shows the address it starts from before the
// first adapter is written, not only once the run has ended.
TEST_F(FactorySafety, ARunFollowingTheFileShowsItsFirstAddressAsItStarts) {
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E01");
  SaveSettings(SettingsWithMac("0A1B2C3D4E11"));  // the other tool's save

  std::vector<std::string> shownAtWrites;
  chips[0]->OnRequest([&](const testing::EndpointRequest& request) {
    if (request.code() == IOCTL_WRITE_EFUSE) shownAtWrites.push_back(run.driver().Text(IDC_MAC).value_or("?"));
  });
  EXPECT_EQ(run.Run(EfuseProgramThread), "Dev:0A1B2C3D4E11  Program sucess\r\n");
  ASSERT_FALSE(shownAtWrites.empty());
  for (const std::string& shown : shownAtWrites) EXPECT_EQ(shown, "0A1B2C3D4E11");
  EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E12");
  EXPECT_EQ(DecodedMac(chips[0]->Chip().Efuse()), "0A1B2C3D4E11");
}

TEST_F(FactorySafety, ARunStopsAtTheRangeEndAndWritesNothingMore) {
  for (int i = 0; i < 3; ++i) AddChip();
  DIALOG_SETTINGS fields = SettingsWithMac("0a1b2c3d4e01");
  fields.macend = "0A1B2C3D4E02";
  SaveSettings(fields);

  RunDialog run;
  EXPECT_EQ(run.dlg.macend, "0A1B2C3D4E02");
  EXPECT_EQ(RunAll(run),
            "Dev:0a1b2c3d4e01  Program sucess\r\n"
            "Dev:0A1B2C3D4E02  Program sucess\r\n"
            "Dev:0A1B2C3D4E03  MAC range used up (macend 0A1B2C3D4E02): nothing more burned\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_EQ(chips[2]->Chip().Efuse(), ErasedArea());
  EXPECT_EQ(chips[2]->Requests().size(), 2u);  // the search's MAC reads only
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E03");
  EXPECT_EQ(LoadSettings().macend, "0A1B2C3D4E02");
  EXPECT_EQ(run.dlg.LastRunOutcomes().back().outcome, "refused");
}

TEST_F(FactorySafety, MacendIsWrittenOnlyWhenSet) {
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")).find("macend"), std::string::npos);
  DIALOG_SETTINGS fields = SettingsWithMac("0A1B2C3D4E01");
  fields.macend = "0A1B2C3D4EFF";
  SaveSettings(fields);
  EXPECT_EQ(LoadSettings().macend, "0A1B2C3D4EFF");
  // Cleared again, it is cleared in the file too rather than read back.
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  EXPECT_EQ(LoadSettings().macend, "");
}

// An address whose bytes reached a chip belongs to that chip, even when the
// burn then fails.
TEST_F(FactorySafety, TheNextAddressIsOnDiskBeforeTheFirstWriteAndAFailureAfterItsMacUsesItUp) {
  AddChip().Chip().SetEfuseReadFlip({3, 0x01});  // the new record reads back wrong
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  std::vector<std::string> savedAtWrites;
  chips[0]->OnRequest([&](const testing::EndpointRequest& request) {
    if (request.code() == IOCTL_WRITE_EFUSE) savedAtWrites.push_back(LoadSettings().wanted.mac);
  });

  RunDialog run;
  EXPECT_EQ(RunAll(run), "Dev:0A1B2C3D4E01  Program Failed\r\n");
  ASSERT_FALSE(savedAtWrites.empty());
  for (const std::string& saved : savedAtWrites) EXPECT_EQ(saved, "0A1B2C3D4E02");
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "fail"}}));
}

// A burn the area cannot take (a bit would have to go from 0 back to 1) is
// refused before anything is written, and its address goes back; so does
// one whose first request, carrying no byte of the MAC, fails.
TEST_F(FactorySafety, AFailureBeforeAnyByteOfTheMacGivesTheAddressBack) {
  auto conflicting = ErasedArea();
  conflicting[3] = 0x00;  // where the MAC record's first data byte goes
  AddChip().Chip().SetEfuse(conflicting);
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  {
    RunDialog run;
    EXPECT_EQ(RunAll(run), "Dev:0A1B2C3D4E01  Program Failed\r\n");
  }
  EXPECT_EQ(chips[0]->Chip().Efuse(), conflicting);
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E01");
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "fail"}}));
  for (const auto& request : chips[0]->Requests()) EXPECT_NE(request.code(), IOCTL_WRITE_EFUSE);
}

TEST_F(FactorySafety, AStopWhileAnAdapterIsWrittenStillLogsItsFailure) {
  testing::ChipEndpoint& chip = AddChip();
  chip.Chip().SetEfuseReadFlip({3, 0x01});
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  bool asked = false;
  chip.OnRequest([&](const testing::EndpointRequest& request) {
    if (request.code() == IOCTL_WRITE_EFUSE && !asked) {
      asked = true;
      run.dlg.RunStop().Request();
    }
  });
  run.Start(EfuseProgramThread);
  ASSERT_EQ(run.Finish(), 0u);
  EXPECT_EQ(run.Picture(), 0u);  // a stopped run shows nothing
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "fail"}}));
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");  // its MAC went out: used up
  EXPECT_EQ(chips[1]->Requests().size(), 2u);
  ASSERT_EQ(run.dlg.LastRunOutcomes().size(), 1u);
  EXPECT_EQ(run.dlg.LastRunOutcomes()[0].outcome, "stopped");
}

TEST_F(FactorySafety, ASettingsFileThatCannotBeWrittenBurnsNothing) {
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  // A directory in its place: no save can replace it (whoever runs the test).
  std::filesystem::remove(dir.File("MPConf.ini"));
  std::filesystem::create_directory(dir.File("MPConf.ini"));
  EXPECT_EQ(run.Run(EfuseProgramThread), "Dev:0A1B2C3D4E01  MPConf.ini cannot be written: nothing burned\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_EQ(chips[0]->Chip().Efuse(), ErasedArea());
  for (const auto& request : chips[0]->Requests()) EXPECT_NE(request.code(), IOCTL_WRITE_EFUSE);
  EXPECT_TRUE(Log().empty());
}

TEST_F(FactorySafety, ASettingsFileHeldByAnotherRunIsRefusedAtOnce) {
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  SettingsLock other;
  ASSERT_EQ(other.Acquire(), SettingsHold::Held);
  const std::string message = run.Run(EfuseProgramThread);
  EXPECT_NE(message.find((dir.Path() / "MPConf.ini").string() + " is held by another run"), std::string::npos)
      << message;
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_TRUE(run.driver().Enabled(IDC_PROGRAM));
  EXPECT_EQ(chips[0]->Requests().size(), 2u);
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E01");
  other.Release();
  delete run.worker;  // the first run's thread object, before the second run
  run.worker = nullptr;
  EXPECT_EQ(run.Run(EfuseProgramThread), "Dev:0A1B2C3D4E01  Program sucess\r\n");
}

TEST_F(FactorySafety, SaveCfgWaitsBrieflyForAHeldSettingsFileThenSaysSo) {
  SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  SettingsLock other;
  ASSERT_EQ(other.Acquire(), SettingsHold::Held);
  const std::string before = testing::ReadBytes(dir.File("MPConf.ini"));
  ASSERT_TRUE(run.driver().SetText(IDC_MAC, "0A1B2C3D4E77"));
  run.driver().Click(IDC_SAVE_CFG);
  ASSERT_TRUE(run.driver().WaitIdle());
  ASSERT_FALSE(run.driver().MessageBoxes().empty());
  EXPECT_NE(run.driver().MessageBoxes().back().text.find("MPConf.ini is held by another run"), std::string::npos);
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), before);
  other.Release();
  run.driver().Click(IDC_SAVE_CFG);
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E77");
}

TEST_F(FactorySafety, ALogLineThatCannotBeWrittenIsReportedAndTheResultStands) {
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E55"));
  std::filesystem::create_directory(dir.File("log.txt"));  // no file can be opened there
  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(run.Run(EfuseProgramThread),
            "0A1B2C3D4E55Selected Device Program sucess\r\n"
            "Dev:0A1B2C3D4E55  log line could not be written to log.txt\r\n");
  EXPECT_TRUE(run.dlg.LogLineLost());
  EXPECT_EQ(run.Picture(), IDB_PASS);
  EXPECT_EQ(DecodedMac(chips[0]->Chip().Efuse()), "0A1B2C3D4E55");
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E56");
}

TEST_F(FactorySafety, BurnedBoardsAreSkippedWhenAskedAndUseNoAddress) {
  AddChip().Chip().SetEfuse(AreaHolding("001122334455"));
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run([](CKD5510EfuseDlg& dlg) { dlg.SkipBurnedAdapters(true); });
  EXPECT_EQ(RunAll(run),
            "Dev:001122334455  already holds a burned MAC: skipped\r\n"
            "Dev:0A1B2C3D4E01  Program sucess\r\n");
  EXPECT_EQ(run.Picture(), IDB_PASS);
  EXPECT_EQ(chips[0]->Chip().Efuse(), AreaHolding("001122334455"));
  EXPECT_EQ(DecodedMac(chips[1]->Chip().Efuse()), "0A1B2C3D4E01");
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");
  ASSERT_EQ(run.dlg.LastRunOutcomes().size(), 2u);
  EXPECT_EQ(run.dlg.LastRunOutcomes()[0].outcome, "skipped");
  EXPECT_EQ(run.dlg.LastRunOutcomes()[0].macBefore, "000000000000");  // as the search read it
}

// A board that holds an address keeps it. A whole one is skipped, whatever
// its address; one a stopped burn left half-written is named with what it
// lacks and never passed; asked to, the run finishes it with its own address.
TEST_F(FactorySafety, ABoardHoldingAnAddressNeverGetsASecondOne) {
  DIALOG_SETTINGS product = SettingsWithMac("0A1B2C3D4E01");
  product.wanted = EFUSE_SETTINGS{"0A1B2C3D4E01", "ACME", "NET 100", "1234", "ABCD", "0102", 1};
  auto cutShort = ErasedArea();
  const EFUSE_RECORDS records = BuildEfuseRecords(cutShort, product.wanted);
  std::copy_n(records.bytes.begin(), 12, cutShort.begin());  // the MAC and a first piece of the strings
  auto burned = ErasedArea();  // a whole board ahead of the counter, from elsewhere
  {
    EFUSE_SETTINGS elsewhere = product.wanted;
    elsewhere.mac = "0A1B2C3D4E05";
    const EFUSE_RECORDS whole = BuildEfuseRecords(burned, elsewhere);
    std::copy_n(whole.bytes.begin(), whole.count, burned.begin());
  }
  AddChip().Chip().SetEfuse(burned);
  AddChip().Chip().SetEfuse(cutShort);
  AddChip();
  product.wanted.mac = "0A1B2C3D4E02";
  SaveSettings(product);
  {
    RunDialog run([](CKD5510EfuseDlg& dlg) { dlg.SkipBurnedAdapters(true); });
    const std::string report = RunAll(run);
    EXPECT_EQ(report.rfind("Dev:0A1B2C3D4E05  already holds a burned MAC: skipped\r\n"
                           "Dev:0A1B2C3D4E01  is half-burned: ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find(": not passed (--finish completes it)\r\n"), std::string::npos) << report;
    EXPECT_EQ(run.Picture(), IDB_FAIL);
    EXPECT_EQ(run.dlg.LastRunOutcomes().back().outcome, "half-burned");
  }
  EXPECT_EQ(chips[0]->Chip().Efuse(), burned);
  EXPECT_EQ(chips[1]->Chip().Efuse(), cutShort);
  EXPECT_EQ(chips[2]->Chip().Efuse(), ErasedArea());
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");

  RunDialog finish([](CKD5510EfuseDlg& dlg) {
    dlg.SkipBurnedAdapters(true);
    dlg.FinishPartialAdapters(true);
  });
  EXPECT_EQ(RunAll(finish),
            "Dev:0A1B2C3D4E05  already holds a burned MAC: skipped\r\n"
            "Dev:0A1B2C3D4E01  Program sucess\r\n"
            "Dev:0A1B2C3D4E02  Program sucess\r\n");
  EFUSE_SETTINGS whole = product.wanted;
  whole.mac = "0A1B2C3D4E01";
  auto expected = ErasedArea();
  const EFUSE_RECORDS all = BuildEfuseRecords(expected, whole);
  std::copy_n(all.bytes.begin(), all.count, expected.begin());
  EFUSE_CONFIG finished = DecodeEfuseConfig(chips[1]->Chip().Efuse());
  EFUSE_CONFIG wantedConfig = DecodeEfuseConfig(expected);
  finished.usedLength = wantedConfig.usedLength = 0;  // the finish sits behind the cut records
  EXPECT_EQ(finished, wantedConfig);
  EXPECT_EQ(DecodedMac(chips[2]->Chip().Efuse()), "0A1B2C3D4E02");
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E03");
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "SUCCESS"}, {"0A1B2C3D4E02", "SUCCESS"}}));
}

}  // namespace
}  // namespace kd5510
