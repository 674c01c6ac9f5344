// Random bulk-in transfers through the receive record walk, as a chip gone
// wrong could send them. The sanitizers catch any read outside the transfer;
// the checks below catch frames that break the framing's bounds, and walks
// whose result depends on how many frames are taken at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/framing/receive_records.h"

namespace {

using namespace kd5510;

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "receive_records_fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<RECEIVE_FRAME> frames;
  ReceiveWalkEnd end;
  size_t dropped;
};

Outcome Walk(const std::vector<uint8_t>& transfer, uint32_t vlanId, size_t capacity) {
  Outcome out;
  RECEIVE_WALK walk;
  BeginReceiveWalk(&walk, transfer.data(), transfer.size(), vlanId);
  std::vector<RECEIVE_FRAME> batch(capacity);
  size_t count;
  while ((count = WalkReceiveRecords(&walk, batch.data(), batch.size())) > 0) {
    Require(count <= capacity, "more frames than room");
    out.frames.insert(out.frames.end(), batch.begin(), batch.begin() + count);
  }
  out.end = walk.End;
  out.dropped = walk.FramesDropped;
  return out;
}

bool SameFrames(const Outcome& a, const Outcome& b) {
  if (a.frames.size() != b.frames.size() || a.end != b.end || a.dropped != b.dropped) return false;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const RECEIVE_FRAME& x = a.frames[i];
    const RECEIVE_FRAME& y = b.frames[i];
    if (x.Offset != y.Offset || x.Length != y.Length || x.TagStripped != y.TagStripped) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Two bytes choose the VLAN setting (on with some identifier, or off), one
  // the batch size; the rest is the transfer, in a buffer of its exact size.
  const uint16_t vlanWord = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const uint32_t vlanId = (vlanWord & 0x8000) != 0 ? VLAN_ID_OFF : (vlanWord & 0x0FFF);
  const size_t capacity = 1 + data[2] % 16;
  std::vector<uint8_t> transfer(data + 3, data + size);

  const Outcome out = Walk(transfer, vlanId, capacity);
  Require(out.end != ReceiveWalkEnd::None, "walk did not end");
  Require(SameFrames(out, Walk(transfer, vlanId, 1)), "result depends on the batch size");

  std::vector<uint8_t> buffer(RECEIVE_FRAME_BUFFER_SIZE);
  for (const RECEIVE_FRAME& frame : out.frames) {
    Require(frame.Offset % RECEIVE_RECORD_ALIGNMENT == 0, "frame not at a record");
    Require(frame.Offset >= RECEIVE_RECORD_HEADER_SIZE, "frame inside the first header");
    Require(frame.Length <= RECEIVE_FRAME_BUFFER_SIZE - 2, "frame longer than 1518 bytes");
    const size_t span = frame.Length + (frame.TagStripped ? VLAN_TAG_SIZE : 0) + FRAME_CHECK_SEQUENCE_SIZE;
    Require(frame.Offset + span <= transfer.size(), "frame past the received bytes");
    Require(!frame.TagStripped || vlanId <= VLAN_ID_MAX, "tag stripped with VLAN handling off");
    Require(CopyReceiveFrame(transfer.data(), transfer.size(), frame, buffer.data(), buffer.size()),
            "listed frame cannot be copied");
    if (!frame.TagStripped && frame.Length != 0) {
      Require(std::memcmp(buffer.data(), transfer.data() + frame.Offset, frame.Length) == 0, "copy differs");
    }
  }
  return 0;
}
