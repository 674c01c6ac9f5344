// The names of the statuses a miniport answers requests with, for output
// read by people.
#pragma once

#include "platform/ndis/ndis_status.h"

namespace kd5510::host {

// "NDIS_STATUS_NOT_SUPPORTED" and so on; null for a number without a name.
const char* NdisStatusName(NDIS_STATUS status);

}  // namespace kd5510::host
