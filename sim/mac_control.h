// MAC control frames (EtherType 0x8808): the receiving MAC takes them for
// itself and never hands them to its host; PAUSE, the one it acts on,
// stops its own transmitter for a number of quanta of 512 bit times.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/link.h"

namespace kd5510::sim {

// The frame, as on the wire (with its check sequence), is a MAC control
// frame.
bool IsMacControlFrame(const std::vector<uint8_t>& frame);

// The pause time in quanta of a PAUSE frame (opcode 1 to the reserved
// multicast address 01-80-C2-00-00-01), nothing for any other frame.
std::optional<uint16_t> PauseQuanta(const std::vector<uint8_t>& frame);

// How long `quanta` hold a transmitter on the link's speed.
Clock::duration PauseDuration(uint16_t quanta, bool speed100);

}  // namespace kd5510::sim
