// The part of an adapter context the transfer layer needs, set up the way
// MiniportInitialize sets it up, over a test's lower device.
#pragma once

#include <memory>

#include "driver/control/adapter_context.h"
#include "driver/control/usb_transfer.h"

namespace driver_test {

class TransferAdapter {
 public:
  explicit TransferAdapter(PDEVICE_OBJECT lower) : adapter_(new ADAPTER_CONTEXT{}) {
    KeInitializeMutex(&adapter_->ControlMutex, 0);
    InitializeListHead(&adapter_->ControlIrpList);
    adapter_->NextDeviceObject = lower;
  }

  PADAPTER_CONTEXT Get() { return adapter_.get(); }

  // Entries in ControlIrpList, counted under ControlMutex.
  size_t TrackedTransfers() {
    KeWaitForSingleObject(&adapter_->ControlMutex, Executive, KernelMode, FALSE, nullptr);
    size_t count = 0;
    for (PLIST_ENTRY e = adapter_->ControlIrpList.Flink; e != &adapter_->ControlIrpList;
         e = e->Flink) {
      ++count;
    }
    KeReleaseMutex(&adapter_->ControlMutex, FALSE);
    return count;
  }

 private:
  std::unique_ptr<ADAPTER_CONTEXT> adapter_;
};

}  // namespace driver_test
