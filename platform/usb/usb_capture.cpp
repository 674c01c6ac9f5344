/*
 * Encodes transfer events as pcap packets and appends them to a file. Create opens the file and
 * writes the file header before a UsbCapture exists, so Record can count on it being there. Record
 * puts a 16-byte pcap packet header in front of what EncodeCaptureRecord returns, and does so
 * before taking the mutex, which covers just the write and the error state. Integers pass through
 * Writer, so the output is little-endian on any machine.
 */
#include "platform/usb/usb_capture.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstring>

#include "platform/usb/usb_status.h"

namespace kd5510::usb {

namespace {

// Stored low byte first, so the file starts with D4 C3 B2 A1; readers derive the byte order and
// the timestamp unit from it.
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint16_t kPcapVersionMajor = 2;
constexpr uint16_t kPcapVersionMinor = 4;
constexpr uint32_t kPcapSnapLength = 0x40000;

// Flags of the header: 0 means "present"; otherwise the reason it is not.
constexpr uint8_t kSetupAbsent = '-';
constexpr uint8_t kNoDataInSubmission = '<';
constexpr uint8_t kNoDataOutCompletion = '>';
constexpr uint8_t kNoDataZeroLength = 'L';

constexpr uint32_t kTransferFlagDirIn = 0x00000200;

// Appends to a vector it does not own, which must outlive it.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  void U8(uint8_t value) { bytes_->push_back(value); }
  void U16(uint16_t value) { Little(value, 2); }
  void U32(uint32_t value) { Little(value, 4); }
  void U64(uint64_t value) { Little(value, 8); }
  void Bytes(const uint8_t* data, size_t length) {
    bytes_->insert(bytes_->end(), data, data + length);
  }

 private:
  // Emits the low byte first: U16(0x1234) appends 0x34, then 0x12.
  void Little(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_->push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  std::vector<uint8_t>* bytes_;
};

// An IN submission and an OUT completion have no data by nature and get their own marks. An empty
// event of the other two kinds, such as a zero-length OUT submission or a stalled IN completion,
// gets 'L'.
uint8_t DataFlag(const TransferEvent& event) {
  if (event.dataLength != 0) return 0;
  const bool submission = event.stage == TransferStage::Submission;
  if (submission && event.In()) return kNoDataInSubmission;
  if (!submission && !event.In()) return kNoDataOutCompletion;
  return kNoDataZeroLength;
}

}  // namespace

CaptureTime CaptureNow() {
  // Wall-clock time, because pcap timestamps count from the Unix epoch.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // For example, 1500000 microseconds become 1 second and 500000 microseconds.
  return {micros / 1000000, static_cast<int32_t>(micros % 1000000)};
}

std::vector<uint8_t> EncodePcapFileHeader() {
  std::vector<uint8_t> bytes;
  Writer out(&bytes);
  out.U32(kPcapMagic);
  out.U16(kPcapVersionMajor);
  out.U16(kPcapVersionMinor);
  out.U32(0);  // time zone offset
  out.U32(0);  // timestamp accuracy
  out.U32(kPcapSnapLength);
  out.U32(kPcapLinkTypeUsbLinuxMmapped);
  return bytes;
}

// Readers find the fields by offset, so order and widths are fixed: 40 bytes up to the data
// length, 8 for the setup packet and 16 after it make kCaptureHeaderSize.
std::vector<uint8_t> EncodeCaptureRecord(const TransferEvent& event, uint16_t bus,
                                         uint8_t deviceAddress, CaptureTime time) {
  const bool submission = event.stage == TransferStage::Submission;
  const bool setupValid = submission && event.hasSetup;
  std::vector<uint8_t> bytes;
  bytes.reserve(kCaptureHeaderSize + event.dataLength);
  Writer out(&bytes);
  out.U64(event.id);
  out.U8(submission ? 'S' : 'C');
  out.U8(static_cast<uint8_t>(event.type));
  out.U8(event.endpoint);
  out.U8(deviceAddress);
  out.U16(bus);
  out.U8(setupValid ? 0 : kSetupAbsent);
  out.U8(DataFlag(event));
  out.U64(static_cast<uint64_t>(time.seconds));
  out.U32(static_cast<uint32_t>(time.microseconds));
  out.U32(static_cast<uint32_t>(submission ? CaptureSubmissionStatus()
                                           : CaptureStatusOf(event.status)));
  out.U32(submission ? event.requested : event.actual);
  out.U32(event.dataLength);
  if (setupValid) {
    out.U8(event.setup.bmRequestType);
    out.U8(event.setup.bRequest);
    out.U16(event.setup.wValue);
    out.U16(event.setup.wIndex);
    out.U16(event.setup.wLength);
  } else {
    // Eight zero bytes stand in for the setup packet, keeping the later fields at their offsets.
    out.U64(0);
  }
  out.U32(event.type == TransferType::Interrupt ? event.interval : 0);
  out.U32(0);  // start frame
  out.U32(event.In() ? kTransferFlagDirIn : 0);
  out.U32(0);  // isochronous descriptors
  if (event.dataLength != 0) out.Bytes(event.data, event.dataLength);
  return bytes;
}

std::unique_ptr<UsbCapture> UsbCapture::Create(const std::string& path, std::string* error) {
  // Not blocking in open: a FIFO that nobody reads (yet) is refused instead
  // of holding the host's start for ever; one with a reader (a live view of
  // the capture) is written as a file is.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = "cannot create capture file " + path + ": " +
             (errno == ENXIO ? std::string("a FIFO that nobody reads") : std::strerror(errno));
    return nullptr;
  }
  // Non-blocking mode was wanted for open alone. With it cleared, a slow FIFO reader makes a write
  // wait instead of failing with EAGAIN.
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* file = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    *error = "cannot create capture file " + path + ": " + std::strerror(errno);
    // A failed fdopen leaves the descriptor with the caller. The message is built first because
    // close may change errno.
    close(fd);
    return nullptr;
  }
  const std::vector<uint8_t> header = EncodePcapFileHeader();
  // Without the flush the header could sit in the stdio buffer and a write error would go
  // unnoticed here.
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
      std::fflush(file) != 0) {
    *error = "cannot write capture file " + path + ": " + std::strerror(errno);
    // Also closes the descriptor, which belongs to the stream since fdopen succeeded.
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<UsbCapture>(new UsbCapture(file, path));
}

UsbCapture::UsbCapture(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

// No Record call may still be running, as the stream is closed without taking the mutex.
UsbCapture::~UsbCapture() { std::fclose(file_); }

void UsbCapture::Record(const TransferEvent& event, uint16_t bus, uint8_t deviceAddress) {
  // Taken before the lock, so packets from different threads can land in the file slightly out of
  // time order.
  const CaptureTime time = CaptureNow();
  const std::vector<uint8_t> record = EncodeCaptureRecord(event, bus, deviceAddress, time);
  std::vector<uint8_t> packet;
  packet.reserve(16 + record.size());
  Writer out(&packet);
  out.U32(static_cast<uint32_t>(time.seconds));
  out.U32(static_cast<uint32_t>(time.microseconds));
  out.U32(static_cast<uint32_t>(record.size()));  // captured
  out.U32(static_cast<uint32_t>(record.size()));  // on the wire
  out.Bytes(record.data(), record.size());

  // Held across write and flush, so packets from different threads do not interleave.
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed write may have left a partial packet, after which readers could not find the start of
  // the next one.
  if (!error_.empty()) return;
  if (std::fwrite(packet.data(), 1, packet.size(), file_) != packet.size() ||
      std::fflush(file_) != 0) {
    error_ = "cannot write capture file " + path_ + ": " + std::strerror(errno);
  }
}

std::string UsbCapture::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace kd5510::usb
