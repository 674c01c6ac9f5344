// SPI flash programming: the requests it sends for an image, what the flash
// holds afterwards, and the SPI run through the dialog with its progress
// lines and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "platform/win32/win32.h"
#include "tests/runs/run_dialog.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/shell/program_threads.h"
#include "tool/operations/spi_flash.h"
#include "tool/operations/spi_flash_fault.h"
#include "tool/efuse/adapter_device.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::EndpointRequest;
using testing::RunDialog;
using testing::SettingsWithMac;
using testing::WriteBytes;

// A run that gets as far as the read-back shows this text. It is also the whole text of a run that
// fails in the compare with a single adapter selected, because such a failure adds no line.
constexpr char kProgressed[] = "SPI is Erasing...\r\nSPI is programming...\r\nread and compare...\r\n";

// Bytes that never repeat at a power of two, so a read-back that repeats
// can only come from the flash.
std::string NoiseBytes(size_t length) {
  // The fixed start value gives the same image on every run, so a failure can be repeated.
  std::string bytes(length, '\0');
  uint32_t state = 0x2545F491;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // The byte is taken from the top of the state. With arithmetic modulo 2^32 the low bits of
    // such a generator cycle quickly, the lowest eight with a period of at most 256, while bit 24
    // needs 2^25 steps, far more than the longest image made here.
    b = char(state >> 24);
  }
  return bytes;
}

// A pattern that steps by 13 modulo 256: 1, 14, 27 and so on. As 13 is odd, 256 bytes hold each
// value exactly once, and the pattern starts over at byte 256. That is enough to spot a shifted
// byte, but not a shift by 256, which is why the wrap tests use NoiseBytes.
std::string FileBytes(size_t length) {
  std::string bytes(length, '\0');
  for (size_t k = 0; k < length; ++k) bytes[k] = char(k * 13 + 1);
  return bytes;
}

// One request as the test reads it: code, then the two words of its input.
struct Seen {
  uint32_t code;
  uint32_t first;   // offset or register number
  uint32_t second;  // length or value (0 for a register read)
  bool operator==(const Seen&) const = default;
};

// Skips the first `from` requests and reduces the others to their header words, so the data bytes
// behind a write's header are not compared here. A test that cares about them has to look at
// input() itself.
std::vector<Seen> Summary(const std::vector<EndpointRequest>& requests, size_t from) {
  std::vector<Seen> seen;
  for (size_t i = from; i < requests.size(); ++i) {
    const std::vector<uint8_t> in = requests[i].input();
    const uint32_t code = requests[i].code();
    // A register read is decoded from 16 bits, so its input need only be two bytes long. The other
    // requests must carry at least four.
    const uint32_t first = code == IOCTL_READ_REG32 ? LoadLe16(in.data()) : LoadLe32(in.data());
    seen.push_back({code, first, in.size() >= 8 ? LoadLe32(in.data() + 4) : 0});
  }
  return seen;
}

class SpiRun : public testing::RunsOnChips {
 protected:
  // The settings exist before a dialog is opened, so a test can check afterwards that an SPI run
  // left the saved MAC alone.
  void SetUp() override { SaveSettings(SettingsWithMac("0A1B2C3D4E01", 1)); }
};

// The numbers follow from 4096 zero bytes plus 256 file bytes, 4352 in all or 17 pages of 256. The
// stream carries 4 + 8 * 512 + 388 = 4488 bytes, which is 17 * 264, so 8 bytes per page go out on
// top of the data.
TEST_F(SpiRun, ImageOf256BytesGoesOutInItsChunksAndLandsBehindTheZeroPrefix) {
  testing::ChipEndpoint& chip = AddChip();
  chip.Chip().SetFlash(std::vector<uint8_t>(1u << 20, 0x00));  // the erase must clear this
  const std::string file = FileBytes(256);
  WriteBytes(dir.File("KD5510.ISO"), file);

  RunDialog run;
  ASSERT_TRUE(run.shown);
  // Entry 0 is "Select All", so entry 1 is the first adapter. The choice decides the last line: a
  // single adapter reports "Selected Device", while Select All names the adapter by its MAC.
  ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(run.Run(SpiProgramThread), std::string(kProgressed) + "Selected Device Program sucess\r\n");
  EXPECT_EQ(run.Picture(), IDB_PASS);
  EXPECT_TRUE(run.driver().Enabled(IDC_PROGRAM));
  // Each progress line showed as it came.
  EXPECT_EQ(run.recorder.Texts(),
            (std::vector<std::string>{"", "SPI is Erasing...\r\n",
                                      "SPI is Erasing...\r\nSPI is programming...\r\n", kProgressed,
                                      std::string(kProgressed) + "Selected Device Program sucess\r\n"}));

  // After the search's two MAC reads: write enable, chip erase, the busy polls...
  std::vector<Seen> seen = Summary(chip.Requests(), 2);
  // Guards the fixed indexes below: two writes and at least one poll must be there.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Seen{IOCTL_WRITE_MEMORY, 0, 4}));
  EXPECT_EQ(seen[1], (Seen{IOCTL_WRITE_MEMORY, 0, 4}));
  // In Summary the two writes look the same, so their full inputs are compared: offset and length
  // as little-endian words, then four data bytes. Only the second data byte differs. Requests 2
  // and 3 are seen[0] and seen[1], as the two MAC reads come first.
  EXPECT_EQ(chip.Requests()[2].input(), (std::vector<uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 0x01, 0x60, 0xFF, 0xFF}));
  EXPECT_EQ(chip.Requests()[3].input(), (std::vector<uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 0x01, 0xE3, 0xFF, 0xFF}));
  // How many polls are sent depends on how long the flash stays busy, so the loop steps over as
  // many as there are and the test asks only for at least one.
  size_t at = 2;
  while (at < seen.size() && seen[at] == (Seen{IOCTL_READ_REG32, REG_FLASH_BUSY, 0})) ++at;
  EXPECT_GT(at, 2u);
  // ...then the page stream: the 4-byte start, eight chunks of 512, one of 388...
  std::vector<Seen> expected{{IOCTL_WRITE_MEMORY, 0, 4}};
  // The offsets run from 4 to 4 + 512 * 7 = 3588. The ninth chunk then starts at 4 again, so the
  // sender goes round a window instead of counting offsets up.
  for (uint32_t k = 0; k < 8; ++k) expected.push_back({IOCTL_WRITE_MEMORY, 4 + 512 * k, 512});
  expected.push_back({IOCTL_WRITE_MEMORY, 4, 388});
  // ...then the read-back: 68 chunks of 64, each behind its window base.
  for (uint32_t q = 0; q < 4352; q += 64) {
    // The window base is the address rounded down to 512 and the read offset is the rest. For q =
    // 576 the base is 512 and the offset 64. The base is written again for each chunk, even when
    // it has not changed.
    expected.push_back({IOCTL_WRITE_REG32, REG_FLASH_READ_BLOCK, q & ~0x1FFu});
    expected.push_back({IOCTL_READ_MEMORY, q & 0x1FF, 64});
  }
  // Comparing through to the end of the list also shows that no request follows the read-back.
  EXPECT_EQ(std::vector<Seen>(seen.begin() + long(at), seen.end()), expected);

  const std::vector<uint8_t> flash = chip.Chip().Flash();
  for (size_t k = 0; k < flash.size(); ++k) {
    // Three ranges are expected: zeros up to 4095, the file from 4096 to 4351, and 0xFF from there
    // on. The flash started as zeros, so the 0xFF tail shows that the erase covered the whole chip
    // and not just the programmed pages.
    const uint8_t want = k < 4096 ? 0x00 : k < 4096 + file.size() ? uint8_t(file[k - 4096]) : 0xFF;
    ASSERT_EQ(flash[k], want) << "flash address " << k;
  }
  // An SPI run writes no log, and the MAC in the settings is still the one from SetUp.
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E01");
}

TEST_F(SpiRun, ImageThatEndsInsideAPageIsComparedOverItsOwnLength) {
  testing::ChipEndpoint& chip = AddChip();
  const std::string file = FileBytes(300);
  WriteBytes(dir.File("KD5510.ISO"), file);
  // No entry is picked here, so the run goes over "Select All" and its last line carries the MAC
  // text, twelve zeros for a fresh chip.
  RunDialog run;
  ASSERT_TRUE(run.shown);
  EXPECT_EQ(run.Run(SpiProgramThread),
            std::string(kProgressed) + "Dev:000000000000  Program sucess\r\n");
  const std::vector<uint8_t> flash = chip.Chip().Flash();
  EXPECT_EQ(std::string(flash.begin() + 4096, flash.begin() + 4096 + 300), file);
  // The image ends at 4096 + 300 = 4396, inside the page from 4352 to 4607. The other 212 bytes of
  // that page must still read as erased.
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 4396, flash.begin() + 4608),
            std::vector<uint8_t>(212, 0xFF));
  // The read-back stops at T = 4396: its last chunk is 44 bytes.
  EXPECT_EQ(Summary(chip.Requests(), 0).back(), (Seen{IOCTL_READ_MEMORY, 4352 & 0x1FF, 44}));
}

TEST_F(SpiRun, FailureInEraseShowsOnlyTheFirstLine) {
  testing::ChipEndpoint& chip = AddChip();
  // The search still finds the adapter, because MAC reads use a different code,
  // IOCTL_READ_VENDOR_REG. The first register read of the run is the one that fails.
  chip.FailFrom(IOCTL_READ_REG32);  // the busy poll
  WriteBytes(dir.File("KD5510.ISO"), FileBytes(256));
  const std::string settings = testing::ReadBytes(dir.File("MPConf.ini"));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(run.driver().WaitIdle());
  // With one adapter selected a failure adds no line of its own, so only the picture shows it.
  EXPECT_EQ(run.Run(SpiProgramThread), "SPI is Erasing...\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  // The whole settings file is compared, so a changed counter or key would show as well as a
  // changed MAC.
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), settings);
}

// The erase comes before the image is read, so a missing, empty or locked file costs the flash its
// old contents. The three causes give the same dialog text.
TEST_F(SpiRun, ImageThatCannotBeHadFailsAfterTheErase) {
  struct Case {
    const char* name;
    bool present;
    size_t length;
    bool heldOpen;
  };
  const Case cases[] = {{"missing", false, 0, false},
                        {"empty", true, 0, false},
                        {"held open by another program", true, 256, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's adapter. Otherwise Select All would run over both and report two
    // lines.
    chips.clear();
    std::filesystem::remove(dir.File("KD5510.ISO"));
    testing::ChipEndpoint& chip = AddChip();
    chip.Chip().SetFlash(std::vector<uint8_t>(1u << 20, 0x5A));
    if (c.present) WriteBytes(dir.File("KD5510.ISO"), FileBytes(c.length));
    // CreateFileA reports failure with INVALID_HANDLE_VALUE and not with null, so this value
    // stands for "no handle" in the checks below.
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.heldOpen) {
      // A share mode of 0 makes other opens of the file fail while this handle lives, so it has to
      // stay open until the run is over. The relative path works because the test's directory is
      // also the working directory.
      holder = CreateFileA(".\\KD5510.ISO", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    RunDialog run;
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(run.Run(SpiProgramThread), "SPI is Erasing...\r\nDev:000000000000  Program Failed\r\n");
    EXPECT_EQ(run.Picture(), IDB_FAIL);
    EXPECT_EQ(chip.Chip().Flash(), std::vector<uint8_t>(1u << 20, 0xFF));  // left erased
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  }
}

TEST_F(SpiRun, FlashByteThatReadsBackWrongFailsAfterTheCompareLine) {
  testing::ChipEndpoint& chip = AddChip();
  // Address 4296 is byte 200 of the image and so lies inside the compared range of 4096 to 4351.
  // The change is made on reading, which means programming itself goes through and only the
  // compare can notice.
  chip.Chip().SetFlashReadFlip({4096 + 200, 0x10});
  WriteBytes(dir.File("KD5510.ISO"), FileBytes(256));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(run.Run(SpiProgramThread), kProgressed);
  EXPECT_EQ(run.Picture(), IDB_FAIL);
}

TEST_F(SpiRun, SelectAllShowsEachAdapterAsSoonAsItIsDone) {
  AddChip();
  AddChip();
  const std::string file = FileBytes(512);
  WriteBytes(dir.File("KD5510.ISO"), file);
  RunDialog run;
  ASSERT_TRUE(run.shown);
  // Both chips are fresh and show the same MAC text, so the two reports differ only in their
  // place. The second adapter's lines are appended to the first's, not shown in their stead.
  const std::string first = std::string(kProgressed) + "Dev:000000000000  Program sucess\r\n";
  const std::string both = first + kProgressed + "Dev:000000000000  Program sucess\r\n";
  EXPECT_EQ(run.Run(SpiProgramThread), both);
  EXPECT_EQ(run.Picture(), IDB_PASS);
  // The first adapter's line was on screen before the second adapter began.
  const std::vector<std::string> texts = run.recorder.Texts();
  // Finds the moment when the first adapter was finished. The very next text must add only the
  // second adapter's erase line, which would fail if results were gathered and shown at the end.
  const auto shown = std::find(texts.begin(), texts.end(), first);
  ASSERT_NE(shown, texts.end());
  ASSERT_NE(shown + 1, texts.end());
  EXPECT_EQ(*(shown + 1), first + "SPI is Erasing...\r\n");
  for (auto& chip : chips) {
    const std::vector<uint8_t> flash = chip->Chip().Flash();
    EXPECT_EQ(std::string(flash.begin() + 4096, flash.begin() + 4096 + 512), file);
  }
}

TEST_F(SpiRun, EntryThatNamesNoListedAdapterFailsUnderItsOwnText) {
  AddChip();
  WriteBytes(dir.File("KD5510.ISO"), FileBytes(256));
  RunDialog run;
  ASSERT_TRUE(run.shown);
  // Puts an entry in the list that has no adapter behind it. AddString returns the new index, or a
  // negative value on failure.
  ASSERT_GE(run.dlg.m_deviceList.AddString("0A0A0A0A0A0A"), 0);
  ASSERT_TRUE(run.driver().WaitIdle());
  // The unknown entry gets a result line but no progress lines, since it fails before a step is
  // started. One failure is enough for the fail picture, although the first adapter passed.
  EXPECT_EQ(run.Run(SpiProgramThread), std::string(kProgressed) +
                                           "Dev:000000000000  Program sucess\r\n"
                                           "Dev:0A0A0A0A0A0A  Program Failed\r\n");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  const auto& outcomes = run.dlg.LastRunOutcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].slot, 0);
  EXPECT_EQ(outcomes[0].outcome, "pass");
  EXPECT_EQ(outcomes[0].macBefore, "000000000000");
  // The recorded message is the result line without its line break. An entry without an adapter is
  // still recorded, with NO_ADAPTER as its slot, so outcomes line up with the list entries.
  EXPECT_EQ(outcomes[0].message, "Dev:000000000000  Program sucess");
  EXPECT_EQ(outcomes[1].slot, NO_ADAPTER);
  EXPECT_EQ(outcomes[1].outcome, "fail");
  EXPECT_EQ(outcomes[1].message, "Dev:0A0A0A0A0A0A  Program Failed");
}

TEST_F(SpiRun, NoAdapterSaysSo) {
  RunDialog run;
  ASSERT_TRUE(run.shown);
  EXPECT_EQ(run.Run(SpiProgramThread), "No device find!");
  EXPECT_EQ(run.Picture(), IDB_FAIL);
  // The button is enabled after the run even though there was nothing to program.
  EXPECT_TRUE(run.driver().Enabled(IDC_PROGRAM));
}

// The erase on its own: a flash engine that never reports idle fails the
// adapter once the bound is reached, whatever it reads.
TEST_F(SpiRun, EraseGivesUpAtItsBound) {
  testing::ChipEndpoint& chip = AddChip();
  CAdapterDevice device;
  ASSERT_TRUE(device.Open(0));
  chip.Chip().SetFlashAlwaysBusy(true);
  // The short bound replaces the default one, so the test takes about 50 ms for each call.
  EXPECT_FALSE(EraseSpiFlash(device, nullptr, std::chrono::milliseconds(50)));
  // The busy state is cleared first, so the second call depends on the register's answer alone. A
  // reply of all ones must not be taken for idle either.
  chip.Chip().SetFlashAlwaysBusy(false);
  chip.AnswerRegister(REG_FLASH_BUSY, 0xFFFFFFFF);
  EXPECT_FALSE(EraseSpiFlash(device, nullptr, std::chrono::milliseconds(50)));
  // The last request is always a poll: nothing was sent behind the erase.
  EXPECT_EQ(Summary(chip.Requests(), 0).back(), (Seen{IOCTL_READ_REG32, REG_FLASH_BUSY, 0}));
}

TEST_F(SpiRun, StopRequestEndsEachStepBeforeItsNextRequest) {
  testing::ChipEndpoint& chip = AddChip();
  CAdapterDevice device;
  ASSERT_TRUE(device.Open(0));
  // Counted after Open, because opening already sends the two MAC reads.
  const size_t before = chip.Requests().size();
  RunStopFlag stop;
  // The stop is requested before the steps begin, so each must look at the flag before its first
  // request, not just between requests.
  stop.Request();
  std::vector<uint8_t> buffer(4352, 0);
  EXPECT_FALSE(EraseSpiFlash(device, &stop));
  EXPECT_FALSE(WriteSpiImage(device, buffer.data(), uint32_t(buffer.size()), &stop));
  EXPECT_FALSE(ReadSpiFlash(device, buffer.data(), uint32_t(buffer.size()), &stop));
  EXPECT_EQ(chip.Requests().size(), before);
}

// 65536 bytes, of which 61440 are left behind the 4096-byte prefix.
constexpr uint32_t kSmallFlash = 64 * 1024;

sim::ChipOptions SmallFlash() {
  sim::ChipOptions options;
  options.flashSize = kSmallFlash;
  return options;
}

// The image against the flash's size. What fits behind the prefix is
// programmed; past that the flash's addresses wrap, the image's end lands
// over its start, and the failure names the flash size the read-back shows.
// An image past the 24-bit addresses fails before the erase.
TEST_F(SpiRun, ImageAgainstTheFlashSizeIsProgrammedOrFailsNamingWhy) {
  using Kind = SpiFlashFault::Kind;
  struct Case {
    const char* name;
    uint64_t length;
    Kind kind;  // None: programmed
  };
  // The edge lies at 61440 bytes. An image of 61441 needs 65537 bytes, so its last byte goes to
  // address 65536, which wraps to 0 and meets the prefix. The larger cases wrap further, the
  // longest of them several times round.
  const Case cases[] = {
      {"smaller than the room behind the prefix", kSmallFlash - 4096 - 300, Kind::None},
      {"filling the flash with the prefix", kSmallFlash - 4096, Kind::None},
      {"one byte past the room", kSmallFlash - 4096 + 1, Kind::FlashTooSmall},
      {"exactly the flash size", kSmallFlash, Kind::FlashTooSmall},
      {"one byte more than the flash", kSmallFlash + 1, Kind::FlashTooSmall},
      {"much bigger than the flash", 5 * kSmallFlash + 123, Kind::FlashTooSmall},
      {"past the 24-bit addresses", SPI_IMAGE_ROOM + 1, Kind::PastAddresses},
  };
  const std::vector<uint8_t> before(kSmallFlash, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chips.clear();
    testing::ChipEndpoint& chip = AddChip(SmallFlash());
    chip.Chip().SetFlash(before);
    const std::filesystem::path image = dir.File("KD5510.ISO");
    std::string file;
    if (c.kind == Kind::PastAddresses) {
      // The content does not matter here, so `file` stays empty and is not compared in this case.
      WriteBytes(image, "x");
      std::filesystem::resize_file(image, c.length);  // sparse: only its length is looked at
    } else {
      file = NoiseBytes(c.length);
      WriteBytes(image, file);
    }
    CAdapterDevice device;
    ASSERT_TRUE(device.Open(0));
    const size_t opened = chip.Requests().size();
    std::vector<std::string> lines;
    SpiFlashFault fault;
    // The result is 1 for a programmed flash and 0 for a failure. The callback receives single
    // lines, unlike the dialog's text, which grows, and it copies them because a string_view does
    // not own its characters.
    const int programmed = ProgramSpiFlash(
        device, nullptr, [&lines](std::string_view line) { lines.emplace_back(line); }, {}, &fault);
    EXPECT_EQ(programmed, c.kind == Kind::None ? 1 : 0);
    EXPECT_EQ(fault.kind, c.kind);
    const std::vector<uint8_t> flash = chip.Chip().Flash();
    if (c.kind == Kind::None) {
      // Only the three progress lines come from here. The result line is added by the dialog's
      // run.
      EXPECT_EQ(lines.size(), 3u);
      EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 4096), std::vector<uint8_t>(4096, 0));
      EXPECT_EQ(std::string(flash.begin() + 4096, flash.begin() + 4096 + long(c.length)), file);
      continue;
    }
    EXPECT_EQ(fault.imageLength, c.length);
    // The length needed includes the prefix: 61441 bytes of image need 65537 bytes of flash.
    EXPECT_EQ(fault.needed, c.length + 4096);
    const std::string described = DescribeSpiFlashFault(fault);
    EXPECT_NE(described.find(std::to_string(c.length) + " bytes"), std::string::npos) << described;
    if (c.kind == Kind::PastAddresses) {
      // Nothing was sent after the search: the flash is as it was.
      EXPECT_EQ(lines, std::vector<std::string>{"SPI is Erasing...\r\n"});
      EXPECT_EQ(chip.Requests().size(), opened);
      EXPECT_EQ(flash, before);
      EXPECT_NE(described.find("nothing was erased"), std::string::npos) << described;
    } else {
      EXPECT_EQ(lines.size(), 3u);  // failed after "read and compare..."
      EXPECT_EQ(fault.flashSize, kSmallFlash);
      EXPECT_NE(described.find("the flash holds 65536"), std::string::npos) << described;
    }
  }
}

// The dialog's texts stay as they are; the cause goes with the adapter's
// outcome, for the command line.
TEST_F(SpiRun, ImageTooBigForTheFlashKeepsTheDialogTextsAndRecordsTheCause) {
  AddChip(SmallFlash());
  WriteBytes(dir.File("KD5510.ISO"), NoiseBytes(kSmallFlash));
  // Both rounds use the same chip and file, each with a new dialog. The second starts on the flash
  // the first one left behind, which the erase clears.
  for (const bool single : {true, false}) {
    SCOPED_TRACE(single ? "one adapter" : "Select All");
    RunDialog run;
    ASSERT_TRUE(run.shown);
    if (single) {
      ASSERT_TRUE(run.driver().SelectEntry(IDC_DEVICE_LIST, 1));
      ASSERT_TRUE(run.driver().WaitIdle());
    }
    // The single run ends with the progress lines and Select All adds its failure line. Neither
    // text mentions the size; that is found only in the outcome's cause.
    EXPECT_EQ(run.Run(SpiProgramThread),
              single ? std::string(kProgressed) : std::string(kProgressed) + "Dev:000000000000  Program Failed\r\n");
    EXPECT_EQ(run.Picture(), IDB_FAIL);
    const auto& outcomes = run.dlg.LastRunOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome, "fail");
    EXPECT_NE(outcomes[0].cause.find("does not fit the flash"), std::string::npos) << outcomes[0].cause;
  }
}

}  // namespace
}  // namespace kd5510
