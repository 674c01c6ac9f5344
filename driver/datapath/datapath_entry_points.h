// The data path's entry points that driver entry and the adapter lifecycle
// call: the handlers registered with NDIS, the two worker threads, the
// receive slots, and Halt's cancel of the receive and send transfers in
// flight.
#pragma once

#include "driver/control/adapter_context.h"
#include "platform/ndis/ndis_types.h"

// NDIS handlers.
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                     PVOID InformationBuffer, ULONG InformationBufferLength,
                                     PULONG BytesWritten, PULONG BytesNeeded);
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                   PVOID InformationBuffer, ULONG InformationBufferLength,
                                   PULONG BytesRead, PULONG BytesNeeded);
VOID MiniportReturnPacket(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet);
VOID MiniportSendPackets(NDIS_HANDLE MiniportAdapterContext, PPNDIS_PACKET PacketArray,
                         UINT NumberOfPackets);

// Worker threads, started by Initialize with the adapter as start context;
// both run in the frame of worker_thread.h.
VOID LinkPollThread(PVOID StartContext);
VOID ReceiveThread(PVOID StartContext);

// All 16 slots get an IRP and a buffer, or none does: NDIS_STATUS_SUCCESS
// or NDIS_STATUS_FAILURE.
NDIS_STATUS AllocateReceiveSlots(PADAPTER_CONTEXT Adapter);
// Frees every slot's IRP and returns every slot's buffer; empty slots are
// skipped, so it is safe on slots never allocated.
VOID ReleaseReceiveSlots(PADAPTER_CONTEXT Adapter);

// Halt, after HaltRequested is set: cancels every receive slot request in
// flight, and no slot is submitted after this pass.
VOID CancelReceiveTransfers(PADAPTER_CONTEXT Adapter);

// Halt: IoCancelIrp on the IRP of every send transfer in SendIrpList, with
// SendLock held for the walk only, each record kept valid until its cancel
// has been issued.
VOID CancelSendTransfers(PADAPTER_CONTEXT Adapter);
