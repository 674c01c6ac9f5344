#include "tool/efuse/efuse_records.h"

#include <string>
#include <vector>

#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {
namespace {

// A descriptor longer than one record goes out as several records. Each
// record's start address must stay inside the range its field answers to;
// the last record carries the final 32 bytes, so the latest start is the
// descriptor size less 32.
static_assert(EFUSE_MANUFACTURER_DESCRIPTOR_SIZE - EFUSE_RECORD_MAX_DATA <=
              EFUSE_TARGET_MANUFACTURER_LAST - EFUSE_TARGET_MANUFACTURER);
static_assert(EFUSE_PRODUCT_DESCRIPTOR_SIZE - EFUSE_RECORD_MAX_DATA <=
              EFUSE_TARGET_PRODUCT_LAST - EFUSE_TARGET_PRODUCT);

class RecordWriter {
 public:
  // One record: header from the target address and the data length (1..32,
  // so the length code never reaches the address bits), then the data.
  void Append(uint32_t target, std::span<const uint8_t> data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    bytes_.push_back(static_cast<uint8_t>(((target >> 16) & EFUSE_HEADER_ADDRESS_BITS) | (length - 1)));
    bytes_.push_back(static_cast<uint8_t>(target >> 8));
    bytes_.push_back(static_cast<uint8_t>(target));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  // A descriptor in as few records as hold it; a leading short piece keeps
  // the later starts low.
  void AppendDescriptor(uint32_t target, std::span<const uint8_t> descriptor) {
    size_t position = 0;
    size_t remaining = descriptor.size();
    while (remaining > 0) {
      size_t piece = remaining % EFUSE_RECORD_MAX_DATA;
      if (piece == 0) piece = EFUSE_RECORD_MAX_DATA;
      Append(target + static_cast<uint32_t>(position), descriptor.subspan(position, piece));
      position += piece;
      remaining -= piece;
    }
  }

  void AppendByte(uint8_t b) { bytes_.push_back(b); }
  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

bool TextsFitDescriptors(const EFUSE_SETTINGS& wanted) {
  return wanted.manu.size() <= EFUSE_MANUFACTURER_MAX_CHARS &&
         wanted.pros.size() <= EFUSE_PRODUCT_MAX_CHARS;
}

void AppendMacRecord(RecordWriter& out, const EFUSE_CONFIG& current, const std::string& mac) {
  std::array<uint8_t, EFUSE_MAC_SIZE> wanted{};
  for (size_t i = 0; i < EFUSE_MAC_SIZE; ++i) wanted[i] = ReadHexPair(mac, 2 * i);
  size_t first = 0;
  while (first < EFUSE_MAC_SIZE && wanted[first] == current.mac[first]) ++first;
  if (first == EFUSE_MAC_SIZE) return;
  out.Append(EFUSE_TARGET_MAC + static_cast<uint32_t>(first),
             std::span<const uint8_t>(wanted).subspan(first));
}

void AppendStringRecords(RecordWriter& out, uint32_t target, std::span<const uint8_t> current,
                         const std::string& text) {
  if (DescriptorNarrowText(current) == text) return;
  const std::vector<uint8_t> descriptor = BuildStringDescriptor(text);
  out.AppendDescriptor(target, descriptor);
}

void AppendIdsRecord(RecordWriter& out, const EFUSE_CONFIG& current, const EFUSE_SETTINGS& wanted) {
  const uint8_t shown[] = {static_cast<uint8_t>(current.vid >> 8), static_cast<uint8_t>(current.vid),
                           static_cast<uint8_t>(current.pid >> 8), static_cast<uint8_t>(current.pid)};
  if (EqualIgnoringCase(HexDigits(shown), wanted.vid + wanted.pid)) return;
  const uint8_t data[] = {ReadHexPair(wanted.vid, 2), ReadHexPair(wanted.vid, 0),
                          ReadHexPair(wanted.pid, 2), ReadHexPair(wanted.pid, 0)};
  out.Append(EFUSE_TARGET_IDS, data);
}

void AppendLedRecord(RecordWriter& out, const EFUSE_CONFIG& current, const std::string& led) {
  if (EqualIgnoringCase(HexDigits(current.led), led)) return;
  const uint8_t data[] = {ReadHexPair(led, 0), ReadHexPair(led, 2)};
  out.Append(EFUSE_TARGET_LED, data);
}

void AppendSpiRecord(RecordWriter& out, const EFUSE_CONFIG& current, int bspi) {
  const int32_t wanted = bspi == 1 ? 1 : 0;
  if (wanted == current.spiEnable) return;
  const uint8_t data[] = {static_cast<uint8_t>(wanted ? EFUSE_SPI_ENABLE_BIT : 0x00)};
  out.Append(EFUSE_TARGET_SPI, data);
}

}  // namespace

EFUSE_RECORDS BuildEfuseRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                                const EFUSE_SETTINGS& wanted) {
  const EFUSE_CONFIG current = DecodeEfuseConfig(area);
  const uint32_t used = static_cast<uint32_t>(current.usedLength);

  // Writes go in whole words: an odd used length starts one byte early and
  // rewrites that byte with its own value.
  EFUSE_RECORDS result;
  const uint32_t start = used & ~1u;
  result.startWord = start / EFUSE_BYTES_PER_WORD;
  if (!TextsFitDescriptors(wanted)) return result;

  RecordWriter out;
  if (start != used) out.AppendByte(area[start]);
  AppendMacRecord(out, current, wanted.mac);
  AppendStringRecords(out, EFUSE_TARGET_MANUFACTURER, current.manufacturer, wanted.manu);
  AppendStringRecords(out, EFUSE_TARGET_PRODUCT, current.product, wanted.pros);
  AppendIdsRecord(out, current, wanted);
  AppendLedRecord(out, current, wanted.led);
  AppendSpiRecord(out, current, wanted.bspi);
  while (out.Size() % EFUSE_BYTES_PER_ACCESS != 0) out.AppendByte(EFUSE_FILL);

  // The output may not reach the area's last byte.
  if (start + out.Size() > EFUSE_AREA_SIZE - 1) return result;
  std::copy(out.Bytes().begin(), out.Bytes().end(), result.bytes.begin());
  result.count = static_cast<uint32_t>(out.Size());
  return result;
}

}  // namespace kd5510
