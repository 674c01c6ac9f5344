/*
 * Checks that the kernel, symbolic link and tool names put their own prefix before the same base
 * name, KDUSBNET and a zero-padded slot.
 */
#include "common/device_names.h"

#include <gtest/gtest.h>

namespace kd5510 {
namespace {

TEST(DeviceNames, SlotIsTwoUpperCaseHexDigits) {
  EXPECT_EQ(KernelDeviceName(0), "\\Device\\KDUSBNET00");
  EXPECT_EQ(KernelDeviceName(10), "\\Device\\KDUSBNET0A");
  EXPECT_EQ(SymbolicLinkName(15), "\\DosDevices\\KDUSBNET0F");
  EXPECT_EQ(ToolDeviceName(5), "\\\\.\\KDUSBNET05");
  EXPECT_EQ(DeviceBaseName(11), "KDUSBNET0B");
}

}  // namespace
}  // namespace kd5510
