// Names of the control device of a slot (0..15, two upper-case hex digits).
#pragma once

#include <string>

namespace kd5510 {

// How many control devices there are: adapters started after that many
// run without one.
constexpr unsigned CONTROL_DEVICE_SLOT_COUNT = 16;

constexpr char KERNEL_DEVICE_NAME_FORMAT[] = "\\Device\\KDUSBNET%02X";
constexpr char SYMBOLIC_LINK_NAME_FORMAT[] = "\\DosDevices\\KDUSBNET%02X";
constexpr char TOOL_DEVICE_NAME_FORMAT[] = "\\\\.\\KDUSBNET%02X";
constexpr char DEVICE_BASE_NAME_FORMAT[] = "KDUSBNET%02X";

std::string KernelDeviceName(unsigned slot);   // \Device\KDUSBNET0A
std::string SymbolicLinkName(unsigned slot);   // \DosDevices\KDUSBNET0A
std::string ToolDeviceName(unsigned slot);     // \\.\KDUSBNET0A
std::string DeviceBaseName(unsigned slot);     // KDUSBNET0A

}  // namespace kd5510
