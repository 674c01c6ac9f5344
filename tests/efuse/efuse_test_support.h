// Small helpers for building efuse areas in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "tool/efuse/efuse_config.h"
#include "tool/efuse/efuse_decode.h"

namespace kd5510 {

// Builds efuse images in layers: an area starts as all 0xFF, chosen bytes are laid over it, and a
// printer spells out a configuration in hex for gtest's failure messages.
inline EfuseArea BlankArea() {
  EfuseArea area;
  area.fill(0xFF);
  return area;
}

// Changes only the bytes given, so several calls can patch one area; at() rejects a position past
// the end.
inline void Put(EfuseArea& area, size_t offset, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) area.at(offset + i) = bytes[i];
}

inline EfuseArea AreaWith(const std::vector<uint8_t>& prefix) {
  EfuseArea area = BlankArea();
  Put(area, 0, prefix);
  return area;
}

// `count` filler bytes from offset 0, the rest blank.
inline EfuseArea AreaUsedTo(size_t count) {
  EfuseArea area = BlankArea();
  // Zero differs from the blank 0xFF: a count of 3 gives 00 00 00 FF and so on.
  for (size_t i = 0; i < count; ++i) area.at(i) = 0x00;
  return area;
}

// The settings that equal the chip's defaults.
inline EFUSE_SETTINGS DefaultSettings() {
  EFUSE_SETTINGS s;
  s.mac = "000000000000";
  s.manu = "Quillane";
  s.pros = "USB 10/100 LAN";
  s.vid = "6A5D";
  s.pid = "5510";
  s.led = "A93C";
  s.bspi = 0;
  return s;
}

inline void PrintTo(const EFUSE_CONFIG& c, std::ostream* os) {
  *os << std::hex << "{mac";
  // Without int() a uint8_t would be streamed as a character.
  for (uint8_t b : c.mac) *os << ' ' << int(b);
  *os << " manu";
  for (uint8_t b : c.manufacturer) *os << ' ' << int(b);
  *os << " prod";
  for (uint8_t b : c.product) *os << ' ' << int(b);
  *os << " vid " << c.vid << " pid " << c.pid << " led " << int(c.led[0]) << ' ' << int(c.led[1])
      << std::dec << " spi " << c.spiEnable << " used " << c.usedLength << '}';
}

}  // namespace kd5510
