// The Internet checksum (ones' complement sum of 16-bit words) and the
// completion of a checksum a stack left to the device: the stack has put
// the pseudo-header sum in the field; the device sums from the start it
// was given to the end of the frame and stores the complement there.
// Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kd5510::tap {

// Adds `length` bytes as big-endian words to a running sum (an odd last
// byte padded with zero) and folds it to 16 bits.
uint32_t OnesComplementSum(uint32_t sum, const uint8_t* data, size_t length);

// Completes the checksum of frame[start, length) into the 16-bit field at
// start + offset, as the kernel does without the device's help: a result
// of 0 is stored as 0xFFFF. False, with the frame untouched, when the
// field does not lie inside the frame.
bool CompleteChecksum(uint8_t* frame, size_t length, size_t start, size_t offset);

}  // namespace kd5510::tap
