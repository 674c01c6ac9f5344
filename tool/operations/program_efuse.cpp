#include "tool/operations/program_efuse.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/chip_access.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {

namespace {

constexpr uint64_t MAC_VALUE_MASK = (uint64_t{1} << 48) - 1;
constexpr char MAC_TEXT_FORMAT[] = "%02X%02X%02X%02X%02X%02X";

// One 4-byte read at a time, so a stop request, when one is looked for, is
// seen between any two.
int ReadEachUnit(CAdapterDevice& device, uint32_t baseWord, uint32_t count, uint8_t* buffer,
                 const RunStopFlag* stop) {
  for (uint32_t k = 0; k < count; k += EFUSE_BYTES_PER_ACCESS) {
    if (StopRequested(stop)) return 0;
    if (!ReadEfuse(device, baseWord + k / EFUSE_BYTES_PER_WORD, EFUSE_BYTES_PER_ACCESS, buffer + k)) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int ProgramEfuse(CAdapterDevice& device, const EFUSE_SETTINGS& wanted, const RunStopFlag* stop) {
  EfuseAttempt attempt;
  return ProgramEfuse(device, wanted, stop, EfuseSteps{}, attempt);
}

int ProgramEfuse(CAdapterDevice& device, const EFUSE_SETTINGS& wanted, const RunStopFlag* stop,
                 const EfuseSteps& steps, EfuseAttempt& attempt) {
  attempt = EfuseAttempt{};
  EfuseArea area{};
  if (!ReadEachUnit(device, 0, EFUSE_AREA_SIZE, area.data(), stop)) return 0;
  if (steps.afterRead && !steps.afterRead(area)) return 0;

  EFUSE_RECORDS records = steps.recordsFor ? steps.recordsFor(area) : BuildEfuseRecords(area, wanted);
  if (records.count == 0) return 0;  // nothing to write, or it does not fit
  // A burn that cannot take is refused whole: one-time memory written in
  // part cannot be written back.
  if (FirstBitConflict(area, records)) return 0;
  if (StopRequested(stop)) return 0;
  if (steps.beforeWrite && !steps.beforeWrite()) return 0;
  attempt.wrote = true;
  // From the first write on the adapter is taken to its verdict, stop or
  // not: an address written but never recorded as burned could be handed
  // to the next adapter. A request counts as sent whether or not its answer
  // came: the bytes may have reached the chip.
  const ByteSpan mac = MacDataIn(area, records);
  for (uint32_t k = 0; k < records.count; k += EFUSE_BYTES_PER_ACCESS) {
    if (mac.first < mac.end && k < mac.end && k + EFUSE_BYTES_PER_ACCESS > mac.first) {
      attempt.addressWritten = true;
    }
    if (!WriteEfuse(device, records.startWord + k / EFUSE_BYTES_PER_WORD, EFUSE_BYTES_PER_ACCESS,
                    records.bytes.data() + k)) {
      return 0;
    }
  }

  std::array<uint8_t, EFUSE_AREA_SIZE> readBack{};
  if (!ReadEachUnit(device, records.startWord, records.count, readBack.data(), nullptr)) {
    return 0;
  }
  return std::memcmp(readBack.data(), records.bytes.data(), records.count) == 0 ? 1 : 0;
}

std::optional<uint32_t> FirstBitConflict(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                                         const EFUSE_RECORDS& records) {
  const uint32_t start = records.startWord * EFUSE_BYTES_PER_WORD;
  for (uint32_t k = 0; k < records.count && start + k < EFUSE_AREA_SIZE; ++k) {
    if ((records.bytes[k] & static_cast<uint8_t>(~area[start + k])) != 0) return start + k;
  }
  return std::nullopt;
}

ByteSpan MacDataIn(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_RECORDS& records) {
  // The MAC record comes first, behind the byte copied to make the start even.
  const uint32_t at = static_cast<uint32_t>(DecodeEfuseConfig(area).usedLength) % 2;
  if (records.count < at + EFUSE_RECORD_HEADER_SIZE) return {};
  const uint8_t* header = records.bytes.data() + at;
  const uint32_t target = (static_cast<uint32_t>(header[0] & EFUSE_HEADER_ADDRESS_BITS) << 16) |
                          (uint32_t{header[1]} << 8) | header[2];
  const uint32_t macFirst = EFUSE_TARGET_MAC_LAST + 1 - EFUSE_MAC_SIZE;
  if (target < macFirst || target > EFUSE_TARGET_MAC_LAST) return {};
  const uint32_t length = static_cast<uint32_t>(header[0] & EFUSE_HEADER_LENGTH_MASK) + 1u;
  return ByteSpan{at + EFUSE_RECORD_HEADER_SIZE, at + EFUSE_RECORD_HEADER_SIZE + length};
}

uint64_t MacValue(std::string_view mac) {
  uint64_t value = 0;
  for (char c : mac) {
    const int digit = HexDigitValue(c);
    if (digit < 0) break;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value & MAC_VALUE_MASK;
}

std::string CountUpMac(std::string_view mac) {
  const uint64_t value = (MacValue(mac) + 1) & MAC_VALUE_MASK;
  char text[2 * MAC_ADDRESS_SIZE + 1];
  std::snprintf(text, sizeof text, MAC_TEXT_FORMAT, static_cast<unsigned>((value >> 40) & 0xFF),
                static_cast<unsigned>((value >> 32) & 0xFF),
                static_cast<unsigned>((value >> 24) & 0xFF),
                static_cast<unsigned>((value >> 16) & 0xFF),
                static_cast<unsigned>((value >> 8) & 0xFF), static_cast<unsigned>(value & 0xFF));
  return text;
}

}  // namespace kd5510
