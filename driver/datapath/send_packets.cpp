// Sending: the packets NDIS hands over, grouped into bulk-out transfers in
// the chip's send framing, and completed with each transfer's outcome.
#include "driver/control/adapter_state.h"
#include "driver/control/pool_tags.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/send_path.h"
#include "platform/ndis/indications.h"
#include "platform/ndis/packets.h"

namespace {

constexpr ULONG kRefusingFlags = ADAPTER_FLAG_RESET_IN_PROGRESS | ADAPTER_FLAG_MEDIA_DISCONNECTED |
                                 ADAPTER_FLAG_HALT_IN_PROGRESS;

// Whether completed packets count in FramesTransmittedOk, in
// TransmitErrors, or nowhere (refused before any transfer was tried).
enum class Counting { None, AsTransmitted, AsErrors };

// Completes each packet of the array (empty entries skipped) with Status.
VOID CompletePackets(PADAPTER_CONTEXT Adapter, PPNDIS_PACKET Packets, ULONG Count,
                     NDIS_STATUS Status, Counting Counted) {
  for (ULONG i = 0; i < Count; ++i) {
    if (Packets[i] == nullptr) continue;
    if (Counted == Counting::AsTransmitted) InterlockedIncrement64(&Adapter->FramesTransmittedOk);
    if (Counted == Counting::AsErrors)
      __atomic_add_fetch(&Adapter->TransmitErrors, 1, __ATOMIC_SEQ_CST);
    NdisMSendComplete(Adapter->MiniportAdapterHandle, Packets[i], Status);
  }
}

PVOID AllocateSendBlock(SIZE_T Size) {
  return ExAllocatePoolWithTag(NonPagedPool, Size, DRIVER_POOL_TAG);
}

VOID FreeIfAllocated(PVOID Block) {
  if (Block != nullptr) ExFreePoolWithTag(Block, DRIVER_POOL_TAG);
}

// The last reference frees the record with everything it holds.
VOID ReleaseSendTransfer(PSEND_TRANSFER Transfer) {
  if (InterlockedDecrement(&Transfer->References) != 0) return;
  IoFreeIrp(Transfer->Irp);
  FreeIfAllocated(Transfer->Buffer);
  FreeIfAllocated(Transfer->Urb);
  ExFreePoolWithTag(Transfer, DRIVER_POOL_TAG);
}

// Fragments for every buffer of the group's packets; null when no memory.
kd5510::SEND_FRAGMENT* AllocateFragments(PPNDIS_PACKET Packets, ULONG Count, UINT* Capacity) {
  UINT total = 0;
  for (ULONG i = 0; i < Count; ++i) {
    if (Packets[i] == nullptr) continue;
    UINT buffers = 0;
    NdisQueryPacket(Packets[i], nullptr, &buffers, nullptr, nullptr);
    total += buffers;
  }
  *Capacity = total;
  // At least one, so that null always means no memory.
  const SIZE_T size = sizeof(kd5510::SEND_FRAGMENT) * (total == 0 ? 1 : total);
  return static_cast<kd5510::SEND_FRAGMENT*>(AllocateSendBlock(size));
}

VOID FillTransferUrb(PADAPTER_CONTEXT Adapter, PURB Urb, PUCHAR Buffer, ULONG Length) {
  RtlZeroMemory(Urb, sizeof(URB));
  _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = Urb->UrbBulkOrInterruptTransfer;
  bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  bulk.PipeHandle = Adapter->BulkOutPipe;
  bulk.TransferFlags = USBD_SHORT_TRANSFER_OK;  // direction bit clear: OUT
  bulk.TransferBufferLength = Length;
  bulk.TransferBuffer = Buffer;
}

// Appends the record to SendIrpList unless Halt has begun. Once Halt has
// set its flag, its cancel walk may already have passed: a record added
// then would never be cancelled.
bool ListSendTransfer(PADAPTER_CONTEXT Adapter, PSEND_TRANSFER Transfer) {
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Adapter->SendLock);
  const bool halting = AdapterFlagSet(Adapter, ADAPTER_FLAG_HALT_IN_PROGRESS);
  if (!halting) InsertTailList(&Adapter->SendIrpList, &Transfer->ListLink);
  KeReleaseSpinLock(&Adapter->SendLock, irql);
  return !halting;
}

}  // namespace

bool DescribeSendPacket(PNDIS_PACKET Packet, kd5510::SEND_FRAGMENT* Fragments, UINT Capacity,
                        kd5510::SEND_FRAME* Frame) {
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(Packet, nullptr, nullptr, &buffer, nullptr);
  UINT count = 0;
  for (; buffer != nullptr && count < Capacity; NdisGetNextBuffer(buffer, &buffer)) {
    PVOID address = nullptr;
    UINT length = 0;
    NdisQueryBufferSafe(buffer, &address, &length, NormalPagePriority);
    if (address == nullptr && length != 0) return false;
    Fragments[count++] = kd5510::SEND_FRAGMENT{static_cast<const uint8_t*>(address), length};
  }
  *Frame = kd5510::SEND_FRAME{Fragments, count};
  return true;
}

VOID MiniportSendPackets(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray,
                         UINT NumberOfPackets) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(MiniportAdapterContext);
  ReferenceAdapter(adapter);
  if (AdapterFlagSet(adapter, kRefusingFlags)) {
    CompletePackets(adapter, PacketArray, NumberOfPackets, NDIS_STATUS_FAILURE, Counting::None);
  } else {
    ULONG done = 0;
    while (done < NumberOfPackets) {
      const ULONG group = static_cast<ULONG>(kd5510::NextSendGroupSize(NumberOfPackets - done));
      SubmitSendTransfer(adapter, PacketArray + done, group);
      done += group;
    }
  }
  DereferenceAdapter(adapter);
}

NTSTATUS SubmitSendTransfer(PADAPTER_CONTEXT Adapter, PPNDIS_PACKET Packets, ULONG Count) {
  // The group's members: every packet whose bytes can be reached. One that
  // cannot fails on its own rather than go out short.
  UINT capacity = 0;
  kd5510::SEND_FRAGMENT* fragments = AllocateFragments(Packets, Count, &capacity);
  if (fragments == nullptr) {
    CompletePackets(Adapter, Packets, Count, NDIS_STATUS_FAILURE, Counting::None);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PNDIS_PACKET members[kd5510::SEND_MAX_PACKETS_PER_TRANSFER];
  kd5510::SEND_FRAME frames[kd5510::SEND_MAX_PACKETS_PER_TRANSFER];
  ULONG memberCount = 0;
  UINT used = 0;
  for (ULONG i = 0; i < Count && memberCount < kd5510::SEND_MAX_PACKETS_PER_TRANSFER; ++i) {
    if (Packets[i] == nullptr) continue;
    if (!DescribeSendPacket(Packets[i], fragments + used, capacity - used, &frames[memberCount])) {
      CompletePackets(Adapter, &Packets[i], 1, NDIS_STATUS_FAILURE, Counting::None);
      continue;
    }
    used += static_cast<UINT>(frames[memberCount].FragmentCount);
    members[memberCount++] = Packets[i];
  }

  // Nothing to send (no member, or none of a sendable length): no transfer.
  const ULONG length = static_cast<ULONG>(kd5510::ComputeSendTransferLength(frames, memberCount));
  if (length == 0) {
    ExFreePoolWithTag(fragments, DRIVER_POOL_TAG);
    CompletePackets(Adapter, members, memberCount, NDIS_STATUS_SUCCESS, Counting::AsTransmitted);
    return STATUS_SUCCESS;
  }

  // Record, transfer block, buffer and request, each only if the one
  // before it was had.
  auto* transfer = static_cast<PSEND_TRANSFER>(AllocateSendBlock(sizeof(SEND_TRANSFER)));
  auto* urb = transfer != nullptr ? static_cast<PURB>(AllocateSendBlock(sizeof(URB))) : nullptr;
  auto* buffer = urb != nullptr ? static_cast<PUCHAR>(AllocateSendBlock(length)) : nullptr;
  PIRP irp =
      buffer != nullptr ? IoAllocateIrp(Adapter->NextDeviceObject->StackSize, FALSE) : nullptr;
  if (irp == nullptr) {
    ExFreePoolWithTag(fragments, DRIVER_POOL_TAG);
    FreeIfAllocated(buffer);
    FreeIfAllocated(urb);
    FreeIfAllocated(transfer);
    CompletePackets(Adapter, members, memberCount, NDIS_STATUS_FAILURE, Counting::None);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  size_t written = 0;
  kd5510::BuildSendTransfer(frames, memberCount, Adapter->VlanId, buffer, length, &written);
  ExFreePoolWithTag(fragments, DRIVER_POOL_TAG);

  FillTransferUrb(Adapter, urb, buffer, length);
  RtlZeroMemory(transfer, sizeof(SEND_TRANSFER));
  for (ULONG i = 0; i < memberCount; ++i) transfer->Packets[i] = members[i];
  transfer->PacketCount = memberCount;
  transfer->Adapter = Adapter;
  transfer->Buffer = buffer;
  transfer->Urb = urb;
  transfer->Irp = irp;
  transfer->References = 1;  // the completion's

  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, SendComplete, transfer, TRUE, TRUE, TRUE);

  ReferenceAdapter(Adapter);
  if (!ListSendTransfer(Adapter, transfer)) {
    CompletePackets(Adapter, members, memberCount, NDIS_STATUS_FAILURE, Counting::None);
    ReleaseSendTransfer(transfer);
    DereferenceAdapter(Adapter);
    return STATUS_CANCELLED;
  }
  // The outcome reaches SendComplete whatever this returns.
  return IofCallDriver(Adapter->NextDeviceObject, irp);
}

NTSTATUS SendComplete(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp, PVOID Context) {
  auto* transfer = static_cast<PSEND_TRANSFER>(Context);
  PADAPTER_CONTEXT adapter = transfer->Adapter;

  if (Irp->IoStatus.Status == STATUS_SUCCESS) {
    CompletePackets(adapter, transfer->Packets, transfer->PacketCount, NDIS_STATUS_SUCCESS,
                    Counting::AsTransmitted);
  } else {
    CompletePackets(adapter, transfer->Packets, transfer->PacketCount, NDIS_STATUS_FAILURE,
                    Counting::AsErrors);
  }

  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&adapter->SendLock);
  RemoveEntryList(&transfer->ListLink);
  InitializeListHead(&transfer->ListLink);
  KeReleaseSpinLock(&adapter->SendLock, irql);

  ReleaseSendTransfer(transfer);
  DereferenceAdapter(adapter);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID CancelSendTransfers(PADAPTER_CONTEXT Adapter) {
  // Each record found is held by a reference of its own, so a completion
  // that runs as soon as the lock is dropped (even inside IoCancelIrp)
  // cannot free it before its cancel has been issued.
  PSEND_TRANSFER cancel = nullptr;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&Adapter->SendLock);
  for (PLIST_ENTRY entry = Adapter->SendIrpList.Flink; entry != &Adapter->SendIrpList;
       entry = entry->Flink) {
    PSEND_TRANSFER transfer = CONTAINING_RECORD(entry, SEND_TRANSFER, ListLink);
    InterlockedIncrement(&transfer->References);
    transfer->CancelNext = cancel;
    cancel = transfer;
  }
  KeReleaseSpinLock(&Adapter->SendLock, irql);

  while (cancel != nullptr) {
    PSEND_TRANSFER next = cancel->CancelNext;
    IoCancelIrp(cancel->Irp);
    ReleaseSendTransfer(cancel);
    cancel = next;
  }
}
