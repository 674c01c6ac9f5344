// How a chip model is built: sizes, descriptor shape and timings.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/descriptors.h"
#include "sim/nor_flash.h"
#include "sim/phy.h"

namespace sim {

struct ChipOptions {
  // SPI flash size in bytes: a nonzero multiple of 4096.
  uint32_t flash_size = 1u << 20;
  DescriptorLayout layout;
  // Answer SET_FEATURE(DEVICE_REMOTE_WAKEUP) with a stall.
  bool stall_remote_wakeup = false;
  PhyOptions phy;
  EraseTiming erase;
  // Every control transfer takes at least this long, as on a real bus.
  std::chrono::microseconds control_latency{0};
  // Bytes of received frames the chip holds for the host; more are dropped.
  uint32_t receive_fifo_limit = 64 * 1024;
};

}  // namespace sim
