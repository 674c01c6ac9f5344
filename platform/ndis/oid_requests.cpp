// The protocol side's OID requests: NDIS hands a query or a set to the
// miniport's handler with the protocol's information buffer, never while
// another handler of the same adapter runs.
#include <mutex>

#include "platform/kernel/irql.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/ndis_internal.h"

namespace kd5510::ndis {

namespace {

// What both requests check once the handler has returned.
void CheckAnswer(const char* handler, NDIS_STATUS status) {
  // The level is read once, so the value reported is the one tested. A level above PASSIVE_LEVEL
  // means the handler raised it and did not restore it; this check reports that but does not lower
  // it.
  KIRQL irql = KeGetCurrentIrql();
  if (irql != PASSIVE_LEVEL) {
    detail::Failf("the miniport's %s handler returned at IRQL %u, not PASSIVE_LEVEL", handler,
                  irql);
  }
  // Reporting leaves the status as it is, so the caller still receives NDIS_STATUS_PENDING.
  if (status == NDIS_STATUS_PENDING) {
    detail::Failf("the miniport's %s handler pended; this host takes only immediate answers",
                  handler);
  }
}

}  // namespace

// Both count cells are written before any check, so neither pointer may be null, and each early
// return leaves them 0.
NDIS_STATUS MiniportHost::QueryInformation(MiniportAdapter* adapter, NDIS_OID oid,
                                           PVOID informationBuffer,
                                           ULONG informationBufferLength, ULONG* bytesWritten,
                                           ULONG* bytesNeeded) {
  *bytesWritten = 0;
  *bytesNeeded = 0;
  // Must come before wrapper_ is followed, since that is null while no driver is loaded.
  if (!Owns(adapter)) return NDIS_STATUS_FAILURE;
  W_QUERY_INFORMATION_HANDLER handler = wrapper_->Characteristics.QueryInformationHandler;
  if (handler == nullptr) {
    detail::Failf("QueryInformation: the miniport registered no QueryInformation handler");
    return NDIS_STATUS_FAILURE;
  }
  // Held until return, so CheckAnswer also runs under it. The mutex is not recursive: a handler
  // must not request information from its own adapter through this host.
  std::lock_guard<std::mutex> lock(adapter->requestLock_);
  // The buffer and its length go through unchecked; judging the size is left to the handler.
  NDIS_STATUS status = handler(adapter->block_->AdapterContext, oid, informationBuffer,
                               informationBufferLength, bytesWritten, bytesNeeded);
  CheckAnswer("QueryInformation", status);
  return status;
}

NDIS_STATUS MiniportHost::SetInformation(MiniportAdapter* adapter, NDIS_OID oid,
                                         PVOID informationBuffer, ULONG informationBufferLength,
                                         ULONG* bytesRead, ULONG* bytesNeeded) {
  *bytesRead = 0;
  *bytesNeeded = 0;
  if (!Owns(adapter)) return NDIS_STATUS_FAILURE;
  W_SET_INFORMATION_HANDLER handler = wrapper_->Characteristics.SetInformationHandler;
  if (handler == nullptr) {
    detail::Failf("SetInformation: the miniport registered no SetInformation handler");
    return NDIS_STATUS_FAILURE;
  }
  // The same mutex as in QueryInformation, so a set and a query on one adapter never overlap,
  // while other adapters proceed.
  std::lock_guard<std::mutex> lock(adapter->requestLock_);
  NDIS_STATUS status = handler(adapter->block_->AdapterContext, oid, informationBuffer,
                               informationBufferLength, bytesRead, bytesNeeded);
  CheckAnswer("SetInformation", status);
  return status;
}

}  // namespace kd5510::ndis
