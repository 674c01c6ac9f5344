#include "tool/efuse/efuse_completeness.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/efuse_stream.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {
namespace {

// The fields in the order a burn writes their records.
enum class Field { Mac, Manufacturer, Product, Ids, Led, Spi, None };
constexpr std::array<Field, 5> kFieldsAfterMac = {Field::Manufacturer, Field::Product, Field::Ids,
                                                  Field::Led, Field::Spi};

const char* FieldName(Field f) {
  switch (f) {
    case Field::Mac: return "MAC";
    case Field::Manufacturer: return "manufacturer";
    case Field::Product: return "product";
    case Field::Ids: return "VID/PID";
    case Field::Led: return "LED";
    case Field::Spi: return "SPI";
    case Field::None: break;
  }
  return "unknown";
}

Field FieldOf(uint32_t target) {
  if (target >= EFUSE_TARGET_MAC && target <= EFUSE_TARGET_MAC_LAST) return Field::Mac;
  if (target >= EFUSE_TARGET_MANUFACTURER && target <= EFUSE_TARGET_MANUFACTURER_LAST) return Field::Manufacturer;
  if (target >= EFUSE_TARGET_PRODUCT && target <= EFUSE_TARGET_PRODUCT_LAST) return Field::Product;
  if (target >= EFUSE_TARGET_IDS && target <= EFUSE_TARGET_IDS_LAST) return Field::Ids;
  if (target == EFUSE_TARGET_LED) return Field::Led;
  if (target == EFUSE_TARGET_SPI) return Field::Spi;
  return Field::None;
}

// Where one record lies in the area: header at `header`, data from `data`
// up to `end`.
struct RecordSpan {
  uint32_t header = 0;
  uint32_t data = 0;
  uint32_t end = 0;
  uint32_t target = 0;
  Field field = Field::None;
};

// The records the decoder applies, walked by the same rules.
std::vector<RecordSpan> WalkRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  std::vector<RecordSpan> records;
  WalkEfuseRecords(area, [&records](const EfuseRecordAt& at) {
    records.push_back(RecordSpan{at.header, at.data, at.end, at.target, FieldOf(at.target)});
  });
  return records;
}

// Offset of the erased run that ends the area: everything from here on is
// 0xFF. A stopped burn leaves its unwritten units inside this run.
uint32_t ErasedTailStart(std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  uint32_t tail = EFUSE_AREA_SIZE;
  while (tail > 0 && area[tail - 1] == 0xFF) --tail;
  return tail;
}

// Whether the board's field differs from `current`, compared as the burn
// plan compares it.
bool Differs(Field f, const EFUSE_CONFIG& board, const EFUSE_SETTINGS& current) {
  switch (f) {
    case Field::Manufacturer: return DescriptorNarrowText(board.manufacturer) != current.manu;
    case Field::Product: return DescriptorNarrowText(board.product) != current.pros;
    case Field::Ids: {
      const uint8_t shown[] = {static_cast<uint8_t>(board.vid >> 8), static_cast<uint8_t>(board.vid),
                               static_cast<uint8_t>(board.pid >> 8), static_cast<uint8_t>(board.pid)};
      return !EqualIgnoringCase(HexDigits(shown), current.vid + current.pid);
    }
    case Field::Led: return !EqualIgnoringCase(HexDigits(board.led), current.led);
    case Field::Spi: return board.spiEnable != (current.bspi == 1 ? 1 : 0);
    case Field::Mac:
    case Field::None: break;
  }
  return false;
}

// "the A record", "the A and B records", "the A, B and C records".
std::string RecordList(const std::vector<Field>& fields) {
  std::string text = "the ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += i + 1 == fields.size() ? " and " : ", ";
    text += FieldName(fields[i]);
  }
  return text + (fields.size() == 1 ? " record" : " records");
}

std::string Describe(const std::string& cutShort, const std::vector<Field>& missing) {
  if (missing.empty()) return cutShort;
  if (cutShort.empty()) return RecordList(missing) + (missing.size() == 1 ? " is" : " are") + " missing";
  return cutShort + ", and " + RecordList(missing) + (missing.size() == 1 ? " is" : " are") + " missing";
}

// Why the stream's last record cannot be whole whatever the settings, or
// nothing. Its bytes from `tail` on read as erased.
std::optional<std::string> CutShortByStructure(const RecordSpan& last, uint32_t tail) {
  if (tail >= last.end) return std::nullopt;
  const std::string named = last.field == Field::None
                                ? "the record at offset " + std::to_string(last.header)
                                : std::string("the ") + FieldName(last.field) + " record";
  // No record the tool writes has an address ending in 0xFF.
  if (tail < last.data) return named + " is cut short";
  switch (last.field) {
    case Field::None:
    // A descriptor ends in a high byte 0x00, the SPI byte is 0x08 or 0x00.
    case Field::Manufacturer:
    case Field::Product:
    case Field::Spi:
      return named + " is cut short";
    // PID FFFF is never burned; an erased PID high byte alone may be meant.
    case Field::Ids:
      if (tail <= last.data + 2) return named + " is cut short";
      break;
    // Any LED bytes may be meant, the MAC is judged on its own.
    case Field::Mac:
    case Field::Led:
      break;
  }
  return std::nullopt;
}

// A descriptor goes out as one or more records, the last ending where the
// descriptor does; a last record ending short of bLength had a successor.
bool DescriptorEndsShort(const RecordSpan& last, const EFUSE_CONFIG& board) {
  std::span<const uint8_t> descriptor;
  uint32_t first = 0;
  if (last.field == Field::Manufacturer) {
    descriptor = board.manufacturer;
    first = EFUSE_TARGET_MANUFACTURER;
  } else if (last.field == Field::Product) {
    descriptor = board.product;
    first = EFUSE_TARGET_PRODUCT;
  } else {
    return false;
  }
  const uint32_t reaches = last.target - first + (last.end - last.data);
  return reaches < descriptor[0];
}

struct Judgement {
  AreaCompleteness completeness;
  bool addressLost = false;  // the MAC record itself is cut short
  std::optional<uint32_t> cutHeader;  // offset of a last record cut short
};

Judgement Judge(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_SETTINGS& current) {
  Judgement j;
  using State = AreaCompleteness::State;
  const std::vector<RecordSpan> records = WalkRecords(area);
  const RecordSpan* lastKnown = nullptr;
  bool macBurned = false;
  for (const RecordSpan& r : records) {
    if (r.field == Field::Mac) macBurned = true;
    if (r.field != Field::None) lastKnown = &r;
  }
  if (!macBurned) return j;  // Erased

  const EFUSE_CONFIG board = DecodeEfuseConfig(area);
  const uint32_t tail = ErasedTailStart(area);
  const RecordSpan& last = records.back();
  j.completeness.state = State::Partial;

  // The address is checked by structure alone: the plan runs with the
  // board's own address and cannot see it.
  if (last.field == Field::Mac && tail <= last.data) {
    j.addressLost = true;
    j.completeness.missing = "the MAC record is cut short";
    return j;
  }

  std::vector<Field> differing;
  for (Field f : kFieldsAfterMac) {
    if (Differs(f, board, current)) differing.push_back(f);
  }
  const auto laterThan = [&](Field f) {
    std::vector<Field> later;
    for (Field d : differing) {
      if (d > f) later.push_back(d);
    }
    return later;
  };

  if (tail > static_cast<uint32_t>(board.usedLength)) {
    j.completeness.missing =
        "bytes stand behind the end of the records at offset " + std::to_string(board.usedLength);
    return j;
  }
  std::optional<std::string> cut = CutShortByStructure(last, tail);
  if (!cut && DescriptorEndsShort(last, board)) {
    cut = std::string("the ") + FieldName(last.field) + " record is cut short";
  }
  if (cut) {
    j.cutHeader = last.header;
    j.completeness.missing = Describe(*cut, laterThan(lastKnown->field));
    return j;
  }

  // Everything the current settings ask for is there. Checked after the
  // structure: a descriptor compares by its low bytes and the SPI byte by
  // one bit, so a cut one can still compare equal.
  if (differing.empty()) {
    j.completeness.state = State::Whole;
    return j;
  }

  // A burn with the current settings that stopped behind record P leaves
  // every field up to P as the settings have it, P itself possibly cut.
  // A field that differs there shows the board was burned with other
  // settings, and then its records as they stand are all there is to go by.
  const Field p = lastKnown->field;
  const bool pRunsIntoTail = tail < lastKnown->end;
  for (Field d : differing) {
    if (d < p || (d == p && !pRunsIntoTail)) {
      j.completeness.state = State::Whole;
      return j;
    }
  }
  const bool pDiffers = std::find(differing.begin(), differing.end(), p) != differing.end();
  const std::string pCut = pDiffers ? std::string("the ") + FieldName(p) + " record is cut short" : "";
  j.completeness.missing = Describe(pCut, laterThan(p));
  return j;
}

}  // namespace

AreaCompleteness JudgeEfuseArea(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                                const EFUSE_SETTINGS& current) {
  return Judge(area, current).completeness;
}

EFUSE_RECORDS FinishRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                            const EFUSE_SETTINGS& current) {
  const Judgement j = Judge(area, current);
  EFUSE_RECORDS none;
  if (j.completeness.state != AreaCompleteness::State::Partial || j.addressLost) return none;

  // The plan is made as if the cut record set nothing: its field may read
  // as wanted (the SPI bit of an erased byte, a descriptor's low bytes) and
  // must be written again all the same. Its length still counts.
  EfuseArea planned;
  std::copy(area.begin(), area.end(), planned.begin());
  if (j.cutHeader) {
    planned[*j.cutHeader + 1] = 0x00;
    planned[*j.cutHeader + 2] = 0x00;
  }
  EFUSE_SETTINGS own = current;
  own.mac = HexDigits(DecodeEfuseConfig(area).mac);
  EFUSE_RECORDS records = BuildEfuseRecords(planned, own);
  const uint32_t start = records.startWord * EFUSE_BYTES_PER_WORD;
  for (uint32_t i = 0; i < records.count; ++i) {
    // Efuse bits only go from 1 to 0.
    if (records.bytes[i] & ~area[start + i]) return none;
  }
  return records;
}

}  // namespace kd5510
