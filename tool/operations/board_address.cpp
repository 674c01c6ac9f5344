#include "tool/operations/board_address.h"

#include "tool/efuse/efuse_decode.h"
#include "tool/operations/program_efuse.h"

namespace kd5510 {

namespace {

constexpr uint64_t BROADCAST = (uint64_t{1} << 48) - 1;
constexpr uint64_t GROUP_BIT = uint64_t{1} << 40;  // bit 0 of the first byte

}  // namespace

AddressFault BoardAddressFault(std::string_view mac) {
  const uint64_t value = MacValue(mac);
  if (value == 0) return AddressFault::Zero;
  if (value == BROADCAST) return AddressFault::Broadcast;
  if ((value & GROUP_BIT) != 0) return AddressFault::Group;
  return AddressFault::None;
}

const char* AddressFaultText(AddressFault fault) {
  switch (fault) {
    case AddressFault::Zero:
      return " (all zero)";
    case AddressFault::Broadcast:
      return " (broadcast)";
    case AddressFault::Group:
      return " (a group address)";
    case AddressFault::None:
      break;
  }
  return "";
}

bool IsUsableId(std::string_view word) {
  const uint64_t value = MacValue(word);
  return value != 0 && value != 0xFFFF;
}

bool AreaHoldsBurnedMac(std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  return DecodeEfuseConfig(area).mac != DefaultEfuseConfig().mac;
}

}  // namespace kd5510
