// USB capture: every transfer on the virtual bus as a pcap file of link type
// 220 (USB Linux, memory-mapped header), which tshark and Wireshark decode.
// Each transfer gives two records, a submission ('S') and a completion
// ('C'), with the same id; OUT data rides on the submission, IN data on the
// completion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/transfer_event.h"

namespace kd5510::usb {

constexpr uint32_t kPcapLinkTypeUsbLinuxMmapped = 220;
constexpr size_t kCaptureHeaderSize = 64;

struct CaptureTime {
  int64_t seconds = 0;
  int32_t microseconds = 0;
};

CaptureTime CaptureNow();

// The 24-byte pcap file header.
std::vector<uint8_t> EncodePcapFileHeader();
// One event as its 64-byte header followed by its data (no pcap record
// header).
std::vector<uint8_t> EncodeCaptureRecord(const TransferEvent& event, uint16_t bus,
                                         uint8_t deviceAddress, CaptureTime time);

// A capture file shared by every host controller of a bus; Record may be
// called from any thread.
class UsbCapture {
 public:
  // Creates (or truncates) `path` and writes the file header. Returns null
  // and sets `error` when the file cannot be written.
  static std::unique_ptr<UsbCapture> Create(const std::string& path, std::string* error);
  ~UsbCapture();
  UsbCapture(const UsbCapture&) = delete;
  UsbCapture& operator=(const UsbCapture&) = delete;

  // Appends one record; each record reaches the file before Record returns,
  // so a capture stays readable whenever the process ends.
  void Record(const TransferEvent& event, uint16_t bus, uint8_t deviceAddress);
  // The first write failure, empty when there was none. Records after a
  // failure are dropped.
  std::string Error() const;

 private:
  UsbCapture(std::FILE* file, std::string path);

  mutable std::mutex mutex_;
  std::FILE* file_;
  std::string path_;
  std::string error_;
};

}  // namespace kd5510::usb
