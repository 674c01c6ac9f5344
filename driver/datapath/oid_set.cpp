// MiniportSetInformation: the power set goes to the chip; every other set
// only changes the adapter's own fields through the answer table. Answers
// at once, never pends, takes no lock (NDIS does not overlap requests for
// one adapter) and does not consult StateFlags.
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/oid_set_answers.h"
#include "driver/datapath/power_set.h"

NDIS_STATUS MiniportSetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                   PVOID InformationBuffer, ULONG InformationBufferLength,
                                   PULONG BytesRead, PULONG BytesNeeded) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(MiniportAdapterContext);
  *BytesRead = 0;
  *BytesNeeded = 0;
  if (Oid == OID_PNP_SET_POWER) {
    return SetAdapterPower(adapter, InformationBuffer, InformationBufferLength, BytesRead,
                           BytesNeeded);
  }

  kd5510::OID_SET_STATE state{adapter->PacketFilter, adapter->LookaheadSize,
                              adapter->OffloadMask};
  NDIS_STATUS status =
      kd5510::AnswerSet(Oid, &state, adapter->ChecksumCapabilities, InformationBuffer,
                        InformationBufferLength, BytesRead, BytesNeeded);
  adapter->PacketFilter = state.PacketFilter;
  adapter->LookaheadSize = state.LookaheadSize;
  adapter->OffloadMask = state.OffloadMask;
  return status;
}
