// The supported list that OID_GEN_SUPPORTED_LIST reports: the 51 OIDs the
// adapter answers in a fixed order, each a 32-bit little-endian value.
#pragma once

#include <cstddef>

#include "platform/ndis/ndis_types.h"
#include "platform/ndis/oids.h"

namespace kd5510 {

constexpr size_t SUPPORTED_OID_COUNT = 51;
constexpr ULONG SUPPORTED_LIST_SIZE = SUPPORTED_OID_COUNT * sizeof(NDIS_OID);  // 204

// The supported list in its reported order.
extern const NDIS_OID SupportedOids[SUPPORTED_OID_COUNT];

// Writes the supported list as reported: SUPPORTED_LIST_SIZE bytes.
void WriteSupportedList(UCHAR* buffer);

}  // namespace kd5510
