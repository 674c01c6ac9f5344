// How a chip model is built: sizes, descriptor shape and timings.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/descriptors.h"
#include "sim/nor_flash.h"
#include "sim/phy.h"

namespace kd5510::sim {

struct ChipOptions {
  // SPI flash size in bytes: a nonzero multiple of 4096.
  uint32_t flashSize = 1u << 20;
  DescriptorLayout layout;
  // Answer SET_FEATURE(DEVICE_REMOTE_WAKEUP) with a stall.
  bool stallRemoteWakeup = false;
  PhyOptions phy;
  EraseTiming erase;
  // Every control transfer takes at least this long, as on a real bus.
  std::chrono::microseconds controlLatency{0};
  // Bytes of received frames the chip holds for the host; more are dropped.
  uint32_t receiveFifoLimit = 64 * 1024;
};

}  // namespace kd5510::sim
