// The answers to OID queries, built from a snapshot of the adapter's
// fields. Pure: no platform calls, and nothing is written outside the
// caller's buffer nor read outside it (the task offload query reads the
// header the caller filled in).
#pragma once

#include "driver/control/checksum_offload.h"
#include "driver/datapath/oid_list.h"
#include "platform/ndis/ndis_types.h"

namespace kd5510 {

// Fixed answers.
constexpr ULONG OID_MAXIMUM_FRAME_SIZE = 1500;  // also the lookahead while none is set
constexpr ULONG OID_MAXIMUM_TOTAL_SIZE = 1514;  // also both block sizes
constexpr ULONG OID_BUFFER_SPACE_PER_BUFFER = 1500;
constexpr ULONG OID_BUFFER_SPACE_BASE = 14;
constexpr ULONG OID_VENDOR_ID = 0x00FFFFFF;
// The vendor description, reported with its terminating zero byte.
constexpr char OID_VENDOR_DESCRIPTION[] = "Quillane network";
constexpr USHORT OID_DRIVER_VERSION = 0x0500;  // NDIS 5.0
constexpr ULONG OID_VENDOR_DRIVER_VERSION = 0x00010000;
constexpr ULONG OID_MAXIMUM_SEND_PACKETS = 5;
constexpr ULONG OID_MULTICAST_LIST_SIZE = 1;

constexpr ULONG NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA = 0x01;
constexpr ULONG NDIS_MAC_OPTION_TRANSFERS_NOT_PEND = 0x04;
constexpr ULONG NDIS_MAC_OPTION_NO_LOOPBACK = 0x08;

// NDIS_HARDWARE_STATUS and NDIS_MEDIA_STATE values.
constexpr ULONG NdisHardwareStatusReady = 0;
constexpr ULONG NdisMediaStateConnected = 0;
constexpr ULONG NdisMediaStateDisconnected = 1;

// The answer size of the 64-bit counters, reported as needed even when
// their low 32 bits are answered.
constexpr ULONG OID_COUNTER_SIZE = 8;

// The adapter fields the answers report, read once per query.
struct OID_QUERY_SOURCE {
  ULONG LookaheadSize;  // as reported: the handler has turned 0 into 1500
  ULONG LinkSpeed;
  BOOLEAN MediaDisconnected;
  ULONG PacketFilter;
  ULONG TransmitBufferCount;
  ULONG ReceiveBufferCount;
  ULONGLONG FramesTransmittedOk;
  ULONGLONG FramesReceivedOk;
  ULONG TransmitErrors;
  UCHAR PermanentAddress[6];
  UCHAR CurrentAddress[6];
  NDIS_TASK_TCP_IP_CHECKSUM ChecksumCapabilities;
};

// Answers a query of `oid` into `buffer` of `length` bytes (buffer may be
// null when length is 0). Sets both count cells: on success the bytes
// written, and the bytes needed where the answer asks for more than it
// gave (the 64-bit counters); on NDIS_STATUS_BUFFER_TOO_SHORT the bytes
// needed, with nothing written. OIDs without a query answer give
// NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS AnswerQuery(NDIS_OID oid, const OID_QUERY_SOURCE& source, PVOID buffer, ULONG length,
                        PULONG bytesWritten, PULONG bytesNeeded);

}  // namespace kd5510
