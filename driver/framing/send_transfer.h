// The building of one bulk-out send transfer from a group of frames: the
// chip's 8-byte send header in front of each frame, every header on a
// 4-byte boundary, no padding after the last frame. Pure: no allocation, no
// platform calls, nothing read outside the frames' fragments and nothing
// written outside the caller's buffer. Safe at DISPATCH_LEVEL.
//
// A frame is handed over as its chain of fragments, so a packet's buffer
// chain is described as it stands, without flattening it first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ntstatus.h"
#include "driver/framing/framing_constants.h"

namespace kd5510 {

struct SEND_FRAGMENT {
  const uint8_t* Data;  // mapped bytes; null only when Length is 0
  size_t Length;
};

// One packet of the group. An entry with no fragments is an empty entry of
// the packet array and is passed over.
struct SEND_FRAME {
  const SEND_FRAGMENT* Fragments;
  size_t FragmentCount;
};

// The frame's total length, the sum of its fragments, counted no further
// than SEND_MAX_FRAME_LENGTH + 1. A fragment with bytes but no mapping
// makes the whole frame count as 0: it cannot be sent as it stands.
size_t SendFrameLength(const SEND_FRAME& frame);

// A frame takes room in the transfer when its length is 1 to
// SEND_MAX_FRAME_LENGTH. Other frames stay members of the group but add
// nothing to the transfer.
bool IsSendableFrame(const SEND_FRAME& frame);

// The transfer's length: 8 + n per sendable frame, plus the padding to a
// 4-byte boundary after every sendable frame but the last. 0 when no frame
// of the group is sendable.
size_t ComputeSendTransferLength(const SEND_FRAME* frames, size_t count);

// Writes the headers and frames into `buffer`; padding bytes are written as
// zeros. `vlanId` 0..4095 asks the chip to insert that VLAN tag in every
// frame; 4096 or above, no tag. On success `*written` is
// ComputeSendTransferLength(frames, count). Returns STATUS_BUFFER_TOO_SMALL,
// writing nothing, when `capacity` is below that.
NTSTATUS BuildSendTransfer(const SEND_FRAME* frames, size_t count, uint32_t vlanId, uint8_t* buffer,
                           size_t capacity, size_t* written);

// The send header for one frame of `length` bytes already laid out
// contiguously: its length, the VLAN insertion request and the checksum
// flags, decided from the frame's own bytes. A frame too short for the
// bytes its flags depend on gets no checksum flags at all.
void WriteSendHeader(uint8_t* header, const uint8_t* frame, size_t length, uint32_t vlanId);

// How many of the `remaining` packets of a send call go into the next
// transfer: SEND_MAX_PACKETS_PER_TRANSFER at a time from the front, then
// the last 1 to 16 together.
size_t NextSendGroupSize(size_t remaining);

}  // namespace kd5510
