/*
 * Opens one adapter's control device, reads its MAC through two vendor registers and moves efuse
 * data in fixed units. Register and efuse accesses alike end in a synchronous Request on the
 * slot's handle, and a 0 result travels back up unchanged. The class owns that handle; ReadEfuse
 * and WriteEfuse only borrow it, so Open has to come before them.
 */
#include "tool/efuse/adapter_device.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/device_names.h"
#include "platform/win32/win32.h"

namespace kd5510 {

namespace {

constexpr size_t DEVICE_NAME_BUFFER_SIZE = 100;
constexpr char MAC_TEXT_FORMAT[] = "%02X%02X%02X%02X%02X%02X";
// Two digits per byte and the closing NUL: 2 * 6 + 1 = 13.
constexpr size_t MAC_TEXT_BUFFER_SIZE = 2 * MAC_ADDRESS_SIZE + 1;
constexpr uint32_t WRITE_EFUSE_INPUT_SIZE = ADDRESS_FIELD_SIZE + EFUSE_BYTES_PER_ACCESS;

// One synchronous request on the slot's handle; only the success flag counts.
int Request(HANDLE device, uint32_t code, uint8_t* input, uint32_t inputSize, uint8_t* output,
            uint32_t outputSize) {
  // DeviceIoControl needs somewhere to store the byte count when no OVERLAPPED is passed, even
  // though the count is not used.
  DWORD returned = 0;
  return DeviceIoControl(device, code, input, inputSize, output, outputSize, &returned, nullptr)
             ? 1
             : 0;
}

// `value` is assigned only on success; after a failure it keeps what the caller put there.
int ReadVendorRegister(HANDLE device, uint32_t address, uint32_t& value) {
  uint8_t input[ADDRESS_FIELD_SIZE];
  StoreLe32(input, address);
  uint8_t output[REGISTER_VALUE_SIZE] = {};
  if (!Request(device, IOCTL_READ_VENDOR_REG, input, sizeof input, output, sizeof output)) return 0;
  value = LoadLe32(output);
  return 1;
}

// Whether an efuse call may go ahead: whole 4-byte units and a buffer.
bool EfuseArgumentsUsable(uint32_t count, const uint8_t* buffer) {
  // Checked before any request, because the loops always move whole units: a count of 6 would
  // otherwise touch buffer bytes 6 and 7.
  if (count % EFUSE_BYTES_PER_ACCESS == 0 && (count == 0 || buffer != nullptr)) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Efuse addresses count words while buffers count bytes: with base 0x10, the unit at byte 8 is at
// word 0x14.
uint32_t UnitWordAddress(uint32_t base, uint32_t byteOffset) {
  return base + byteOffset / EFUSE_BYTES_PER_WORD;
}

}  // namespace

CAdapterDevice::~CAdapterDevice() { Close(); }

void CAdapterDevice::Close() {
  if (m_hDevice == INVALID_HANDLE_VALUE) return;
  CloseHandle(m_hDevice);
  // Resetting the handle makes a second Close, such as the destructor's, do nothing.
  m_hDevice = INVALID_HANDLE_VALUE;
}

int CAdapterDevice::Open(int slot) {
  // Comes before the range check, so a refused slot number also leaves the object closed.
  Close();
  if (slot < 0 || slot >= ADAPTER_SLOTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char name[DEVICE_NAME_BUFFER_SIZE];
  std::snprintf(name, sizeof name, TOOL_DEVICE_NAME_FORMAT, static_cast<unsigned>(slot));
  m_hDevice = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hDevice == INVALID_HANDLE_VALUE) return 0;
  return ReadMac();
}

// The high register gives the first two bytes from its lower 16 bits, the low register the other
// four, most significant first: high 0x0011 and low 0x22334455 give 00 11 22 33 44 55.
int CAdapterDevice::ReadMac() {
  uint32_t low = 0;
  if (!ReadVendorRegister(m_hDevice, VENDOR_MAC_LOW, low)) return 0;
  uint32_t high = 0;
  if (!ReadVendorRegister(m_hDevice, VENDOR_MAC_HIGH, high)) return 0;
  // Both halves or neither: the field always holds one adapter's address.
  m_mac[0] = static_cast<uint8_t>(high >> 8);
  m_mac[1] = static_cast<uint8_t>(high);
  m_mac[2] = static_cast<uint8_t>(low >> 24);
  m_mac[3] = static_cast<uint8_t>(low >> 16);
  m_mac[4] = static_cast<uint8_t>(low >> 8);
  m_mac[5] = static_cast<uint8_t>(low);
  m_hasMac = true;
  return 1;
}

std::string CAdapterDevice::GetMacText() const {
  char text[MAC_TEXT_BUFFER_SIZE];
  std::snprintf(text, sizeof text, MAC_TEXT_FORMAT, m_mac[0], m_mac[1], m_mac[2], m_mac[3],
                m_mac[4], m_mac[5]);
  return text;
}

int ReadEfuse(CAdapterDevice& device, uint32_t base, uint32_t count, uint8_t* buffer) {
  if (!EfuseArgumentsUsable(count, buffer)) return 0;
  int ok = 1;
  for (uint32_t k = 0; k < count; k += EFUSE_BYTES_PER_ACCESS) {
    uint8_t input[ADDRESS_FIELD_SIZE];
    StoreLe32(input, UnitWordAddress(base, k));
    uint8_t output[EFUSE_BYTES_PER_ACCESS] = {};
    ok = Request(device.GetHandle(), IOCTL_READ_EFUSE, input, sizeof input, output, sizeof output);
    if (!ok) break;
    // Copied only after success, so from the failed unit on the caller's buffer keeps its earlier
    // contents.
    std::memcpy(buffer + k, output, sizeof output);
  }
  return ok;
}

int WriteEfuse(CAdapterDevice& device, uint32_t base, uint32_t count, const uint8_t* buffer) {
  if (!EfuseArgumentsUsable(count, buffer)) return 0;
  int ok = 1;
  for (uint32_t k = 0; k < count; k += EFUSE_BYTES_PER_ACCESS) {
    uint8_t input[WRITE_EFUSE_INPUT_SIZE];
    StoreLe32(input, UnitWordAddress(base, k));
    // The data follows the address field in buffer order, with no byte swapping.
    std::memcpy(input + VALUE_FIELD_OFFSET, buffer + k, EFUSE_BYTES_PER_ACCESS);
    ok = Request(device.GetHandle(), IOCTL_WRITE_EFUSE, input, sizeof input, nullptr, 0);
    if (!ok) break;
  }
  return ok;
}

}  // namespace kd5510
