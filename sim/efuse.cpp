/*
 * Models the fuse array and the parse that turns its contents into a ChipConfig. LoadEfuseConfig
 * starts from the defaults, walks variable-length records and hands each data byte to
 * ConfigMemory, which routes it by address, so a later record overwrites an earlier one. The USB
 * ids are gathered as bytes and reach the config only in Finish, which must therefore follow the
 * last Store.
 */
#include "sim/efuse.h"

#include <cstring>
#include <string_view>

namespace kd5510::sim {

namespace {

using kd5510::EFUSE_AREA_SIZE;
using kd5510::EFUSE_BYTES_PER_ACCESS;
using kd5510::EFUSE_BYTES_PER_WORD;

void SetDescriptor(uint8_t* field, std::string_view text) {
  // The length counts the two header bytes and two per character, so 16 characters fill a 34-byte
  // field. The field must have room for that many bytes.
  field[0] = static_cast<uint8_t>(2 + 2 * text.size());
  field[1] = 0x03;
  for (size_t i = 0; i < text.size(); ++i) {
    field[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    field[3 + 2 * i] = 0;
  }
}

// The configuration memory as the loader sees it: byte-addressed fields.
class ConfigMemory {
 public:
  // Seeding ids_ from the config keeps the default for an id byte that no record touches, as when
  // a record sets just one half of vendorId.
  explicit ConfigMemory(ChipConfig& config) : config_(config) {
    ids_[0] = static_cast<uint8_t>(config.vendorId);
    ids_[1] = static_cast<uint8_t>(config.vendorId >> 8);
    ids_[2] = static_cast<uint8_t>(config.productId);
    ids_[3] = static_cast<uint8_t>(config.productId >> 8);
  }

  void Store(uint32_t address, uint8_t value) {
    if (Put(address, kd5510::EFUSE_TARGET_MAC, config_.mac.data(), config_.mac.size(), value)) return;
    if (Put(address, kd5510::EFUSE_TARGET_IDS, ids_, sizeof ids_, value)) return;
    if (Put(address, kd5510::EFUSE_TARGET_MANUFACTURER, config_.manufacturer.data(),
            config_.manufacturer.size(), value)) {
      return;
    }
    if (Put(address, kd5510::EFUSE_TARGET_PRODUCT, config_.product.data(), config_.product.size(),
            value)) {
      return;
    }
    if (Put(address, kd5510::EFUSE_TARGET_LED, config_.led.data(), config_.led.size(), value)) return;
    if (address == kd5510::EFUSE_TARGET_SPI) {
      config_.spiEnabled = (value & kd5510::EFUSE_SPI_ENABLE_BIT) != 0;
    }
  }

  void Finish() {
    config_.vendorId = static_cast<uint16_t>(ids_[0] | (ids_[1] << 8));
    config_.productId = static_cast<uint16_t>(ids_[2] | (ids_[3] << 8));
  }

 private:
  static bool Put(uint32_t address, uint32_t base, uint8_t* field, size_t size, uint8_t value) {
    if (address < base || address >= base + size) return false;
    field[address - base] = value;
    return true;
  }

  ChipConfig& config_;
  uint8_t ids_[4];
};

}  // namespace

bool EfuseArea::AccessFits(uint32_t word) {
  // Dividing the limit instead of multiplying the word address keeps a huge address from
  // overflowing. With 192 bytes, the last word that fits is (192 - 4) / 2 = 94, covering bytes 188
  // to 191.
  return word <= (EFUSE_AREA_SIZE - EFUSE_BYTES_PER_ACCESS) / EFUSE_BYTES_PER_WORD;
}

bool EfuseArea::Read(uint32_t word, uint8_t out[EFUSE_BYTES_PER_ACCESS]) const {
  if (!AccessFits(word)) return false;
  std::memcpy(out, &bytes_[word * EFUSE_BYTES_PER_WORD], EFUSE_BYTES_PER_ACCESS);
  return true;
}

bool EfuseArea::Write(uint32_t word, const uint8_t in[EFUSE_BYTES_PER_ACCESS]) {
  if (!AccessFits(word)) return false;
  for (uint32_t i = 0; i < EFUSE_BYTES_PER_ACCESS; ++i) {
    bytes_[word * EFUSE_BYTES_PER_WORD + i] &= in[i];
  }
  return true;
}

ChipConfig ChipConfig::Defaults() {
  ChipConfig config;
  SetDescriptor(config.manufacturer.data(), kd5510::DEFAULT_MANUFACTURER);
  SetDescriptor(config.product.data(), kd5510::DEFAULT_PRODUCT);
  return config;
}

ChipConfig LoadEfuseConfig(const EfuseBytes& area) {
  ChipConfig config = ChipConfig::Defaults();
  ConfigMemory memory(config);
  size_t offset = 0;
  while (offset < area.size()) {
    if (area[offset] == 0x00) {  // filler
      ++offset;
      continue;
    }
    if (offset + 3 > area.size()) break;
    const uint8_t h0 = area[offset];
    // The top three bits of the first byte become target bits 23 to 21; its low five bits hold the
    // length minus one, and bit 7 also doubles the length. Header 85 12 34 gives target 0x801234
    // and 6 * 2 = 12 data bytes.
    const uint32_t target = (static_cast<uint32_t>(h0 & 0xE0) << 16) |
                            (static_cast<uint32_t>(area[offset + 1]) << 8) | area[offset + 2];
    if (target == kd5510::EFUSE_END_MARKER) break;
    size_t length = static_cast<size_t>(h0 & 0x1F) + 1;
    if (h0 & 0x80) length *= 2;
    // A record that would run past the area ends the walk before any of its bytes is stored;
    // records already applied stay in force.
    if (offset + 3 + length > area.size()) break;
    for (size_t k = 0; k < length; ++k) {
      memory.Store(target + static_cast<uint32_t>(k), area[offset + 3 + k]);
    }
    offset += 3 + length;
  }
  memory.Finish();
  return config;
}

}  // namespace kd5510::sim
