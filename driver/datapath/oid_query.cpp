// MiniportQueryInformation: takes a snapshot of the adapter's fields and
// lets the answer table do the rest. Answers at once, never pends, takes no
// lock (NDIS does not overlap requests for one adapter) and does not look
// at StateFlags beyond the media flag, so it answers during a reset or a
// halt like at any other time.
#include <cstring>

#include "driver/control/adapter_state.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/oid_query_answers.h"

namespace {

// Both lookahead queries report 1500 while none was set, and keep it.
ULONG ReportedLookahead(PADAPTER_CONTEXT Adapter) {
  if (Adapter->LookaheadSize == 0) Adapter->LookaheadSize = kd5510::OID_MAXIMUM_FRAME_SIZE;
  return Adapter->LookaheadSize;
}

// The link poll and the completion routines write these on other threads.
template <typename T>
T LoadShared(const T* field) {
  return __atomic_load_n(field, __ATOMIC_SEQ_CST);
}

}  // namespace

NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                     PVOID InformationBuffer, ULONG InformationBufferLength,
                                     PULONG BytesWritten, PULONG BytesNeeded) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(MiniportAdapterContext);
  *BytesWritten = 0;
  *BytesNeeded = 0;

  kd5510::OID_QUERY_SOURCE source{};
  if (Oid == OID_GEN_MAXIMUM_LOOKAHEAD || Oid == OID_GEN_CURRENT_LOOKAHEAD) {
    source.LookaheadSize = ReportedLookahead(adapter);
  }
  source.LinkSpeed = LoadShared(&adapter->LinkSpeed);
  source.MediaDisconnected = AdapterFlagSet(adapter, ADAPTER_FLAG_MEDIA_DISCONNECTED);
  source.PacketFilter = adapter->PacketFilter;
  source.TransmitBufferCount = adapter->TransmitBufferCount;
  source.ReceiveBufferCount = adapter->ReceiveBufferCount;
  source.FramesTransmittedOk = LoadShared(&adapter->FramesTransmittedOk);
  source.FramesReceivedOk = LoadShared(&adapter->FramesReceivedOk);
  source.TransmitErrors = LoadShared(&adapter->TransmitErrors);
  memcpy(source.PermanentAddress, adapter->PermanentAddress, sizeof(source.PermanentAddress));
  memcpy(source.CurrentAddress, adapter->CurrentAddress, sizeof(source.CurrentAddress));
  source.ChecksumCapabilities = adapter->ChecksumCapabilities;

  return kd5510::AnswerQuery(Oid, source, InformationBuffer, InformationBufferLength,
                             BytesWritten, BytesNeeded);
}
