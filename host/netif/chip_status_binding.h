// The protocol side of one chip's adapter in the host: received packets go
// back at once, as with no protocol at all, and the link changes the
// driver indicates join the log under the chip's name.
#pragma once

#include "platform/ndis/protocol_binding.h"

namespace kd5510::host {

class ChipStatusBinding : public ndis::NullBinding {
 public:
  explicit ChipStatusBinding(unsigned chip) : chip_(chip) {}

  void StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                        PVOID StatusBuffer, UINT StatusBufferSize) override;

 protected:
  unsigned Chip() const { return chip_; }

 private:
  const unsigned chip_;
};

}  // namespace kd5510::host
