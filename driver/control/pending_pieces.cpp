// Minimal definitions of the pieces the lifecycle calls before their own
// code exists, so that the driver links and runs meanwhile. Each one does
// the least that keeps the lifecycle's promises, and is replaced as a whole
// when its real code lands:
//   - the data path (receive slots and thread, link poll thread, packet
//     handlers, Halt's send cancel): driver/datapath;
//   - the control device: control_device.cpp.
#include "driver/control/control_device.h"
#include "driver/control/datapath_calls.h"
#include "driver/control/worker_thread.h"

// ---- Data path ---------------------------------------------------------

// The worker-thread frame with an empty loop body: wakes only to look at
// HaltRequested.
VOID LinkPollThread(PVOID StartContext) {
  PADAPTER_CONTEXT adapter = WorkerThreadEnter(StartContext);
  while (!HaltWasRequested(adapter)) {
    NdisWaitEvent(&adapter->LinkPollEvent, 0);
  }
  WorkerThreadLeave(adapter);
}

VOID ReceiveThread(PVOID StartContext) {
  PADAPTER_CONTEXT adapter = WorkerThreadEnter(StartContext);
  while (!HaltWasRequested(adapter)) {
    NdisWaitEvent(&adapter->ReceiveEvent, 0);
    NdisResetEvent(&adapter->ReceiveEvent);
  }
  WorkerThreadLeave(adapter);
}

// No slots: nothing is allocated, so nothing is ever submitted.
NDIS_STATUS AllocateReceiveSlots(PADAPTER_CONTEXT /*Adapter*/) { return NDIS_STATUS_SUCCESS; }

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

// Nothing is ever put on SendIrpList before the transmit path exists.
VOID CancelSendTransfers(PADAPTER_CONTEXT /*Adapter*/) {}

// Nothing is indicated before the receive path exists, so nothing comes back.
VOID MiniportReturnPacket(NDIS_HANDLE /*MiniportAdapterContext*/, PNDIS_PACKET /*Packet*/) {}

// No protocol can send before the transmit path and the protocol side of
// the NDIS layer exist; nothing calls this yet.
VOID MiniportSendPackets(NDIS_HANDLE /*MiniportAdapterContext*/, PPNDIS_PACKET /*PacketArray*/,
                         UINT /*NumberOfPackets*/) {}

// ---- Control device ----------------------------------------------------

// As with a full table: the adapter runs without a control device.
NDIS_STATUS RegisterControlDevice(PADAPTER_CONTEXT /*Adapter*/) { return NDIS_STATUS_SUCCESS; }

VOID DeregisterControlDevice(PADAPTER_CONTEXT /*Adapter*/) {}

