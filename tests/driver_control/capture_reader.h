// Reads back a USB capture file: the records of a pcap file of link type
// 220, with the fields of their 64-byte headers the tests look at.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace driver_test {

struct CapturedRecord {
  char event = 0;  // 'S' or 'C'
  uint8_t transferType = 0;
  uint8_t endpoint = 0;
  int8_t setupFlag = 0;
  int32_t status = 0;
  uint8_t setup[8] = {};
  std::vector<uint8_t> data;
};

// The records of `path`; empty when it is not a pcap file of link type 220.
inline std::vector<CapturedRecord> ReadCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  std::vector<CapturedRecord> records;
  if (bytes.size() < 24 || u32(0) != 0xA1B2C3D4 || u32(20) != 220) return records;
  size_t at = 24;
  while (at + 16 <= bytes.size()) {
    const uint32_t length = u32(at + 8);
    at += 16;
    if (length < 64 || at + length > bytes.size()) break;
    CapturedRecord r;
    r.event = static_cast<char>(bytes[at + 8]);
    r.transferType = bytes[at + 9];
    r.endpoint = bytes[at + 10];
    r.setupFlag = static_cast<int8_t>(bytes[at + 14]);
    r.status = static_cast<int32_t>(u32(at + 28));
    std::memcpy(r.setup, &bytes[at + 40], 8);
    r.data.assign(bytes.begin() + static_cast<ptrdiff_t>(at + 64),
                  bytes.begin() + static_cast<ptrdiff_t>(at + length));
    records.push_back(std::move(r));
    at += length;
  }
  return records;
}

}  // namespace driver_test
