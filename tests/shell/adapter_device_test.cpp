// The adapter slot and the efuse wrappers against endpoints the test
// serves itself, where every request can be looked at and any reply given.
#include "tool/efuse/adapter_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/tool/fake_adapter.h"
#include "tests/shell/running_efuse_dialog.h"
#include "tests/support/process/temp_dir.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::EndpointRequest;
using testing::FakeAdapter;

// The form in which a request carries a register number or efuse address: four bytes, lowest
// first.
std::vector<uint8_t> Le32(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  StoreLe32(bytes.data(), value);
  return bytes;
}

// Points the slot code at a private directory in which FakeAdapter serves its endpoints, so no
// real device is opened. The variable has to be set before a slot is opened.
class AdapterDevice : public ::testing::Test {
 protected:
  // The directory is a member and is therefore built before this body asks for its path. The
  // destructor's body likewise runs before the directory goes.
  AdapterDevice() { setenv("KD5510_DEVICE_DIR", dir.Path().c_str(), 1); }
  ~AdapterDevice() override { unsetenv("KD5510_DEVICE_DIR"); }

  testing::TempDir dir{testing::WorkingDirectory::kInside};
};

TEST_F(AdapterDevice, MacRegistersReadInDisplayOrder) {
  // Bits 31..16 of the high register are not part of the address.
  FakeAdapter fake(dir.Path(), 3, {0x55, 0x44, 0x33, 0x22}, {0x11, 0x00, 0xAB, 0xCD});
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(3));
  EXPECT_EQ(slot.GetMacText(), "001122334455");
  EXPECT_TRUE(slot.HasMac());

  const auto requests = fake.Requests();
  // Open reads the MAC itself, with one request for each register. Later tests count these two
  // requests as their base.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code(), IOCTL_READ_VENDOR_REG);
  EXPECT_EQ(requests[0].input(), Le32(0x40000034));
  EXPECT_EQ(requests[0].outputLength(), 4u);
  EXPECT_EQ(requests[1].input(), Le32(0x40000038));
}

TEST_F(AdapterDevice, HexDigitsAreUpperCase) {
  FakeAdapter fake(dir.Path(), 0, {0xEF, 0xBE, 0xAD, 0xDE}, {0xFE, 0xCA, 0, 0});
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(0));
  EXPECT_EQ(slot.GetMacText(), "CAFEDEADBEEF");
}

TEST_F(AdapterDevice, SlotTenOpensDeviceZeroA) {
  CAdapterDevice slot;
  {
    // The device name holds the slot number as two hex digits, so slot 10 must not open the name
    // ending in 10. The block ends this endpoint before the right one is set up.
    FakeAdapter wrongName(dir.Path(), 0x10);  // KDUSBNET10
    EXPECT_FALSE(slot.Open(10));
    EXPECT_FALSE(slot.IsOpen());
    EXPECT_TRUE(wrongName.Requests().empty());
  }
  FakeAdapter fake(dir.Path(), 0x0A);  // KDUSBNET0A
  EXPECT_TRUE(slot.Open(10));
  EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST_F(AdapterDevice, SlotsOutsideTheTableAreRefused) {
  CAdapterDevice slot;
  // The table has slots 0 to 15. The cases are the values just outside both ends and one far
  // beyond.
  for (int bad : {-1, 16, 255}) {
    EXPECT_FALSE(slot.Open(bad)) << bad;
    EXPECT_FALSE(slot.IsOpen()) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << bad;
  }
}

TEST_F(AdapterDevice, RefusedMacReadLeavesTheHandleOpenAndTheMacAsLastRead) {
  FakeAdapter fake(dir.Path(), 7, {0x06, 0x05, 0x04, 0x03}, {0x02, 0x01, 0, 0});
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(7));
  EXPECT_EQ(slot.GetMacText(), "010203040506");

  // Only the second half fails: the first half is not taken either.
  fake.SetMac({0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0, 0});
  // The low register would now answer with new bytes. They must not show up in the MAC, so it is
  // replaced only after both reads have succeeded.
  fake.Refuse(IOCTL_READ_VENDOR_REG, 0x40000038);
  // False here means that the MAC was not read, not that the slot is closed. Callers have to ask
  // IsOpen for that.
  EXPECT_FALSE(slot.Open(7));
  EXPECT_TRUE(slot.IsOpen());
  EXPECT_EQ(slot.GetMacText(), "010203040506");

  // The open handle still carries requests.
  uint8_t area[4];
  EXPECT_TRUE(ReadEfuse(slot, 0, 4, area));
}

TEST_F(AdapterDevice, NoMacReadYetLeavesNoMac) {
  FakeAdapter fake(dir.Path(), 1);
  // Without a register number the refusal covers both MAC reads.
  fake.Refuse(IOCTL_READ_VENDOR_REG);
  CAdapterDevice slot;
  EXPECT_FALSE(slot.Open(1));
  EXPECT_TRUE(slot.IsOpen());
  // Unlike a failed second read, which keeps the older MAC, there is nothing to fall back on here.
  EXPECT_FALSE(slot.HasMac());
}

TEST_F(AdapterDevice, EfuseUnitsAddressTwoWordsEachAndKeepByteOrder) {
  FakeAdapter fake(dir.Path(), 2);
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(2));
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Efuse addresses count 16-bit words, while the length counts bytes. The 12 bytes go out as
  // three units of four bytes, at words 6, 8 and 10.
  ASSERT_TRUE(WriteEfuse(slot, 6, sizeof data, data));
  uint8_t back[12] = {};
  ASSERT_TRUE(ReadEfuse(slot, 6, sizeof back, back));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 12), std::vector<uint8_t>(data, data + 12));
  EXPECT_EQ(fake.Efuse()[12], 1);  // word 6 is byte 12

  std::vector<EndpointRequest> requests = fake.Requests();
  // Two MAC reads from Open, then three writes and three reads.
  ASSERT_EQ(requests.size(), 2u + 3u + 3u);
  const std::vector<std::vector<uint8_t>> writes = {
      {6, 0, 0, 0, 1, 2, 3, 4}, {8, 0, 0, 0, 5, 6, 7, 8}, {10, 0, 0, 0, 9, 10, 11, 12}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[2 + i].code(), IOCTL_WRITE_EFUSE);
    EXPECT_EQ(requests[2 + i].input(), writes[i]);
    EXPECT_EQ(requests[2 + i].outputLength(), 0u);
    EXPECT_EQ(requests[5 + i].code(), IOCTL_READ_EFUSE);
    EXPECT_EQ(requests[5 + i].input(), Le32(6 + 2 * static_cast<uint32_t>(i)));
  }
}

TEST_F(AdapterDevice, FailedWriteStopsThereAndKeepsWhatWasWritten) {
  FakeAdapter fake(dir.Path(), 2);
  // The third write is refused, so the units at words 0 and 2 are kept and byte 8 still reads as
  // blank. Nothing is rolled back.
  fake.FailEfuseWrite(3);
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(2));
  const uint8_t data[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  EXPECT_FALSE(WriteEfuse(slot, 0, sizeof data, data));
  const auto efuse = fake.Efuse();
  EXPECT_EQ(std::vector<uint8_t>(efuse.begin(), efuse.begin() + 8), std::vector<uint8_t>(data, data + 8));
  EXPECT_EQ(efuse[8], 0xFF);
  EXPECT_EQ(fake.Requests().size(), 2u + 3u);  // the fourth unit is never sent
}

TEST_F(AdapterDevice, FailedReadStopsThere) {
  FakeAdapter fake(dir.Path(), 2);
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(2));
  uint8_t area[EFUSE_AREA_SIZE];
  ASSERT_TRUE(ReadEfuse(slot, 0, sizeof area, area));
  // The area is 192 bytes or 96 words, read in 48 units of four bytes.
  EXPECT_EQ(fake.Requests().size(), 2u + 48u);
  // Word 96 lies behind the area: the model refuses it, and nothing follows.
  EXPECT_FALSE(ReadEfuse(slot, 90, 24, area));
  EXPECT_EQ(fake.Requests().size(), 2u + 48u + 4u);
}

TEST_F(AdapterDevice, CountsThatAreNotWholeUnitsAndCountZero) {
  FakeAdapter fake(dir.Path(), 4);
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(4));
  uint8_t buffer[8] = {};
  // A count of zero succeeds without a request, even with a null buffer. A count that is not a
  // multiple of four, or a null buffer with a count, is refused before a request goes out.
  EXPECT_TRUE(ReadEfuse(slot, 0, 0, buffer));
  EXPECT_TRUE(WriteEfuse(slot, 0, 0, buffer));
  EXPECT_TRUE(ReadEfuse(slot, 0, 0, nullptr));
  EXPECT_FALSE(ReadEfuse(slot, 0, 6, buffer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WriteEfuse(slot, 0, 2, buffer));
  EXPECT_FALSE(WriteEfuse(slot, 0, 4, nullptr));
  EXPECT_EQ(fake.Requests().size(), 2u);  // the MAC reads only
}

TEST_F(AdapterDevice, RequestsOnASlotNotOpenFail) {
  // The slot was not opened, so it has no handle to send requests through.
  CAdapterDevice slot;
  uint8_t buffer[4] = {};
  EXPECT_FALSE(ReadEfuse(slot, 0, 4, buffer));
  EXPECT_FALSE(WriteEfuse(slot, 0, 4, buffer));
  EXPECT_FALSE(slot.ReadMac());
  EXPECT_FALSE(slot.HasMac());
}

// The search lists only what read its MAC, and keeps the refusing slot open.
TEST_F(AdapterDevice, SearchSkipsADeviceThatRefusesTheMacRead) {
  FakeAdapter refusing(dir.Path(), 1);
  refusing.Refuse(IOCTL_READ_VENDOR_REG);
  FakeAdapter good(dir.Path(), 4, {0x55, 0x44, 0x33, 0x22}, {0x11, 0x00, 0, 0});
  testing::RunningEfuseDialog running;
  ASSERT_TRUE(running.shown);
  EXPECT_EQ(running.driver().Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", "001122334455"}));
  EXPECT_TRUE(running.dlg.m_adapters[1].IsOpen());
  EXPECT_FALSE(running.dlg.m_adapters[1].HasMac());
  // List positions are not slot numbers: the refusing device in slot 1 gets no entry, so entry 1
  // leads to slot 4.
  EXPECT_EQ(running.dlg.SlotOfListEntry(1), 4);
  // The slot without a MAC must not be found under twelve zeros, which is a text that a fresh
  // adapter really shows.
  EXPECT_EQ(running.dlg.FindAdapterByMac("000000000000"), NO_ADAPTER);

  const size_t before = refusing.Requests().size();
  uint8_t area[4];
  EXPECT_TRUE(ReadEfuse(running.dlg.m_adapters[1], 0, 4, area));
  // Four bytes are one unit and so one request, which arrives at the refusing device's own
  // endpoint.
  EXPECT_EQ(refusing.Requests().size(), before + 1);
}

}  // namespace
}  // namespace kd5510
