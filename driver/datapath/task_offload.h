// OID_TCP_TASK_OFFLOAD: the query that reports the checksum offloads the
// adapter can do, and the set that enables a protocol's choice of them.
// Both work on the caller's information buffer as bytes; nothing outside
// its `length` bytes is read or written, whatever offsets it holds.
#pragma once

#include "driver/control/checksum_offload.h"
#include "platform/ndis/ndis_types.h"

namespace kd5510 {

// The query's answer: the header, one checksum task record at offset 28
// and its task buffer at offset 48.
constexpr ULONG TASK_OFFLOAD_HEADER_SIZE = 28;
constexpr ULONG TASK_OFFLOAD_RECORD_SIZE = 24;
constexpr ULONG TASK_OFFLOAD_RECORD_FIELDS_SIZE = 20;  // the fields before TaskBuffer
constexpr ULONG TASK_CHECKSUM_BUFFER_SIZE = 16;
constexpr ULONG TASK_OFFLOAD_QUERY_SIZE =
    TASK_OFFLOAD_HEADER_SIZE + TASK_OFFLOAD_RECORD_FIELDS_SIZE + TASK_CHECKSUM_BUFFER_SIZE;  // 64

// The caller has filled in the header. Below 64 bytes: BUFFER_TOO_SHORT
// with 64 needed. A header other than version 1, size 28, IEEE 802.3
// encapsulation gets OffsetFirstTask 0 and NOT_SUPPORTED. Otherwise the
// task record and `capabilities` follow the header, the rest of the header
// stays as the caller wrote it, and 64 bytes are written.
NDIS_STATUS QueryTaskOffload(UCHAR* buffer, ULONG length,
                             const NDIS_TASK_TCP_IP_CHECKSUM& capabilities, PULONG bytesWritten,
                             PULONG bytesNeeded);

// Clears *offloadMask, then walks the task records and ORs in the mask bit
// of each requested checksum offload that `capabilities` has, stopping
// with NDIS_STATUS_NOT_SUPPORTED at the first it lacks (bits gained before
// stay). A record whose fields, or whose task buffer when it is to be
// read, lie even partly outside the buffer are not read: the set ends
// with NDIS_STATUS_INVALID_LENGTH and the bits gained so far. A wrong
// encapsulation zeroes the header's OffsetFirstTask (NDIS_STATUS_FAILURE).
NDIS_STATUS SetTaskOffload(UCHAR* buffer, ULONG length,
                           const NDIS_TASK_TCP_IP_CHECKSUM& capabilities, PULONG offloadMask,
                           PULONG bytesRead, PULONG bytesNeeded);

}  // namespace kd5510
