// The receive thread keeps every idle slot's bulk-in transfer submitted
// while the device is in D0; each completion walks its transfer and wakes
// the thread to submit the slot again.
#include "driver/control/adapter_state.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/receive_path.h"
#include "driver/datapath/worker_thread.h"
#include "platform/ndis/events.h"

namespace {

// How long the thread sleeps between looks while the device is out of D0.
constexpr ULONG RECEIVE_POWER_POLL_MICROSECONDS = 1000;

bool ClaimSlot(RECEIVE_SLOT* Slot, UCHAR From, UCHAR To) {
  UCHAR expected = From;
  return __atomic_compare_exchange_n(&Slot->Pending, &expected, To, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

ULONG DevicePowerStateOf(PADAPTER_CONTEXT Adapter) {
  return __atomic_load_n(&Adapter->DevicePowerState, __ATOMIC_SEQ_CST);
}

VOID BuildReceiveUrb(PADAPTER_CONTEXT Adapter, RECEIVE_SLOT* Slot) {
  _URB_BULK_OR_INTERRUPT_TRANSFER& urb = Slot->Urb;
  RtlZeroMemory(&urb, sizeof(urb));
  urb.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb.PipeHandle = Adapter->BulkInPipe;
  urb.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  urb.TransferBufferLength = RECEIVE_BUFFER_SIZE;
  urb.TransferBuffer = Slot->Buffer;
}

// Submits an idle slot. Nothing is sent once Halt's cancel pass has
// closed the slot: the pass then either saw it pending and cancelled it,
// or it was never sent.
VOID SubmitReceiveSlot(PADAPTER_CONTEXT Adapter, RECEIVE_SLOT* Slot) {
  if (!ClaimSlot(Slot, RECEIVE_SLOT_IDLE, RECEIVE_SLOT_PREPARING)) return;

  BuildReceiveUrb(Adapter, Slot);
  PIRP irp = Slot->Irp;
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = &Slot->Urb;
  ReferenceAdapter(Adapter);
  IoSetCompletionRoutine(irp, ReceiveComplete, &Slot->CompletionContext, TRUE, TRUE, TRUE);

  if (!ClaimSlot(Slot, RECEIVE_SLOT_PREPARING, RECEIVE_SLOT_PENDING)) {
    // Closed while being prepared: it stays closed and unsent.
    __atomic_fetch_and(&Slot->Pending, static_cast<UCHAR>(~RECEIVE_SLOT_PREPARING),
                       __ATOMIC_SEQ_CST);
    DereferenceAdapter(Adapter);
    return;
  }
  // Success or failure is learnt in ReceiveComplete.
  IofCallDriver(Adapter->NextDeviceObject, irp);
}

}  // namespace

VOID ReceiveThread(PVOID StartContext) {
  PADAPTER_CONTEXT adapter = WorkerThreadEnter(StartContext);
  while (!HaltWasRequested(adapter)) {
    if (DevicePowerStateOf(adapter) != ADAPTER_POWER_D0) {
      // Slots already pending stay pending; nothing new goes out.
      NdisMSleep(RECEIVE_POWER_POLL_MICROSECONDS);
      continue;
    }
    for (RECEIVE_SLOT& slot : adapter->ReceiveSlots) SubmitReceiveSlot(adapter, &slot);
    // Every completion sets the event; consuming it before the next pass
    // loses none, since the pass looks at every slot afterwards.
    NdisWaitEvent(&adapter->ReceiveEvent, 0);
    NdisResetEvent(&adapter->ReceiveEvent);
  }
  WorkerThreadLeave(adapter);
}

NTSTATUS ReceiveComplete(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp, PVOID Context) {
  auto* context = static_cast<RECEIVE_COMPLETION_CONTEXT*>(Context);
  PADAPTER_CONTEXT adapter = context->Adapter;
  RECEIVE_SLOT& slot = adapter->ReceiveSlots[context->SlotIndex];

  // A failed or cancelled transfer delivers nothing; the slot goes out
  // again at the thread's next pass.
  if (NT_SUCCESS(Irp->IoStatus.Status)) {
    // Never more than the buffer, whatever the lower driver reports.
    ULONG length = slot.Urb.TransferBufferLength;
    if (length > RECEIVE_BUFFER_SIZE) length = RECEIVE_BUFFER_SIZE;
    ParseReceiveTransfer(adapter, slot.Buffer, length);
  }

  // From here the thread may reuse the slot; Halt's closing bit stays.
  __atomic_fetch_and(&slot.Pending, static_cast<UCHAR>(~RECEIVE_SLOT_PENDING), __ATOMIC_SEQ_CST);
  NdisSetEvent(&adapter->ReceiveEvent);
  DereferenceAdapter(adapter);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
