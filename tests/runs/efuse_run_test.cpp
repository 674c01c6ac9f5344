// The efuse run through the dialog, against chip models behind control
// endpoints: what the operator sees, what the log and the settings file
// keep, and what each chip's efuse holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/control_codes.h"
#include "tests/runs/run_dialog.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/efuse/efuse_records.h"
#include "tool/shell/program_threads.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::DecodedMac;
using testing::ErasedArea;
using testing::LogLine;
using testing::RunDialog;
using testing::SettingsWithMac;

const std::string kFresh = "000000000000";

// The codes a chip saw after the search's two MAC reads.
std::vector<uint32_t> CodesAfterSearch(testing::ChipEndpoint& chip) {
  std::vector<uint32_t> codes;
  const auto requests = chip.Requests();
  for (size_t i = 2; i < requests.size(); ++i) codes.push_back(requests[i].code());
  return codes;
}

class EfuseRun : public testing::RunsOnChips {};

TEST_F(EfuseRun, SelectAllStopsAtTheAdapterThatFailsToVerify) {
  for (int i = 0; i < 3; ++i) AddChip();
  chips[1]->Chip().SetEfuseReadFlip({3, 0x01});  // MAC byte 0 of the new record reads back wrong
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));

  RunDialog run;
  ASSERT_TRUE(run.shown);
  // Three fresh adapters with the same MAC text: each entry is still its own adapter.
  ASSERT_EQ(run.driver().Entries(IDC_DEVICE_LIST),
            (std::vector<std::string>{"Select All", kFresh, kFresh, kFresh}));
  const std::string report =
      "Dev:0A1B2C3D4E01  Program sucess\r\nDev:0A1B2C3D4E02  Program Failed\r\n";
  EXPECT_EQ(run.Run(EfuseProgramThread), report);
  EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E03");
  EXPECT_TRUE(run.driver().Enabled(IDC_PROGRAM));
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  // Nothing of the run showed before its end.
  EXPECT_EQ(run.recorder.Texts(), (std::vector<std::string>{"", report}));

  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "SUCCESS"}, {"0A1B2C3D4E02", "fail"}}));
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E03");
  EXPECT_EQ(DecodedMac(chips[0]->Chip().Efuse()), "0A1B2C3D4E01");
  EXPECT_EQ(chips[2]->Chip().Efuse(), ErasedArea());
  EXPECT_TRUE(CodesAfterSearch(*chips[2]).empty());
}

TEST_F(EfuseRun, LastRunOutcomesNameEachServedAdapter) {
  for (int i = 0; i < 3; ++i) AddChip();
  chips[1]->Chip().SetEfuseReadFlip({3, 0x01});
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  run.Run(EfuseProgramThread);
  const auto& outcomes = run.dlg.LastRunOutcomes();
  ASSERT_EQ(outcomes.size(), 2u);  // the third adapter was never served
  const std::pair<const char*, const char*> expected[] = {{"0A1B2C3D4E01", "pass"}, {"", "fail"}};
  const char* messages[] = {"Dev:0A1B2C3D4E01  Program sucess", "Dev:0A1B2C3D4E02  Program Failed"};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].slot, static_cast<int>(i));
    EXPECT_EQ(outcomes[i].macBefore, kFresh);
    EXPECT_EQ(outcomes[i].macAfter, expected[i].first);
    EXPECT_EQ(outcomes[i].outcome, expected[i].second);
    EXPECT_EQ(outcomes[i].message, messages[i]);
  }
}

struct SelectedCase {
  const char* mac;     // the settings' MAC
  const char* burned;  // what the chip's efuse decodes to afterwards
  const char* next;    // the MAC field and the settings after the run
};

class SelectedAdapter : public EfuseRun, public ::testing::WithParamInterface<SelectedCase> {};

TEST_P(SelectedAdapter, SucceedsAndCountsUp) {
  const SelectedCase& c = GetParam();
  AddChip();
  SaveSettings(SettingsWithMac(c.mac));

  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(run.Run(EfuseProgramThread), std::string(c.mac) + "Selected Device Program sucess\r\n");
  EXPECT_EQ(run.driver().Text(IDC_MAC), c.next);
  EXPECT_EQ(run.Picture(), IDB_PASS);
  EXPECT_EQ(Log(), (std::vector<LogLine>{{c.mac, "SUCCESS"}}));
  EXPECT_EQ(SavedMac(), c.next);
  EXPECT_EQ(DecodedMac(chips[0]->Chip().Efuse()), c.burned);
}

INSTANTIATE_TEST_SUITE_P(
    Macs, SelectedAdapter,
    ::testing::Values(SelectedCase{"0A1B2C3D4E55", "0A1B2C3D4E55", "0A1B2C3D4E56"},
                      // The carry runs through the bytes (into a group address, which the
                      // next run refuses).
                      SelectedCase{"02FFFFFFFFFF", "02FFFFFFFFFF", "030000000000"},
                      // Burned as its pairs read, counted up as the number it spells.
                      SelectedCase{"1234", "123400000000", "000000001235"}));

struct NothingCase {
  const char* name;
  std::array<uint8_t, EFUSE_AREA_SIZE> area;
  const char* mac;
};

std::array<uint8_t, EFUSE_AREA_SIZE> AreaHolding(const std::string& mac) {
  auto area = ErasedArea();
  const EFUSE_RECORDS records = BuildEfuseRecords(area, SettingsWithMac(mac).wanted);
  std::copy_n(records.bytes.begin(), records.count, area.begin() + 2 * records.startWord);
  return area;
}

std::array<uint8_t, EFUSE_AREA_SIZE> FullArea() {
  std::array<uint8_t, EFUSE_AREA_SIZE> area;
  area.fill(0x00);  // filler all the way: used length 192
  return area;
}

TEST_F(EfuseRun, NothingToWriteOrNoRoomFailsAfterTheFirstReadPass) {
  const NothingCase cases[] = {
      // Already holds the wanted configuration, used length 8.
      {"holds it", AreaHolding("0011223344AB"), "0011223344AB"},
      {"full", FullArea(), "0A1B2C3D4E01"},
  };
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File("log.txt"));
    chips.clear();
    AddChip().Chip().SetEfuse(c.area);
    SaveSettings(SettingsWithMac(c.mac));

    RunDialog run;
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(run.Run(EfuseProgramThread), std::string("Dev:") + c.mac + "  Program Failed\r\n");
    EXPECT_EQ(run.driver().Text(IDC_MAC), c.mac);
    EXPECT_EQ(run.Picture(), IDB_FAIL);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{c.mac, "fail"}}));
    EXPECT_EQ(SavedMac(), c.mac);
    EXPECT_EQ(CodesAfterSearch(*chips[0]), std::vector<uint32_t>(48, IOCTL_READ_EFUSE));
    EXPECT_EQ(chips[0]->Chip().Efuse(), c.area);
  }
}

TEST_F(EfuseRun, AnEntryThatNamesNoListedAdapterFailsWithoutARequest) {
  AddChip();
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  // An entry the search did not put there.
  ASSERT_GE(run.dlg.m_deviceList.AddString("0A0A0A0A0A0A"), 0);
  ASSERT_TRUE(run.driver().WaitIdle());

  EXPECT_EQ(run.Run(EfuseProgramThread),
            "Dev:0A1B2C3D4E01  Program sucess\r\nDev:0A1B2C3D4E02  Program Failed\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "SUCCESS"}, {"0A1B2C3D4E02", "fail"}}));
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");
  // The one adapter was programmed once: one read pass, the records, one read-back.
  const auto codes = CodesAfterSearch(*chips[0]);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), IOCTL_READ_EFUSE), 48 + 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), IOCTL_WRITE_EFUSE), 3);
}

TEST_F(EfuseRun, NoAdapterSaysSoAndStillSaves) {
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  std::filesystem::remove(dir.File("MPConf.ini"));
  EXPECT_EQ(run.Run(EfuseProgramThread), "No device find!");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_TRUE(run.driver().Enabled(IDC_PROGRAM));
  EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E01");
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E01");
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
}

}  // namespace
}  // namespace kd5510
