// The runs end to end: the dialog's runs against kd5510d, whose driver
// carries every request to the chip models and keeps their efuse and flash
// in state files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/runs/run_dialog.h"
#include "tests/support/host/host_process.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/shell/program_threads.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::DecodedMac;
using testing::ErasedArea;
using testing::LogLine;
using testing::ReadBytes;
using testing::RunDialog;
using testing::SettingsWithMac;
using testing::WriteBytes;

// Drives the tool's dialog through efuse, SPI and dump runs against a kd5510d process, then checks
// what the operator saw, the log, the saved settings and the chips' contents. The fixture's
// constructor points KD5510_DEVICE_DIR at the host's device directory before a dialog opens. Each
// test starts the host, after writing chip state if it needs some, saves the settings and only
// then builds a RunDialog, which loads them and searches for adapters as it starts. Efuse and
// flash state are read after host.Stop().
const std::string kFresh = "000000000000";
// What one adapter adds in an SPI run that gets through; one that fails in erase shows the first
// line only.
constexpr char kProgressed[] = "SPI is Erasing...\r\nSPI is programming...\r\nread and compare...\r\n";

class RunsOnHost : public ::testing::Test {
 protected:
  RunsOnHost() { setenv("KD5510_DEVICE_DIR", host.DeviceDir().c_str(), 1); }
  ~RunsOnHost() override { unsetenv("KD5510_DEVICE_DIR"); }

  std::vector<LogLine> Log() const { return testing::ReadLog(dir.File("log.txt")); }
  std::string SavedMac() const { return LoadSettings().wanted.mac; }

  // Declared before host, so the directory is destroyed after it.
  testing::TempDir dir{testing::WorkingDirectory::kInside};  // also the working directory
  testing::HostProcess host;
};

TEST_F(RunsOnHost, EfuseSelectAllStopsAtTheSecondAdapterThatFailsToVerify) {
  // The second chip's efuse has a bit stuck at 0 where the new MAC record's
  // first byte goes: the write cannot set it, the read-back shows it.
  auto stuck = ErasedArea();
  // 0xFD has only bit 1 cleared, a bit that the MAC's leading byte 0x0A (0000 1010) needs.
  stuck[3] = 0xFD;
  host.WriteEfuseState(1, stuck);
  ASSERT_TRUE(host.Start(3));
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));

  {
    RunDialog run;
    ASSERT_TRUE(run.shown);
    ASSERT_EQ(run.driver().Entries(IDC_DEVICE_LIST),
              (std::vector<std::string>{"Select All", kFresh, kFresh, kFresh}));
    EXPECT_EQ(run.Run(EfuseProgramThread),
              "Dev:0A1B2C3D4E01  Program sucess\r\nDev:0A1B2C3D4E02  Program Failed\r\n");
    // The address moves on once, for the first adapter's success; the one that failed stays shown
    // and saved.
    EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E02");
    EXPECT_TRUE(run.driver().Enabled(IDC_PROGRAM));
    EXPECT_EQ(run.Picture(), IDB_FAIL);
  }
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E01", "SUCCESS"}, {"0A1B2C3D4E02", "fail"}}));
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");
  host.Stop();
  EXPECT_EQ(DecodedMac(host.EfuseState(0)), "0A1B2C3D4E01");
  // The run ended at the failure, so the third adapter was not written.
  EXPECT_EQ(host.EfuseState(2), ErasedArea());
}

TEST_F(RunsOnHost, EfuseOnTheSelectedAdapterSucceeds) {
  ASSERT_TRUE(host.Start(1));
  SaveSettings(SettingsWithMac("0A1B2C3D4E55"));
  {
    RunDialog run;
    ASSERT_TRUE(run.shown);
    // Entry 0 is "Select All", so entry 1 is the first adapter.
    ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
    ASSERT_TRUE(run.driver().WaitIdle());
    EXPECT_EQ(run.Run(EfuseProgramThread), "0A1B2C3D4E55Selected Device Program sucess\r\n");
    EXPECT_EQ(run.driver().Text(IDC_MAC), "0A1B2C3D4E56");
    EXPECT_EQ(run.Picture(), IDB_PASS);
  }
  EXPECT_EQ(Log(), (std::vector<LogLine>{{"0A1B2C3D4E55", "SUCCESS"}}));
  host.Stop();
  EXPECT_EQ(DecodedMac(host.EfuseState(0)), "0A1B2C3D4E55");
}

TEST_F(RunsOnHost, SpiRunOnAnAdapterPulledOutFailsInErase) {
  ASSERT_TRUE(host.Start(1));
  SaveSettings(SettingsWithMac("0A1B2C3D4E01", 1));
  // Kept as bytes, to show at the end that the failed run left the settings file alone.
  const std::string settings = ReadBytes(dir.File("MPConf.ini"));
  WriteBytes(dir.File("KD5510.ISO"), std::string(256, 'x'));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(run.driver().WaitIdle());
  // Listed, then gone: the handle stays open but the device answers no more.
  ASSERT_TRUE(host.Ctl({"unplug", "0"}));
  // The run must not start while the endpoint is still there, or it could reach the chip.
  ASSERT_TRUE(host.WaitEndpoint(0, false));
  EXPECT_EQ(run.Run(SpiProgramThread), "SPI is Erasing...\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  EXPECT_EQ(ReadBytes(dir.File("MPConf.ini")), settings);
}

TEST_F(RunsOnHost, SpiSelectAllOverTwoShowsEachAsItIsDone) {
  ASSERT_TRUE(host.Start(2));
  SaveSettings(SettingsWithMac("0A1B2C3D4E01", 1));
  std::string image(256, '\0');
  // Counts down from 0xFF to 0x00, so each byte value occurs once and a wrong bit or byte order
  // would show in the flash.
  for (size_t k = 0; k < image.size(); ++k) image[k] = char(255 - k);
  WriteBytes(dir.File("KD5510.ISO"), image);
  const std::string first = std::string(kProgressed) + "Dev:000000000000  Program sucess\r\n";
  {
    RunDialog run;
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(run.Run(SpiProgramThread), first + kProgressed + "Dev:000000000000  Program sucess\r\n");
    EXPECT_EQ(run.Picture(), IDB_PASS);
    const std::vector<std::string> texts = run.recorder.Texts();
    const auto shown = std::find(texts.begin(), texts.end(), first);
    ASSERT_NE(shown, texts.end());
    ASSERT_NE(shown + 1, texts.end());
    // The recorder keeps each new text in order, so the entry right after the first adapter's full
    // text shows that the operator saw it before the second erase began.
    EXPECT_EQ(*(shown + 1), first + "SPI is Erasing...\r\n");
  }
  host.Stop();
  for (unsigned chip = 0; chip < 2; ++chip) {
    const std::string flash = host.FlashState(chip);
    ASSERT_GE(flash.size(), 8192u);
    EXPECT_EQ(flash.substr(0, 4096), std::string(4096, '\0')) << chip;
    EXPECT_EQ(flash.substr(4096, 256), image) << chip;
    // 4352 is the 4096-byte zero prefix plus the 256-byte image; the page after it must still be
    // erased.
    EXPECT_EQ(flash.substr(4352, 256), std::string(256, '\xFF')) << chip;
  }
}

TEST_F(RunsOnHost, DumpShowsTheWorkedExample) {
  auto area = ErasedArea();
  const uint8_t records[] = {0x24, 0xC0, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAB, 0x20, 0xE8, 0x22, 0x08};
  std::copy(std::begin(records), std::end(records), area.begin());
  host.WriteEfuseState(0, area);
  ASSERT_TRUE(host.Start(1));
  SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  // The list shows the MAC decoded from the chip, not the one in the settings.
  ASSERT_EQ(run.driver().Entries(IDC_DEVICE_LIST),
            (std::vector<std::string>{"Select All", "0011223344AB"}));
  ASSERT_TRUE(run.driver().Click(IDC_DUMP));
  ASSERT_TRUE(run.driver().WaitIdle());
  const std::string report = run.driver().Text(IDC_MESSAGE).value_or("");
  EXPECT_EQ(report.substr(0, 50), "24 C0 01 11 22 33 44 AB 20 E8 22 08 FF FF FF FF \r\n");
  const size_t tail = report.find("Current Configuration:");
  // Each row is 16 bytes of three characters plus CR LF, 50 in all, and 12 rows cover 192 bytes.
  // The assert also keeps substr below from throwing when the heading is not found.
  ASSERT_EQ(tail, 12u * 50u);
  EXPECT_EQ(report.substr(tail),
            "Current Configuration:\r\nMAC:00:11:22:33:44:AB\r\nManufacture String:Quillane\r\n"
            "Product String:USB 10/100 LAN\r\nVID:6A5D\r\nPID:5510\r\nLED CFG:A93C\r\nSPI:Enabled");
  EXPECT_EQ(run.Picture(), IDB_PASS);
}

}  // namespace
}  // namespace kd5510
