// Random areas and settings through the decoder, the record builder and
// the report. The sanitizers catch any read or write out of bounds; the
// checks below catch results that break the image's rules, and, on areas
// that are blank behind their stream, records that do not decode back to
// what was wanted.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/efuse_report.h"
#include "tool/efuse/hex_text.h"

namespace {

using namespace kd5510;

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "efuse_fuzz: %s\n", what);
  std::abort();
}

EFUSE_RECORDS CheckBuild(const EfuseArea& area, const EFUSE_SETTINGS& wanted) {
  const EFUSE_CONFIG current = DecodeEfuseConfig(area);
  Require(current.usedLength >= 0 && current.usedLength <= static_cast<int32_t>(EFUSE_AREA_SIZE),
          "used length outside the area");
  Require(current.spiEnable == 0 || current.spiEnable == 1, "SPI enable not 0 or 1");
  Require(DescriptorNarrowText(current.manufacturer).size() <= EFUSE_MANUFACTURER_MAX_CHARS, "manufacturer text too long");
  Require(DescriptorNarrowText(current.product).size() <= EFUSE_PRODUCT_MAX_CHARS, "product text too long");

  const EFUSE_RECORDS r = BuildEfuseRecords(area, wanted);
  const uint32_t start = static_cast<uint32_t>(current.usedLength) & ~1u;
  Require(r.startWord * EFUSE_BYTES_PER_WORD == start, "start word is not the used length");
  Require(r.count % EFUSE_BYTES_PER_ACCESS == 0, "count not in whole accesses");
  Require(r.count == 0 || start + r.count <= EFUSE_AREA_SIZE - 1, "records reach the area's last byte");
  if (r.count != 0 && current.usedLength % 2 != 0) Require(r.bytes[0] == area[start], "copied byte changed");

  const std::string report = FormatEfuseReport(area, "\r\n");
  Require(report.size() >= 8 && report.compare(report.size() - 5, 5, "abled") == 0, "report ends wrongly");
  return r;
}

void CheckRoundTrip(const EfuseArea& area, const EFUSE_SETTINGS& wanted, const EFUSE_RECORDS& r) {
  if (r.count == 0) return;
  EfuseArea after = area;
  std::copy_n(r.bytes.begin(), r.count, after.begin() + r.startWord * EFUSE_BYTES_PER_WORD);
  const EFUSE_CONFIG c = DecodeEfuseConfig(after);

  for (size_t i = 0; i < EFUSE_MAC_SIZE; ++i) Require(c.mac[i] == ReadHexPair(wanted.mac, 2 * i), "MAC");
  Require(DescriptorNarrowText(c.manufacturer) == wanted.manu, "manufacturer text");
  Require(DescriptorNarrowText(c.product) == wanted.pros, "product text");
  // The ids compare as one text; with a VID of other than four characters
  // a matching text can hide differing values, so check values only here.
  if (wanted.vid.size() == 4) {
    Require(c.vid == ((ReadHexPair(wanted.vid, 0) << 8) | ReadHexPair(wanted.vid, 2)), "VID");
    Require(c.pid == ((ReadHexPair(wanted.pid, 0) << 8) | ReadHexPair(wanted.pid, 2)), "PID");
  }
  Require(c.led[0] == ReadHexPair(wanted.led, 0) && c.led[1] == ReadHexPair(wanted.led, 2), "LED");
  Require(c.spiEnable == (wanted.bspi == 1 ? 1 : 0), "SPI enable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  EfuseArea area;
  area.fill(0xFF);
  const std::vector<uint8_t> bytes = in.Bytes(EFUSE_AREA_SIZE);
  std::copy(bytes.begin(), bytes.end(), area.begin());

  EFUSE_SETTINGS wanted;
  wanted.mac = in.Text(16);
  wanted.manu = in.Text(20);
  wanted.pros = in.Text(28);
  wanted.vid = in.Text(6);
  wanted.pid = in.Text(6);
  wanted.led = in.Text(6);
  wanted.bspi = static_cast<int>(in.Range(0, 3)) - 1;

  CheckBuild(area, wanted);

  // As the chip holds it: blank behind the record stream.
  const int32_t used = DecodeEfuseConfig(area).usedLength;
  std::fill(area.begin() + used, area.end(), 0xFF);
  const EFUSE_RECORDS r = CheckBuild(area, wanted);
  CheckRoundTrip(area, wanted, r);
  return 0;
}
