/*
 * Finds the printable name of an NDIS status by a linear search through a constant table.
 */
#include "host/status_names.h"

namespace kd5510::host {

namespace {

struct StatusName {
  NDIS_STATUS Status;
  const char* Name;
};

// Stringising happens before the argument is expanded, so KD_STATUS_NAME(NDIS_STATUS_PENDING)
// pairs the value with the text NDIS_STATUS_PENDING even where the status is itself a macro.
#define KD_STATUS_NAME(status) {status, #status}

constexpr StatusName kNames[] = {
    KD_STATUS_NAME(NDIS_STATUS_SUCCESS),
    KD_STATUS_NAME(NDIS_STATUS_PENDING),
    KD_STATUS_NAME(NDIS_STATUS_FAILURE),
    KD_STATUS_NAME(NDIS_STATUS_RESOURCES),
    KD_STATUS_NAME(NDIS_STATUS_NOT_SUPPORTED),
    KD_STATUS_NAME(NDIS_STATUS_BAD_VERSION),
    KD_STATUS_NAME(NDIS_STATUS_BAD_CHARACTERISTICS),
    KD_STATUS_NAME(NDIS_STATUS_RESET_IN_PROGRESS),
    KD_STATUS_NAME(NDIS_STATUS_INVALID_LENGTH),
    KD_STATUS_NAME(NDIS_STATUS_INVALID_DATA),
    KD_STATUS_NAME(NDIS_STATUS_BUFFER_TOO_SHORT),
    KD_STATUS_NAME(NDIS_STATUS_INVALID_OID),
    KD_STATUS_NAME(NDIS_STATUS_UNSUPPORTED_MEDIA),
};

#undef KD_STATUS_NAME

}  // namespace

const char* NdisStatusName(NDIS_STATUS status) {
  for (const StatusName& entry : kNames) {
    if (entry.Status == status) return entry.Name;
  }
  return nullptr;
}

}  // namespace kd5510::host
