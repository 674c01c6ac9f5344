// One adapter slot of the tool: the open handle of a control device and the
// MAC address last read through it, plus the efuse request wrappers the
// operations use on a slot.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/win32/win32_types.h"

namespace kd5510 {

// Values that name an adapter, as the dialog's lookups return them.
constexpr int NO_ADAPTER = -1;
constexpr int ALL_ADAPTERS = 16;  // the device list's "Select All" entry
constexpr int ADAPTER_SLOTS = 16;

constexpr uint32_t MAC_ADDRESS_SIZE = 6;

class CAdapterDevice {
 public:
  CAdapterDevice() = default;
  // Closes the handle when it is open.
  ~CAdapterDevice();
  CAdapterDevice(const CAdapterDevice&) = delete;
  CAdapterDevice& operator=(const CAdapterDevice&) = delete;

  // Closes what the slot had open, opens control device `slot` (0..15) and
  // reads its MAC. A device that opens but refuses the MAC read stays open
  // and the open reports failure, so a search does not list it.
  int Open(int slot);
  // Reads the MAC registers; the field changes only when both reads succeed.
  int ReadMac();
  // The MAC as 12 upper-case hex digits, MAC[0] first.
  std::string GetMacText() const;

  void Close();
  bool IsOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }
  // The control-device handle, INVALID_HANDLE_VALUE when the slot is not open.
  HANDLE GetHandle() const { return m_hDevice; }
  // Whether a MAC was ever read through this slot; a slot that never read
  // one answers to no MAC text.
  bool HasMac() const { return m_hasMac; }
  const std::array<uint8_t, MAC_ADDRESS_SIZE>& GetMac() const { return m_mac; }

 private:
  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
  std::array<uint8_t, MAC_ADDRESS_SIZE> m_mac{};  // display order
  bool m_hasMac = false;
};

// Efuse access in 4-byte units of two 16-bit words: the unit at byte k of
// `buffer` is at word address base + k/2. Each returns a success flag and
// stops at the first failed request; units written before it stay written.
// A count of 0 succeeds without a request; a count that is not a multiple
// of 4 (or no buffer) fails without one, with ERROR_INVALID_PARAMETER.
int ReadEfuse(CAdapterDevice& device, uint32_t base, uint32_t count, uint8_t* buffer);
int WriteEfuse(CAdapterDevice& device, uint32_t base, uint32_t count, const uint8_t* buffer);

}  // namespace kd5510
