// The dialog's start-up and data exchange, with adapters the test serves.
#include "tool/shell/efuse_dlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/tool/fake_adapter.h"
#include "tests/shell/running_efuse_dialog.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::FakeAdapter;
using testing::RunningEfuseDialog;

constexpr int kModeControls[] = {IDC_MAC, IDC_LED,  IDC_SPI_ENABLE, IDC_MANU,    IDC_PROS,
                                 IDC_VID, IDC_PID, IDC_DUMP,       IDC_SAVE_CFG};

class EfuseDialog : public ::testing::Test {
 protected:
  EfuseDialog() { setenv("KD5510_DEVICE_DIR", dir.Path().c_str(), 1); }
  ~EfuseDialog() override { unsetenv("KD5510_DEVICE_DIR"); }

  void WriteSettings(const std::string& body) {
    testing::WriteBytes(dir.File("MPConf.ini"), "[CFG]\r\n" + body);
  }

  // The working directory and the device directory.
  testing::TempDir dir{testing::WorkingDirectory::kInside};
};

TEST_F(EfuseDialog, StartWithoutSettingsAndOneAdapter) {
  FakeAdapter adapter(dir.Path(), 2, {0x55, 0x44, 0x33, 0x22}, {0x11, 0x00, 0, 0});
  RunningEfuseDialog running;
  ASSERT_TRUE(running.shown);
  auto& driver = running.driver();
  EXPECT_EQ(driver.Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", "001122334455"}));
  EXPECT_EQ(driver.Selection(IDC_DEVICE_LIST), 0);
  for (int id : {IDC_MAC, IDC_LED, IDC_MANU, IDC_PROS, IDC_VID, IDC_PID}) EXPECT_EQ(driver.Text(id), "") << id;
  // A missing bspi shows clear and becomes 0; a missing mode selects no button.
  EXPECT_EQ(driver.Check(IDC_SPI_ENABLE), BST_UNCHECKED);
  EXPECT_EQ(running.dlg.bspi, 0);
  EXPECT_EQ(driver.Check(IDC_MODE_EFUSE), BST_UNCHECKED);
  EXPECT_EQ(driver.Check(IDC_MODE_SPI), BST_UNCHECKED);
  EXPECT_EQ(running.dlg.bmpspi, -1);
  for (int id : kModeControls) EXPECT_FALSE(driver.Enabled(id)) << id;
  EXPECT_TRUE(driver.Enabled(IDC_PROGRAM));
  EXPECT_EQ(driver.FocusId(), IDC_PROGRAM);
  // Nothing is written at start-up.
  EXPECT_FALSE(std::filesystem::exists(dir.File("MPConf.ini")));
}

TEST_F(EfuseDialog, ModeFromTheSettingsFile) {
  struct Case {
    const char* bmpspi;
    int efuseCheck, spiCheck;
    bool configEnabled;
  };
  for (const Case& c : {Case{"0", BST_CHECKED, BST_UNCHECKED, true}, Case{"1", BST_UNCHECKED, BST_CHECKED, false}}) {
    WriteSettings(std::string("mac=0A1B2C3D4E01\r\nvid=6a5d\r\nbspi=1\r\nbmpspi=") + c.bmpspi + "\r\n");
    RunningEfuseDialog running;  // no adapter
    ASSERT_TRUE(running.shown);
    auto& driver = running.driver();
    EXPECT_EQ(driver.Text(IDC_MAC), "0A1B2C3D4E01");
    EXPECT_EQ(driver.Text(IDC_VID), "6a5d");
    EXPECT_EQ(driver.Check(IDC_SPI_ENABLE), BST_CHECKED);
    EXPECT_EQ(driver.Check(IDC_MODE_EFUSE), c.efuseCheck) << c.bmpspi;
    EXPECT_EQ(driver.Check(IDC_MODE_SPI), c.spiCheck) << c.bmpspi;
    for (int id : kModeControls) EXPECT_EQ(driver.Enabled(id), c.configEnabled) << c.bmpspi << " " << id;
    // No adapter: "Program" stays off; in Efuse mode "Dump" is on all the same.
    EXPECT_FALSE(driver.Enabled(IDC_PROGRAM));
    EXPECT_TRUE(driver.Entries(IDC_DEVICE_LIST).empty());
  }
}

// A failed step ends the exchange there: earlier fields are taken, later
// ones keep their values.
TEST_F(EfuseDialog, ExchangeStopsAtTheFirstTextOverItsLimit) {
  WriteSettings("mac=001122334455\r\nled=ABCDEF\r\nmanu=Old maker\r\nbmpspi=0\r\n");
  RunningEfuseDialog running;
  ASSERT_TRUE(running.shown);
  auto& driver = running.driver();
  EXPECT_EQ(driver.Text(IDC_LED), "ABCDEF");  // loaded whole
  ASSERT_TRUE(driver.SetText(IDC_MAC, "AABBCCDDEEFF"));
  ASSERT_TRUE(driver.SetText(IDC_MANU, "New maker"));
  ASSERT_TRUE(driver.WaitIdle());

  // The close command copies the controls to the fields first.
  ASSERT_TRUE(running.dlg.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0));
  ASSERT_TRUE(driver.WaitIdle());
  ASSERT_EQ(driver.MessageBoxes().size(), 1u);
  EXPECT_EQ(driver.MessageBoxes()[0].text, "Enter no more than 4 characters.");
  EXPECT_EQ(driver.FocusId(), IDC_LED);
  EXPECT_TRUE(driver.IsOpen());
  EXPECT_EQ(running.dlg.mac, "AABBCCDDEEFF");
  EXPECT_EQ(running.dlg.manu, "Old maker");
}

}  // namespace
}  // namespace kd5510
