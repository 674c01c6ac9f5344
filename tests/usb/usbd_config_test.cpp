// Finding interfaces in a configuration descriptor and building the
// select-configuration URB. Descriptors live in buffers of exactly their
// wTotalLength, so a read past the end shows under asan.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/usb/usb.h"
#include "tests/support/usb/scripted_bus_device.h"

namespace {

using kd5510::kernel::testing::VerifierGuard;

// A heap copy of exactly the descriptor's bytes.
class DescriptorBuffer {
 public:
  // The array is allocated at exactly the size of the input, so reading even one byte beyond it
  // leaves the allocation and asan reports it.
  explicit DescriptorBuffer(const std::vector<uint8_t>& bytes)
      : size_(bytes.size()), bytes_(new uint8_t[bytes.size()]) {
    std::copy(bytes.begin(), bytes.end(), bytes_.get());
  }
  // The pointer, and any descriptor the parser finds through it, is valid only while this buffer
  // lives.
  PUSB_CONFIGURATION_DESCRIPTOR Configuration() {
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes_.get());
  }
  // Does no bounds check. The tests use it to compare addresses and to start a search at a chosen
  // offset.
  uint8_t* At(size_t offset) { return bytes_.get() + offset; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// Starts at the configuration header itself. A criterion of -1 matches anything, so the first
// usable interface is returned.
PUSB_INTERFACE_DESCRIPTOR FindAny(DescriptorBuffer& buffer) {
  return USBD_ParseConfigurationDescriptorEx(buffer.Configuration(), buffer.Configuration(), -1,
                                             -1, -1, -1, -1);
}

// Works on its own copy and patches bytes 2 and 3, low byte first, so the input needs at least
// four bytes. A total of 36 is stored as 0x24, 0x00.
std::vector<uint8_t> WithTotalLength(std::vector<uint8_t> bytes, uint16_t total) {
  bytes[2] = static_cast<uint8_t>(total);
  bytes[3] = static_cast<uint8_t>(total >> 8);
  return bytes;
}

TEST(ParseConfigurationDescriptor, FindsTheFirstInterfaceOfAConfiguration) {
  DescriptorBuffer buffer(test_support::StandardConfiguration());
  PUSB_INTERFACE_DESCRIPTOR interface = FindAny(buffer);
  ASSERT_NE(interface, nullptr);
  // The configuration header takes 9 bytes and the interface descriptor follows it directly.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(interface), buffer.At(9));
  EXPECT_EQ(interface->bNumEndpoints, 3);
}

// Configurations that hold no usable interface: the parser must say so
// without reading a byte outside wTotalLength.
TEST(ParseConfigurationDescriptor, FindsNothingInConfigurationsWithoutAnInterface) {
  const std::vector<uint8_t> standard = test_support::StandardConfiguration();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> zeroLength = standard;
  zeroLength[9] = 0;  // the interface descriptor's bLength: a walk would never move on
  std::vector<uint8_t> overlong = standard;
  overlong[9] = 0xFF;  // runs past wTotalLength
  // The first three rows cut the buffer and wTotalLength to the same size. With 17 bytes the
  // interface starts at 9 and would need to reach 18, so it is one byte short. The last row keeps
  // all the bytes but claims 4, less than the header itself.
  const std::vector<Case> cases = {
      {"header only, wTotalLength 9",
       WithTotalLength(std::vector<uint8_t>(standard.begin(), standard.begin() + 9), 9)},
      {"interface cut by wTotalLength",
       WithTotalLength(std::vector<uint8_t>(standard.begin(), standard.begin() + 17), 17)},
      {"one stray byte after the header",
       WithTotalLength(std::vector<uint8_t>(standard.begin(), standard.begin() + 10), 10)},
      {"descriptor of length 0", zeroLength},
      {"descriptor running past the end", overlong},
      {"wTotalLength below the header", WithTotalLength(standard, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new buffer for each case keeps the allocation exactly as long as that case's bytes.
    DescriptorBuffer buffer(c.bytes);
    EXPECT_EQ(FindAny(buffer), nullptr);
  }
}

TEST(ParseConfigurationDescriptor, MatchesEveryCriterionGivenAndContinuesFromAStart) {
  // Interface 0 alternate 0 (class 0xFF), interface 0 alternate 1 (class 0x0A),
  // interface 1 alternate 0 (class 0x0A).
  std::vector<uint8_t> bytes = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
  for (const std::vector<uint8_t>& interface :
       {std::vector<uint8_t>{9, 4, 0, 0, 0, 0xFF, 1, 2, 0},
        std::vector<uint8_t>{9, 4, 0, 1, 0, 0x0A, 0, 0, 0},
        std::vector<uint8_t>{9, 4, 1, 0, 0, 0x0A, 0, 0, 0}}) {
    bytes.insert(bytes.end(), interface.begin(), interface.end());
  }
  // 9 header bytes and three descriptors of 9 make 36, which puts the interfaces at offsets 9, 18
  // and 27.
  DescriptorBuffer buffer(WithTotalLength(bytes, static_cast<uint16_t>(bytes.size())));
  PUSB_CONFIGURATION_DESCRIPTOR configuration = buffer.Configuration();
  // Turns a result into an offset from the start of the buffer, with -1 for nothing found, so that
  // a failure prints a readable number.
  auto offsetOf = [&](PUSB_INTERFACE_DESCRIPTOR found) {
    return found == nullptr ? -1 : static_cast<int>(reinterpret_cast<uint8_t*>(found) - buffer.At(0));
  };
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 1, -1,
                                                          -1, -1)),
            18);
  // The descriptors at 18 and 27 both have class 0x0A; the earlier one must win.
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1,
                                                          0x0A, -1, -1)),
            18);
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1,
                                                          -1, -1)),
            27);
  // Class, subclass and protocol are given together, and all three must match.
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1,
                                                          0xFF, 1, 2)),
            9);
  // The only interface of class 0xFF is at 9, before the start, so this shows that the search goes
  // forward only.
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, buffer.At(18), -1, -1,
                                                          0xFF, -1, -1)),
            -1);
  // Offset 19 reads as a descriptor of length 4, which leads to 23. The byte there is 0x0A, so the
  // next step leads to 33, where the length is 0 and the walk has to end. The real interface at 27
  // is stepped over.
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, buffer.At(19), -1, -1,
                                                          0x0A, -1, -1)),
            -1)
      << "a start inside a descriptor reads it as one and must stay inside";
  EXPECT_EQ(offsetOf(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 2, -1, -1,
                                                          -1, -1)),
            -1);
}

TEST(CreateConfigurationRequest, BuildsOneRecordPerInterfaceWithRoomForItsPipes) {
  VerifierGuard guard;
  std::vector<uint8_t> bytes = test_support::StandardConfiguration();
  const std::vector<uint8_t> second = {9, 4, 1, 0, 0, 0x0A, 0, 0, 0};  // no endpoints
  bytes.insert(bytes.end(), second.begin(), second.end());
  // Keeps the header's interface count in line with the descriptor just appended.
  bytes[4] = 2;
  DescriptorBuffer buffer(WithTotalLength(bytes, static_cast<uint16_t>(bytes.size())));
  PUSB_CONFIGURATION_DESCRIPTOR configuration = buffer.Configuration();

  // The entry with a null descriptor ends the list.
  USBD_INTERFACE_LIST_ENTRY list[3] = {
      {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, -1, -1, -1, -1),
       nullptr},
      {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1, -1, -1),
       nullptr},
      {nullptr, nullptr}};
  // A failed search would leave a null here, which would end the list early and make the later
  // checks misleading.
  ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
  ASSERT_NE(list[1].InterfaceDescriptor, nullptr);

  PURB urb = USBD_CreateConfigurationRequestEx(configuration, list);
  ASSERT_NE(urb, nullptr);
  // The size of a record depends on its pipe count: three for the standard interface, none for the
  // appended one.
  const ULONG first = UsbdInterfaceInformationSize(3);
  const ULONG last = UsbdInterfaceInformationSize(0);
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  EXPECT_EQ(urb->UrbHeader.Length, UsbdSelectConfigurationHeaderSize() + first + last);
  EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration);
  // The pool usage under this tag equals the URB's length, so the request is one allocation with
  // no spare bytes.
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(kd5510::usb::kConfigurationRequestTag).Bytes,
            urb->UrbHeader.Length);

  // The call also fills in each list entry's Interface pointer. The first record is the one
  // embedded in the URB; the others follow it.
  ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
  EXPECT_EQ(list[0].Interface->Length, first);
  EXPECT_EQ(list[0].Interface->InterfaceNumber, 0);
  EXPECT_EQ(list[0].Interface->NumberOfPipes, 3u);
  PUSBD_PIPE_INFORMATION pipes = list[0].Interface->Pipes;
  // The builder fills in a default transfer size, but the handles stay null since no configuration
  // has been selected yet.
  for (ULONG i = 0; i < 3; ++i) {
    EXPECT_EQ(pipes[i].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    EXPECT_EQ(pipes[i].PipeHandle, nullptr);
  }
  // The second record starts exactly where the first one's Length ends, so a reader can step from
  // record to record by Length.
  ASSERT_EQ(reinterpret_cast<uint8_t*>(list[1].Interface),
            reinterpret_cast<uint8_t*>(list[0].Interface) + first);
  EXPECT_EQ(list[1].Interface->Length, last);
  EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
  EXPECT_EQ(list[1].Interface->NumberOfPipes, 0u);
  // The caller owns the URB and frees it with ExFreePool.
  ExFreePool(urb);
}

TEST(CreateConfigurationRequest, RefusesBadListsAndReportsNoMemory) {
  VerifierGuard guard;
  DescriptorBuffer buffer(test_support::StandardConfiguration());
  PUSB_CONFIGURATION_DESCRIPTOR configuration = buffer.Configuration();
  PUSB_INTERFACE_DESCRIPTOR interface = FindAny(buffer);
  ASSERT_NE(interface, nullptr);

  // Only the end marker: a list without interfaces yields no URB.
  USBD_INTERFACE_LIST_ENTRY empty[1] = {{nullptr, nullptr}};
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, empty), nullptr);

  // An exact copy of a valid interface, but outside the configuration's buffer. It is refused for
  // its address, not its contents.
  USB_INTERFACE_DESCRIPTOR elsewhere = *interface;
  USBD_INTERFACE_LIST_ENTRY outside[2] = {{&elsewhere, nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, outside), nullptr);

  // 9 header bytes and 9 interface bytes put the first endpoint descriptor at offset 18. It lies
  // inside the configuration, so only its type can rule it out.
  USBD_INTERFACE_LIST_ENTRY endpoint[2] = {
      {reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(buffer.At(18)), nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, endpoint), nullptr)
      << "an endpoint descriptor is not an interface";

  // This list is valid, so the null result can come only from the failed allocation set up on the
  // next line.
  USBD_INTERFACE_LIST_ENTRY good[2] = {{interface, nullptr}, {nullptr, nullptr}};
  kd5510::kernel::FailNthPoolAllocation(1);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, good), nullptr);
  // On failure the entry must be left without a pointer to a record that was never built.
  EXPECT_EQ(good[0].Interface, nullptr);
}

}  // namespace
