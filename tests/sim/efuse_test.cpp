/*
 * Exercises the chip's efuse area through vendor control requests: how writes combine with what is
 * already burned, where accesses are refused, and when burned settings start to apply.
 * Descriptors, registers and the loaded configuration are compared before and after a replug to
 * show that burning alone changes none of them. The last test attaches state files and checks that
 * a second chip object picks up the efuse and flash contents the first one left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/descriptors.h"
#include "tests/sim/chip_test_access.h"
#include "tests/support/process/temp_dir.h"

namespace sim_test {
namespace {

using kd5510::REQ_EFUSE;

// `word` counts 16-bit units, not bytes; its low half travels in the request's value and its high
// half in the index.
UsbResult WriteEfuse(Kd5510Chip& chip, uint32_t word, std::vector<uint8_t> bytes) {
  return VendorOut(chip, REQ_EFUSE, static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16), bytes);
}

// The index is fixed at 0, so `word` must fit in 16 bits. Tests of the high address half call
// VendorIn directly.
std::vector<uint8_t> ReadEfuse(Kd5510Chip& chip, uint32_t word) {
  std::vector<uint8_t> out;
  EXPECT_EQ(VendorIn(chip, REQ_EFUSE, static_cast<uint16_t>(word), 0, 4, &out).status, UsbStatus::Done);
  return out;
}

// Issues the standard GET_DESCRIPTOR request, with the type in the high byte of the value.
// `length` is an upper limit: the result is cut to what the chip returned.
std::vector<uint8_t> GetDescriptor(Kd5510Chip& chip, uint8_t type, uint8_t index, uint16_t length) {
  std::vector<uint8_t> out(length);
  UsbSetupPacket setup{0x80, 6, static_cast<uint16_t>((type << 8) | index), 0, length};
  UsbResult r = chip.Control(setup, out.data());
  EXPECT_EQ(r.status, UsbStatus::Done);
  out.resize(r.length);
  return out;
}

TEST(EfuseTest, WritesOnlyClearBitsAndAccessesStayInsideTheArea) {
  Kd5510Chip chip;
  chip.PowerOn();
  EXPECT_EQ(ReadEfuse(chip, 0), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  ASSERT_EQ(WriteEfuse(chip, 0, {0x0F, 0xFF, 0x00, 0xAB}).status, UsbStatus::Done);
  EXPECT_EQ(ReadEfuse(chip, 0), (std::vector<uint8_t>{0x0F, 0xFF, 0x00, 0xAB}));
  // Rewriting cannot set a blown bit again: the read-back shows the difference.
  ASSERT_EQ(WriteEfuse(chip, 0, {0xF0, 0x3C, 0xFF, 0xAB}).status, UsbStatus::Done);
  // Each byte is the AND of old and new: 0x0F & 0xF0 = 0x00, 0xFF & 0x3C = 0x3C.
  EXPECT_EQ(ReadEfuse(chip, 0), (std::vector<uint8_t>{0x00, 0x3C, 0x00, 0xAB}));
  // Word 1 overlaps the second half of word 0's access.
  EXPECT_EQ(ReadEfuse(chip, 1), (std::vector<uint8_t>{0x00, 0xAB, 0xFF, 0xFF}));

  // Word 94 is the last valid address: it covers bytes 188 to 191 of the 192-byte area. Word 95
  // would need bytes 190 to 193 and stalls, for reads and writes alike.
  ASSERT_EQ(WriteEfuse(chip, 94, {0x12, 0x34, 0x56, 0x78}).status, UsbStatus::Done);
  EXPECT_EQ(chip.Efuse()[188], 0x12);
  EXPECT_EQ(chip.Efuse()[191], 0x78);
  std::vector<uint8_t> out;
  EXPECT_EQ(VendorIn(chip, REQ_EFUSE, 95, 0, 4, &out).status, UsbStatus::Stall);
  EXPECT_EQ(WriteEfuse(chip, 95, {0, 0, 0, 0}).status, UsbStatus::Stall);
  EXPECT_EQ(VendorIn(chip, REQ_EFUSE, 0, 1, 4, &out).status, UsbStatus::Stall);  // address 0x10000
  EXPECT_EQ(VendorIn(chip, REQ_EFUSE, 0, 0, 2, &out).status, UsbStatus::Stall);
}

TEST(EfuseTest, BurnedConfigurationTakesEffectAtTheNextPowerOn) {
  Kd5510Chip chip;
  chip.PowerOn();
  // MAC 00-0C-0E-07-1B-21, VID 0x1234, PID 0xABCD, manufacturer "Acme",
  // LED 12 34, SPI enabled; end marker by the erased bytes behind.
  std::vector<uint8_t> records = {0x25, 0xC0, 0x00, 0x00, 0x0C, 0x0E, 0x07, 0x1B, 0x21,
                                  0x43, 0xC0, 0x50, 0x34, 0x12, 0xCD, 0xAB,
                                  0x49, 0xC0, 0xDC, 10, 0x03, 'A', 0, 'c', 0, 'm', 0, 'e', 0,
                                  0x21, 0xDD, 0x90, 0x12, 0x34,
                                  0x20, 0xE8, 0x22, 0x08};
  while (records.size() % 4 != 0) records.push_back(0xFF);
  // The 38 record bytes, padded to 40, take ten writes. `i` counts bytes and the address 16-bit
  // words, so i / 2 gives words 0, 2, up to 18. The 0xFF padding clears no bits.
  for (size_t i = 0; i < records.size(); i += 4) {
    ASSERT_EQ(WriteEfuse(chip, static_cast<uint32_t>(i / 2), {records.begin() + i, records.begin() + i + 4}).status,
              UsbStatus::Done);
  }

  // Not yet: the chip still runs with what it loaded at power-on.
  EXPECT_EQ(ReadVendor(chip, kd5510::VENDOR_MAC_LOW), 0u);
  EXPECT_EQ(ReadReg(chip, kd5510::REG_MAC_LOW), 0u);
  std::vector<uint8_t> device = GetDescriptor(chip, 1, 0, 18);
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(kd5510::LoadLe16(&device[8]), kd5510::DEFAULT_VENDOR_ID);

  // The chip loads its efuse at power-on, so the burned records apply from here on.
  chip.Replug();
  // The same address appears in two byte orders: the vendor read has its last byte, 0x21, in the
  // lowest bits, while the MAC register has its first, 0x00, there.
  EXPECT_EQ(ReadVendor(chip, kd5510::VENDOR_MAC_LOW), 0x0E071B21u);   // bytes 5,4,3,2
  EXPECT_EQ(ReadVendor(chip, kd5510::VENDOR_MAC_HIGH), 0x0000000Cu);  // byte 1, byte 0 above it
  EXPECT_EQ(ReadReg(chip, kd5510::REG_MAC_LOW), 0x070E0C00u);         // bytes 0-3
  EXPECT_EQ(ReadReg(chip, kd5510::REG_MAC_HIGH), 0x0000211Bu);        // bytes 4-5
  device = GetDescriptor(chip, 1, 0, 18);
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(kd5510::LoadLe16(&device[8]), 0x1234);
  EXPECT_EQ(kd5510::LoadLe16(&device[10]), 0xABCD);
  EXPECT_EQ(GetDescriptor(chip, 3, kd5510::sim::STRING_MANUFACTURER, 255),
            (std::vector<uint8_t>{10, 0x03, 'A', 0, 'c', 0, 'm', 0, 'e', 0}));
  const std::vector<uint8_t> product = GetDescriptor(chip, 3, kd5510::sim::STRING_PRODUCT, 255);
  // 2 header bytes plus 14 UTF-16 characters of 2 bytes each. No product record was burned, so the
  // default string stays.
  ASSERT_EQ(product.size(), 30u);  // still "USB 10/100 LAN"
  EXPECT_EQ(product[2], 'U');
  EXPECT_EQ(chip.Config().led, (std::array<uint8_t, 2>{0x12, 0x34}));
  EXPECT_TRUE(chip.Config().spiEnabled);
}

class StateFileTest : public ::testing::Test {
 protected:
  // Must be declared before dir_, whose initializer calls temp_.Path().
  kd5510::testing::TempDir temp_;
  const std::filesystem::path dir_ = temp_.Path();
};

TEST_F(StateFileTest, BurnsAndFlashSurviveARestartAndABadFileIsRefusedUntouched) {
  const kd5510::sim::StatePaths paths = kd5510::sim::ChipStatePaths(dir_, 3);
  EXPECT_EQ(paths.efuse.filename(), "chip03.efuse");
  EXPECT_EQ(paths.flash.filename(), "chip03.flash");
  kd5510::sim::ChipOptions options;
  options.flashSize = 64 * 1024;
  {
    Kd5510Chip chip(options);
    std::string error;
    ASSERT_TRUE(chip.AttachStateFiles(paths, &error)) << error;
    chip.PowerOn();
    // Word 2 is byte 4, so these values come back as Efuse()[4] to [7] in the second chip.
    ASSERT_EQ(WriteEfuse(chip, 2, {0x20, 0xC0, 0x05, 0x77}).status, UsbStatus::Done);
    std::vector<uint8_t> flash(options.flashSize, 0xFF);
    flash[0x1234] = 0x5A;
    chip.SetFlash(flash);
    EXPECT_EQ(chip.PersistError(), "");
  }
  EXPECT_EQ(std::filesystem::file_size(paths.efuse), 192u);
  EXPECT_EQ(std::filesystem::file_size(paths.flash), options.flashSize);
  {
    // This chip is not powered on: attaching the files is enough to make their contents visible.
    Kd5510Chip chip(options);
    std::string error;
    ASSERT_TRUE(chip.AttachStateFiles(paths, &error)) << error;
    EXPECT_EQ(chip.Efuse()[4], 0x20);
    EXPECT_EQ(chip.Efuse()[7], 0x77);
    EXPECT_EQ(chip.Flash()[0x1234], 0x5A);
  }
  // A flash file of another size belongs to another flash: refused as is.
  kd5510::sim::ChipOptions bigger = options;
  bigger.flashSize = 128 * 1024;
  Kd5510Chip chip(bigger);
  std::string error;
  EXPECT_FALSE(chip.AttachStateFiles(paths, &error));
  // The message has to name the file at fault, and the size check below shows that the refused
  // file was neither grown nor cut.
  EXPECT_NE(error.find("chip03.flash"), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(paths.flash), options.flashSize);
}

}  // namespace
}  // namespace sim_test
