// The eight bytes that open every control transfer on a USB default pipe.
// The request mapping builds them, the driver sends them, and the devices
// on the virtual bus answer them.
#pragma once

#include <cstdint>

namespace kd5510 {

struct UsbSetupPacket {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};

}  // namespace kd5510
