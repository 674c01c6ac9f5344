// Groups of frames, cut into fragments as a packet's buffer chain could be,
// through the send transfer builder, and the transfer back through the chip
// model's parser: it must find every sendable frame, in order, with the
// header the frame calls for (length, VLAN insertion, checksum requests),
// and nothing else. Frames the builder must pass over (empty, too long, a
// fragment with bytes but no mapping) must leave no trace in the transfer.
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "driver/framing/send_transfer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "sim/send_transfer.h"

namespace {

using namespace kd5510;
using fuzz::Require;

struct Frame {
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<SEND_FRAGMENT> fragments;
  bool unmapped = false;  // a fragment has bytes but no data pointer
  std::vector<uint8_t> Contiguous() const {
    std::vector<uint8_t> all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
  }
};

// The header the chip must see for a frame, written out from the layout of
// the frame's Ethernet and IP headers.
std::vector<uint8_t> ExpectedHeader(const std::vector<uint8_t>& f, uint32_t vlanId) {
  std::vector<uint8_t> h(SEND_HEADER_SIZE, 0);
  h[0] = static_cast<uint8_t>(f.size());
  h[1] = static_cast<uint8_t>(f.size() >> 8);
  h[3] = 0xC0;
  if (vlanId <= 4095) {
    h[4] = static_cast<uint8_t>(vlanId >> 8);
    h[5] = static_cast<uint8_t>(vlanId);
    h[6] = 0x01;
  }
  const size_t n = f.size();
  const unsigned type = n >= 14 ? (f[12] << 8 | f[13]) : 0;
  auto transport = [](uint8_t protocol) -> uint8_t {
    return protocol == 6 ? 0x40 : protocol == 17 ? 0x80 : 0x00;
  };
  if (type == 0x0800 && n > 14) {
    if ((f[14] & 0x0F) != 5) {
      h[7] = 0x20;
    } else if (n > 23) {
      h[7] = static_cast<uint8_t>(0x20 | transport(f[23]));
    }
  } else if (type == 0x86DD && n > 20) {
    h[6] = static_cast<uint8_t>(h[6] | 0x6C);
    h[7] = static_cast<uint8_t>(0x10 | transport(f[20]));
  }
  return h;
}

Frame TakeFrame(fuzz::FuzzInput& in) {
  Frame frame;
  const uint32_t pieces = in.Range(0, 4);
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint8_t kind = in.Byte();
    if (kind < 0x20) {
      // A long run of one byte: reaches and passes the longest frame.
      frame.pieces.emplace_back(in.Range(0, 1600), in.Byte());
    } else if (kind < 0x24) {
      frame.pieces.emplace_back();
      frame.unmapped = true;
    } else {
      frame.pieces.push_back(in.SizedBytes(96));
    }
  }
  for (size_t i = 0; i < frame.pieces.size(); ++i) {
    const bool unmapped = frame.unmapped && frame.pieces[i].empty();
    frame.fragments.push_back({unmapped ? nullptr : frame.pieces[i].data(),
                               unmapped ? 5u : frame.pieces[i].size()});
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const uint16_t vlanWord = in.U16();
  const uint32_t vlanId = (vlanWord & 0x8000) != 0 ? 4096u + (vlanWord & 0x7FFF) : vlanWord & 0x0FFFu;
  const bool shortBuffer = in.Bool();
  const uint32_t count = in.Range(0, 20);

  std::vector<Frame> frames(count);
  for (Frame& frame : frames) frame = TakeFrame(in);
  std::vector<SEND_FRAME> group;
  for (const Frame& frame : frames) {
    group.push_back({frame.fragments.empty() ? nullptr : frame.fragments.data(), frame.fragments.size()});
  }

  // What should go out, frame by frame.
  std::vector<std::vector<uint8_t>> sendable;
  size_t expectedLength = 0;
  for (const Frame& frame : frames) {
    const std::vector<uint8_t> bytes = frame.Contiguous();
    const bool ok = !frame.unmapped && !bytes.empty() && bytes.size() <= SEND_MAX_FRAME_LENGTH;
    Require(IsSendableFrame(group[&frame - frames.data()]) == ok, "sendable frame misjudged");
    if (!ok) continue;
    expectedLength = (expectedLength + 3) / 4 * 4 + SEND_HEADER_SIZE + bytes.size();
    sendable.push_back(bytes);
  }
  const size_t needed = ComputeSendTransferLength(group.data(), group.size());
  Require(needed == expectedLength, "transfer length");

  const size_t capacity = shortBuffer && needed > 0 ? in.Range(0, static_cast<uint32_t>(needed - 1)) : needed;
  std::vector<uint8_t> buffer(capacity + 16, 0xA5);
  size_t written = 1;
  const NTSTATUS status = BuildSendTransfer(group.data(), group.size(), vlanId, buffer.data(), capacity, &written);
  for (size_t i = capacity; i < buffer.size(); ++i) Require(buffer[i] == 0xA5, "written past the capacity");
  if (capacity < needed) {
    Require(status == STATUS_BUFFER_TOO_SMALL && written == 0, "short buffer accepted");
    for (uint8_t b : buffer) Require(b == 0xA5, "short buffer written");
    return 0;
  }
  Require(status == STATUS_SUCCESS && written == needed, "build failed");

  // The layout itself: each header where the previous frame and its
  // padding end, zeros between.
  size_t position = 0;
  for (const std::vector<uint8_t>& frame : sendable) {
    for (; position % 4 != 0; ++position) Require(buffer[position] == 0, "padding not zero");
    const std::vector<uint8_t> header = ExpectedHeader(frame, vlanId);
    Require(std::memcmp(buffer.data() + position, header.data(), header.size()) == 0, "send header");
    Require(std::memcmp(buffer.data() + position + SEND_HEADER_SIZE, frame.data(), frame.size()) == 0,
            "frame bytes");
    position += SEND_HEADER_SIZE + frame.size();
  }

  const sim::SendTransfer parsed = sim::ParseSendTransfer(buffer.data(), static_cast<uint32_t>(written));
  Require(!parsed.malformed, "the chip finds the transfer malformed");
  Require(parsed.frames.size() == sendable.size(), "the chip finds another number of frames");
  for (size_t i = 0; i < sendable.size(); ++i) {
    const std::vector<uint8_t> header = ExpectedHeader(sendable[i], vlanId);
    const std::vector<uint8_t> wire =
        sim::PrepareSendFrame(header.data(), sendable[i].data(), static_cast<uint32_t>(sendable[i].size()));
    Require(parsed.frames[i] == wire, "frame or its flags differ on the wire");
  }
  return 0;
}
