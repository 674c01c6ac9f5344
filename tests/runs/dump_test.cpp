// "Dump" on the dialog: the report of the worked example and the texts
// that replace it when no report can be made.
#include <gtest/gtest.h>

#include <string>

#include "common/control_codes.h"
#include "tests/runs/run_dialog.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::RunDialog;
using testing::SettingsWithMac;

std::string WorkedExampleReport() {
  std::string report = "24 C0 01 11 22 33 44 AB 20 E8 22 08 FF FF FF FF \r\n";
  for (int line = 1; line < 12; ++line) {
    for (int k = 0; k < 16; ++k) report += "FF ";
    report += "\r\n";
  }
  return report +
         "Current Configuration:\r\n"
         "MAC:00:11:22:33:44:AB\r\n"
         "Manufacture String:Quillane\r\n"
         "Product String:USB 10/100 LAN\r\n"
         "VID:6A5D\r\n"
         "PID:5510\r\n"
         "LED CFG:A93C\r\n"
         "SPI:Enabled";
}

class Dump : public testing::RunsOnChips {
 protected:
  void SetUp() override { SaveSettings(SettingsWithMac("0A1B2C3D4E01")); }

  // Clicks "Dump" and gives back what the message area then shows.
  std::string DumpNow(RunDialog& run) {
    EXPECT_TRUE(run.driver().Click(IDC_DUMP));
    EXPECT_TRUE(run.driver().WaitIdle());
    return run.driver().Text(IDC_MESSAGE).value_or("<no message area>");
  }
};

TEST_F(Dump, WorkedExampleOfTheOnlyAdapterUnderSelectAll) {
  auto area = testing::ErasedArea();
  const uint8_t records[] = {0x24, 0xC0, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAB, 0x20, 0xE8, 0x22, 0x08};
  std::copy(std::begin(records), std::end(records), area.begin());
  // The adapter sits on slot 3; the entry still finds it.
  for (int i = 0; i < 4; ++i) AddChip();
  chips[0].reset();
  chips[1].reset();
  chips[2].reset();
  chips[3]->Chip().SetEfuse(area);
  chips[3]->Chip().Replug();

  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_EQ(run.driver().Entries(IDC_DEVICE_LIST).size(), 2u);
  // Typed but neither saved nor programmed: the dump puts the field back.
  ASSERT_TRUE(run.driver().TypeText(IDC_MAC, "FFFF"));
  EXPECT_EQ(DumpNow(run), WorkedExampleReport());
  EXPECT_EQ(run.Picture(), IDB_PASS);
  EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E01");
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
}

TEST_F(Dump, FailureTextsReplaceTheReport) {
  {
    SCOPED_TRACE("no adapter");
    RunDialog run([](CKD5510EfuseDlg& dlg) { dlg.m_message = "last report"; });
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(DumpNow(run), "No device selected!");
    EXPECT_EQ(run.Picture(), IDB_FAIL);
  }
  AddChip();
  AddChip();
  {
    SCOPED_TRACE("two adapters under Select All");
    RunDialog run;
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(DumpNow(run), "Please select ono device!");
    EXPECT_EQ(run.Picture(), IDB_FAIL);
    for (auto& chip : chips) EXPECT_EQ(chip->Requests().size(), 2u);  // the search's MAC reads only
  }
  {
    SCOPED_TRACE("read fails");
    chips[1]->FailFrom(IOCTL_READ_EFUSE, 47);  // the last of the 48 reads
    RunDialog run;
    ASSERT_TRUE(run.shown);
    ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 2));
    ASSERT_TRUE(run.driver().WaitIdle());
    EXPECT_EQ(DumpNow(run), "Read Efuse Error!");
    EXPECT_EQ(run.Picture(), IDB_FAIL);
  }
}

}  // namespace
}  // namespace kd5510
