/*
 * Applies an OID set to a small state record that the caller fills from the adapter and copies
 * back afterwards. AnswerSet clears both count cells and dispatches on the OID; the helpers check
 * the length before they load anything from the buffer. The caller copies the record back whatever
 * the status, so a refused set has to leave its field as it was.
 */
#include "driver/datapath/oid_set_answers.h"

#include <limits>
#include <cstddef>

#include "common/byte_order.h"
#include "platform/ndis/oid_records.h"
#include "driver/datapath/task_offload.h"

namespace kd5510 {
namespace {

// The packet filter and the lookahead take exactly one 32-bit value.
bool TakeUlong(const UCHAR* buffer, ULONG length, ULONG* value, PULONG bytesRead,
               PULONG bytesNeeded) {
  // A longer buffer is refused as well: length 8 fails with 4 needed, and value stays unset.
  if (length != sizeof(ULONG)) {
    *bytesNeeded = sizeof(ULONG);
    return false;
  }
  *bytesRead = sizeof(ULONG);
  *value = LoadLe32(buffer);
  return true;
}

NDIS_STATUS SetPacketFilter(OID_SET_STATE* state, const UCHAR* buffer, ULONG length,
                            PULONG bytesRead, PULONG bytesNeeded) {
  ULONG filter;
  if (!TakeUlong(buffer, length, &filter, bytesRead, bytesNeeded)) {
    return NDIS_STATUS_INVALID_LENGTH;
  }
  // One unsupported bit refuses the whole filter and keeps the old one. 0x81 leaves 0x80 after
  // masking with ~0x2F and fails, though bytesRead is already 4; a filter of 0 passes.
  if ((filter & ~SUPPORTED_PACKET_FILTER) != 0) return NDIS_STATUS_NOT_SUPPORTED;
  state->PacketFilter = filter;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetLookahead(OID_SET_STATE* state, const UCHAR* buffer, ULONG length,
                         PULONG bytesRead, PULONG bytesNeeded) {
  ULONG lookahead;
  if (!TakeUlong(buffer, length, &lookahead, bytesRead, bytesNeeded)) {
    return NDIS_STATUS_INVALID_LENGTH;
  }
  // Any value is taken, 0 included.
  state->LookaheadSize = lookahead;
  return NDIS_STATUS_SUCCESS;
}

// Size check only: the pattern header, then the pattern it places.
NDIS_STATUS CheckWakeUpPattern(const UCHAR* buffer, ULONG length, PULONG bytesRead,
                               PULONG bytesNeeded) {
  // The offset and size fields lie inside this header, so they can be loaded only after this
  // check.
  if (length < sizeof(NDIS_PM_PACKET_PATTERN)) {
    *bytesNeeded = sizeof(NDIS_PM_PACKET_PATTERN);
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  // Summed in 64 bits because two 32-bit fields can overflow: offset 0xFFFFFFF0 plus size 0x20
  // would wrap to 0x10 and pass the length check. An offset of 100 and a size of 28 need 128
  // bytes.
  ULONGLONG need =
      static_cast<ULONGLONG>(LoadLe32(buffer + offsetof(NDIS_PM_PACKET_PATTERN, PatternOffset))) +
      LoadLe32(buffer + offsetof(NDIS_PM_PACKET_PATTERN, PatternSize));
  if (length < need) {
    // A pattern placed past 4 GiB can never fit; say as much as the cell holds.
    constexpr ULONG kLargest = std::numeric_limits<ULONG>::max();
    *bytesNeeded = need > kLargest ? kLargest : static_cast<ULONG>(need);
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  *bytesRead = length;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS AnswerSet(NDIS_OID oid, OID_SET_STATE* state,
                      const NDIS_TASK_TCP_IP_CHECKSUM& capabilities, PVOID buffer, ULONG length,
                      PULONG bytesRead, PULONG bytesNeeded) {
  *bytesRead = 0;
  *bytesNeeded = 0;
  UCHAR* bytes = static_cast<UCHAR*>(buffer);
  switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER:
      return SetPacketFilter(state, bytes, length, bytesRead, bytesNeeded);
    case OID_GEN_CURRENT_LOOKAHEAD:
      return SetLookahead(state, bytes, length, bytesRead, bytesNeeded);
    // The addresses are not looked at and any length succeeds, so a 12-byte list returns 12 read
    // with 6 still reported as needed.
    case OID_802_3_MULTICAST_LIST:
      // Accepted; the chip's receive filter stays as initialised.
      *bytesNeeded = MULTICAST_ADDRESS_SIZE;
      *bytesRead = length;
      return NDIS_STATUS_SUCCESS;
    case OID_GEN_NETWORK_LAYER_ADDRESSES:
    case OID_PNP_ENABLE_WAKE_UP:
      *bytesRead = length;
      return NDIS_STATUS_SUCCESS;
    // Adding and removing share the check, and neither stores the pattern.
    case OID_PNP_ADD_WAKE_UP_PATTERN:
    case OID_PNP_REMOVE_WAKE_UP_PATTERN:
      return CheckWakeUpPattern(bytes, length, bytesRead, bytesNeeded);
    case OID_TCP_TASK_OFFLOAD:
      // Gets a pointer to OffloadMask alone, so the filter and the lookahead are out of its reach.
      return SetTaskOffload(bytes, length, capabilities, &state->OffloadMask, bytesRead,
                            bytesNeeded);
    default:
      return NDIS_STATUS_INVALID_OID;
  }
}

}  // namespace kd5510
