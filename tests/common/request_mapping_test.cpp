/*
 * Checks how a control code and its buffers become a plan for a USB control transfer, without any
 * device. MapControlRequest either refuses the request with a status or fills in the setup packet,
 * the place of the data and the byte count to report. The first table covers accepted requests
 * field by field; the later tests cover refusals, 16-bit wrapping and the values passed on beside
 * the setup packet.
 */
#include "common/request_mapping.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/control_codes.h"

namespace kd5510 {
namespace {

// Lays the words out in little-endian order whatever the machine: 0x40000034 becomes 34 00 00 40.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

struct TransferCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  uint32_t code;
  std::vector<uint8_t> input;
  uint32_t outputLength;
  RequestAction action;
  // For vendor registers the address is split: 0x40000034 gives wValue 0x0034 and wIndex 0x4000.
  // For memory wValue is the offset plus a bias, kept to 16 bits. Reads add 0xC800, so 0x40 gives
  // 0xC840 and 0x3800 gives 0x0000; writes add 0x6000, so 0xFFF gives 0x6FFF.
  UsbSetupPacket setup;
  // Memory reads use the system buffer itself, while memory writes find their data in it behind
  // the offset and length words. Register and efuse values go through a local cell.
  DataPlace data;
  // The transfer length for reads and 0 for writes, which hand nothing back to the caller.
  uint32_t bytesReturned;
};

class MappingTable : public ::testing::TestWithParam<TransferCase> {};

TEST_P(MappingTable, GivesTheSetupPacket) {
  const TransferCase& c = GetParam();
  ControlRequestPlan plan =
      MapControlRequest(c.code, c.input.data(), static_cast<uint32_t>(c.input.size()), c.outputLength);
  EXPECT_EQ(plan.status, STATUS_SUCCESS);
  EXPECT_EQ(plan.action, c.action);
  EXPECT_EQ(plan.setup.bmRequestType, c.setup.bmRequestType);
  EXPECT_EQ(plan.setup.bRequest, c.setup.bRequest);
  EXPECT_EQ(plan.setup.wValue, c.setup.wValue);
  EXPECT_EQ(plan.setup.wIndex, c.setup.wIndex);
  EXPECT_EQ(plan.setup.wLength, c.setup.wLength);
  // The top bit of bmRequestType gives the direction in USB: 0xC0 is device to host, 0x40 host to
  // device.
  EXPECT_EQ(plan.direction, (c.setup.bmRequestType & 0x80) ? TransferDirection::In : TransferDirection::Out);
  EXPECT_EQ(plan.data, c.data);
  EXPECT_EQ(plan.bytesReturned, c.bytesReturned);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MappingTable,
    ::testing::Values(
        TransferCase{"VendorRegMacLow", IOCTL_READ_VENDOR_REG, Words({0x40000034}), 4,
                     RequestAction::VendorTransfer, {0xC0, 0xB8, 0x0034, 0x4000, 4},
                     DataPlace::LocalCell, 4},
        TransferCase{"VendorWrite", IOCTL_WRITE_VENDOR_REG, Words({0x40000248, 4}), 0,
                     RequestAction::VendorTransfer, {0x40, 0xB9, 0x0248, 0x4000, 4},
                     DataPlace::LocalCell, 0},
        TransferCase{"EfuseReadWord2", IOCTL_READ_EFUSE, Words({2}), 4,
                     RequestAction::VendorTransfer, {0xC0, 0xBD, 0x0002, 0x0000, 4},
                     DataPlace::LocalCell, 4},
        TransferCase{"EfuseWrite", IOCTL_WRITE_EFUSE, Words({94, 0x11223344}), 0,
                     RequestAction::VendorTransfer, {0x40, 0xBD, 94, 0, 4}, DataPlace::LocalCell, 0},
        TransferCase{"ReadMemory64At0x40", IOCTL_READ_MEMORY, Words({0x40, 64}), 64,
                     RequestAction::VendorTransfer, {0xC0, 0x05, 0xC840, 0x0100, 64},
                     DataPlace::SystemBuffer, 64},
        TransferCase{"ReadMemoryAtBias", IOCTL_READ_MEMORY, Words({0x3800, 4}), 4,
                     RequestAction::VendorTransfer, {0xC0, 0x05, 0x0000, 0x0100, 4},
                     DataPlace::SystemBuffer, 4},
        TransferCase{"ReadMemoryWindowEnd", IOCTL_READ_MEMORY, Words({0x1FF, 1}), 1,
                     RequestAction::VendorTransfer, {0xC0, 0x05, 0xC9FF, 0x0100, 1},
                     DataPlace::SystemBuffer, 1},
        TransferCase{"WriteMemoryAt0xFFF", IOCTL_WRITE_MEMORY, Words({0xFFF, 4, 0xAABBCCDD}), 0,
                     RequestAction::VendorTransfer, {0x40, 0x05, 0x6FFF, 0x010F, 4},
                     DataPlace::SystemBufferAtData, 0},
        TransferCase{"ReadReg32IgnoresUpperBytes", IOCTL_READ_REG32, Words({0xABCDD390}), 4,
                     RequestAction::ReadRegister32, {0xC0, 0x05, 0xD390, 0x0100, 4},
                     DataPlace::LocalCell, 4},
        TransferCase{"WriteReg32", IOCTL_WRITE_REG32, Words({0x1234DF04, 0x200}), 0,
                     RequestAction::WriteRegister32, {0x40, 0x05, 0xDF04, 0x010F, 4},
                     DataPlace::LocalCell, 0}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

TEST(Mapping, ProbeIsNoTransferAndSuccess) {
  // A null input and two zero lengths are accepted here, as the probe carries no data.
  ControlRequestPlan plan = MapControlRequest(IOCTL_PROBE, nullptr, 0, 0);
  EXPECT_EQ(plan.action, RequestAction::None);
  EXPECT_EQ(plan.status, STATUS_SUCCESS);
  EXPECT_EQ(plan.bytesReturned, 0u);
}

TEST(Mapping, UnknownCodesAreRefused) {
  auto input = Words({0, 0});
  // The status tells an unknown code from a known one with short buffers, which gets
  // STATUS_BUFFER_TOO_SMALL.
  for (uint32_t code : {0x9000204Cu, 0x90002024u, 0x00002028u, 0x90002029u}) {
    ControlRequestPlan plan = MapControlRequest(code, input.data(), 8, 8);
    EXPECT_EQ(plan.action, RequestAction::Refused) << std::hex << code;
    EXPECT_EQ(plan.status, STATUS_INVALID_DEVICE_REQUEST);
  }
}

TEST(Mapping, WritesCarryTheValueAndOffsetAsArrived) {
  auto reg = Words({0xDF04, 0x200});
  ControlRequestPlan plan = MapControlRequest(IOCTL_WRITE_REG32, reg.data(), 8, 0);
  EXPECT_EQ(plan.registerNumber, 0xDF04);
  EXPECT_EQ(plan.value, 0x200u);

  // Offset, length and four bytes of data: 12 bytes in all, just what a length of 4 needs.
  auto mem = Words({0xFFF, 4, 0});
  plan = MapControlRequest(IOCTL_WRITE_MEMORY, mem.data(), 12, 0);
  // The offset is kept without the bias that goes into wValue, where the same request has 0x6FFF.
  EXPECT_EQ(plan.memoryOffset, 0xFFFu);
  EXPECT_EQ(plan.memoryLength, 4u);
}

TEST(Mapping, OffsetsAndLengthsWrapToSixteenBits) {
  // The output length of 0x20000 has room for 0x1FFFF bytes, so the refusal comes from the length
  // itself. Cut to 16 bits it would have been 0xFFFF.
  auto mem = Words({0x12345, 0x1FFFF});
  ControlRequestPlan plan = MapControlRequest(IOCTL_READ_MEMORY, mem.data(), 8, 0x20000);
  // Over the 16-bit wLength: refused rather than truncated to a short read.
  EXPECT_EQ(plan.action, RequestAction::Refused);
  EXPECT_EQ(plan.status, STATUS_INVALID_PARAMETER);

  // With a length of 0 no data has to follow, so the two header words are a complete write.
  mem = Words({0xA000, 0});
  plan = MapControlRequest(IOCTL_WRITE_MEMORY, mem.data(), 8, 0);
  EXPECT_EQ(plan.setup.wValue, 0x0000);  // (0xA000 + 0x6000) mod 0x10000
}

struct ShortCase {
  uint32_t code;
  std::vector<uint8_t> input;
  uint32_t outputLength;
  NTSTATUS status;
};

// A memory length over 0xFFFF is reported before missing data: a write of 0x10000 bytes with no
// data gets STATUS_INVALID_PARAMETER. The length 0xFFFFFFFF guards the sum with the 8 header
// bytes, which in 32 bits would wrap to 7 and seem to fit. A write of 8 bytes needs 16 bytes of
// input, so 12 are too few.
TEST(Mapping, ShortBuffersAreRefusedWithoutTransfer) {
  const std::vector<ShortCase> cases = {
      {IOCTL_READ_VENDOR_REG, {1, 2, 3}, 4, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_READ_VENDOR_REG, Words({0x40000034}), 3, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_WRITE_VENDOR_REG, {1, 2, 3, 4, 5, 6, 7}, 0, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_READ_EFUSE, {}, 4, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_WRITE_EFUSE, Words({0}), 0, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_READ_MEMORY, {0, 0, 0, 0, 64, 0, 0}, 64, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_READ_MEMORY, Words({0, 64}), 63, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_READ_MEMORY, Words({0, 0x10000}), 0x10000, STATUS_INVALID_PARAMETER},
      {IOCTL_WRITE_MEMORY, Words({0, 8, 0}), 0, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_WRITE_MEMORY, Words({0, 0x10000}), 0, STATUS_INVALID_PARAMETER},
      {IOCTL_WRITE_MEMORY, Words({0, 0xFFFFFFFF}), 0, STATUS_INVALID_PARAMETER},
      {IOCTL_READ_REG32, {0x90}, 4, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_READ_REG32, Words({0xD390}), 2, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_WRITE_REG32, Words({0xDF04}), 0, STATUS_BUFFER_TOO_SMALL},
  };
  for (const ShortCase& c : cases) {
    // An exact-size copy on the heap, so a read past it is caught under asan.
    std::vector<uint8_t> exact(c.input);
    exact.shrink_to_fit();
    // The empty input is passed as a null pointer, so the length must be checked before the buffer
    // is read.
    ControlRequestPlan plan = MapControlRequest(c.code, exact.empty() ? nullptr : exact.data(),
                                                static_cast<uint32_t>(exact.size()), c.outputLength);
    EXPECT_EQ(plan.action, RequestAction::Refused) << std::hex << c.code << " in " << c.input.size();
    EXPECT_EQ(plan.status, c.status) << std::hex << c.code << " in " << c.input.size();
  }
}

TEST(Mapping, ReadRegisterNeedsOnlyTheRegisterNumber) {
  // Low byte first, so 0x90, 0xD3 is register 0xD390. Two bytes are the least accepted; the table
  // above has a single byte refused.
  uint8_t two[2] = {0x90, 0xD3};
  ControlRequestPlan plan = MapControlRequest(IOCTL_READ_REG32, two, 2, 4);
  EXPECT_EQ(plan.action, RequestAction::ReadRegister32);
  EXPECT_EQ(plan.registerNumber, 0xD390);
}

}  // namespace
}  // namespace kd5510
