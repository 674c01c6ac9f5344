/*
 * Decides which MAC texts and ids may go to a board, and whether an area already burned holds a
 * whole MAC. Texts become one number and are compared; areas are decoded first. JudgeBurnedArea
 * starts from JudgeEfuseArea's result and can only lower Whole to Partial, asking the log just for
 * a MAC that ends erased.
 */
#include "tool/operations/board_address.h"

#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/hex_text.h"
#include "tool/operations/program_efuse.h"

namespace kd5510 {

namespace {

constexpr uint64_t BROADCAST = (uint64_t{1} << 48) - 1;
constexpr uint64_t GROUP_BIT = uint64_t{1} << 40;  // bit 0 of the first byte

}  // namespace

AddressFault BoardAddressFault(std::string_view mac) {
  // The bytes as a burn writes them: pair by pair.
  uint64_t value = 0;
  for (size_t i = 0; i < EFUSE_MAC_SIZE; ++i) value = (value << 8) | ReadHexPair(mac, 2 * i);
  if (value == 0) return AddressFault::Zero;
  // Broadcast has the group bit set too, so it must be tested before Group. In 01005E000001 the
  // first byte, 01, lands in bits 40 to 47: bit 40 is set, so Group.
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
  // Empty text, or text that starts with no hex digit, reads as 0 and is refused.
  const uint64_t value = MacValue(word);
  return value != 0 && value != 0xFFFF;
}

bool MacEndsErased(std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  return DecodeEfuseConfig(area).mac.back() == EFUSE_FILL;
}

AreaCompleteness JudgeBurnedArea(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_SETTINGS& current,
                                 const std::function<bool(const std::string& mac)>& logged) {
  AreaCompleteness judged = JudgeEfuseArea(area, current);
  if (judged.state == AreaCompleteness::State::Whole && MacEndsErased(area) &&
      !logged(HexDigits(DecodeEfuseConfig(area).mac))) {
    judged.state = AreaCompleteness::State::Partial;
    judged.missing = "the MAC record may be cut short (its last byte is erased, and log.txt holds no SUCCESS for it)";
  }
  return judged;
}

bool AreaHoldsBurnedMac(std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  return DecodeEfuseConfig(area).mac != DefaultEfuseConfig().mac;
}

}  // namespace kd5510
