/*
 * Fills a slot number into one of four name patterns through a single formatting helper.
 */
#include "common/device_names.h"

#include <cstdio>

namespace kd5510 {

namespace {

std::string FormatSlot(const char* format, unsigned slot) {
  char name[64];
  // The mask holds %02X to two digits: slot 10 gives 0A, and 0x105 gives 05, the same name as slot
  // 5.
  std::snprintf(name, sizeof name, format, slot & 0xFFu);
  return name;
}

}  // namespace

std::string KernelDeviceName(unsigned slot) { return FormatSlot(KERNEL_DEVICE_NAME_FORMAT, slot); }
std::string SymbolicLinkName(unsigned slot) { return FormatSlot(SYMBOLIC_LINK_NAME_FORMAT, slot); }
std::string ToolDeviceName(unsigned slot) { return FormatSlot(TOOL_DEVICE_NAME_FORMAT, slot); }
std::string DeviceBaseName(unsigned slot) { return FormatSlot(DEVICE_BASE_NAME_FORMAT, slot); }

}  // namespace kd5510
