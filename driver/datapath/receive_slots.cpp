// The 16 receive slots: their requests and buffers, made once at
// initialisation and released when the adapter is freed, and Halt's cancel
// pass over them.
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/receive_path.h"

namespace {

UCHAR CloseSlot(RECEIVE_SLOT* Slot) {
  return __atomic_fetch_or(&Slot->Pending, RECEIVE_SLOT_CLOSED, __ATOMIC_SEQ_CST);
}

}  // namespace

// All or nothing: on failure every slot is left empty and the adapter does
// not start.
NDIS_STATUS AllocateReceiveSlots(PADAPTER_CONTEXT Adapter) {
  const CCHAR stackSize = Adapter->NextDeviceObject->StackSize;
  for (ULONG i = 0; i < RECEIVE_SLOT_COUNT; ++i) {
    RECEIVE_SLOT& slot = Adapter->ReceiveSlots[i];
    slot.Irp = IoAllocateIrp(stackSize, FALSE);
    if (slot.Irp != nullptr) {
      slot.Buffer =
          static_cast<PUCHAR>(ExAllocateFromNPagedLookasideList(&Adapter->ReceiveBufferList));
    }
    if (slot.Irp == nullptr || slot.Buffer == nullptr) {
      ReleaseReceiveSlots(Adapter);
      return NDIS_STATUS_FAILURE;
    }
    slot.Pending = RECEIVE_SLOT_IDLE;
    slot.CompletionContext.Adapter = Adapter;
    slot.CompletionContext.SlotIndex = static_cast<LONG>(i);
  }
  return NDIS_STATUS_SUCCESS;
}

VOID ReleaseReceiveSlots(PADAPTER_CONTEXT Adapter) {
  for (RECEIVE_SLOT& slot : Adapter->ReceiveSlots) {
    if (slot.Irp != nullptr) {
      IoFreeIrp(slot.Irp);
      slot.Irp = nullptr;
    }
    if (slot.Buffer != nullptr) {
      ExFreeToNPagedLookasideList(&Adapter->ReceiveBufferList, slot.Buffer);
      slot.Buffer = nullptr;
    }
  }
}

VOID CancelReceiveTransfers(PADAPTER_CONTEXT Adapter) {
  for (RECEIVE_SLOT& slot : Adapter->ReceiveSlots) {
    if (slot.Irp == nullptr) continue;
    // A slot the thread is still preparing is not submitted once closed; an
    // idle one never again. Only a pending one has a request to cancel.
    if (CloseSlot(&slot) == RECEIVE_SLOT_PENDING) IoCancelIrp(slot.Irp);
  }
}
