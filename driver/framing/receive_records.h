// The walk of one completed bulk-in transfer: the chip's receive records
// turned into a list of frames to deliver, each described by where its
// bytes lie in the transfer. Pure: no allocation, no platform calls, and no
// byte outside [transfer, transfer + length) is ever read, whatever the
// chip sent. Safe at DISPATCH_LEVEL.
//
// The walk is resumable: the caller hands in an array of any capacity and
// calls again until the walk has ended. The receive completion keeps its
// own batch; a capacity of 1 gives it one frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/framing/framing_constants.h"

namespace kd5510 {

// Why the walk stopped. Every reason but None is final.
enum class ReceiveWalkEnd : uint8_t {
  None,                 // output array full; more records may follow
  EndOfData,            // fewer than a record header's bytes left
  ZeroLength,           // length word's L is 0: the chip's end marker
  RecordTruncated,      // the frame runs past the received bytes
  FrameTooLong,         // L above RECEIVE_MAX_FRAME_LENGTH
  ErrorFlag,            // the chip flagged the frame as received in error
  FrameTooShort,        // L below RECEIVE_MIN_FRAME_LENGTH: no room for the FCS
  TaggedFrameTooShort,  // tagged, L below RECEIVE_MIN_TAGGED_FRAME_LENGTH
};

// One frame to deliver. Its bytes are transfer[Offset, Offset + Length),
// or, with TagStripped, the 12 address bytes at Offset followed by
// Length - 12 bytes at Offset + 16 (the tag left out). The check sequence
// is never included. Length may be 0 (L = 4): such a frame counts as
// received but has nothing to indicate.
struct RECEIVE_FRAME {
  size_t Offset;
  size_t Length;
  bool TagStripped;
};

struct RECEIVE_WALK {
  const uint8_t* Transfer;
  size_t Length;    // bytes received
  uint32_t VlanId;  // 0..4095 turns VLAN handling on; 4096 or above, off
  size_t Position;  // offset of the next record
  ReceiveWalkEnd End;
  size_t FramesDropped;  // tagged for another VLAN: left out, not counted
};

// Starts a walk over `length` received bytes. `transfer` may be null only
// when `length` is 0.
void BeginReceiveWalk(RECEIVE_WALK* walk, const uint8_t* transfer, size_t length, uint32_t vlanId);

// Writes up to `capacity` frames, in record order, and returns how many.
// Returns 0 once the walk has ended (walk->End is then not None).
size_t WalkReceiveRecords(RECEIVE_WALK* walk, RECEIVE_FRAME* frames, size_t capacity);

// Copies one frame out of its transfer into `buffer`. Returns false, and
// copies nothing, when the frame does not fit in `capacity` bytes or does
// not lie inside the transfer's `length` bytes.
bool CopyReceiveFrame(const uint8_t* transfer, size_t length, const RECEIVE_FRAME& frame,
                      uint8_t* buffer, size_t capacity);

}  // namespace kd5510
