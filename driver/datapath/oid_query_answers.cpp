/*
 * Answers an OID query by building the whole reply in a local scratch record and copying it out
 * once it is known to fit. AnswerQuery clears both count cells, passes the task offload query to
 * its own routine, and lets SelectAnswer pick the value from fixed constants or the adapter
 * snapshot. The small Answer helpers fill the bytes and the size together. Because the size test
 * comes after selection, one place decides between success and a too-short buffer, and a short
 * buffer is left untouched.
 */
#include "driver/datapath/oid_query_answers.h"

#include <cstring>

#include "common/byte_order.h"
#include "platform/ndis/oid_records.h"
#include "driver/datapath/task_offload.h"

namespace kd5510 {
namespace {

// One answer: its bytes and its size. The longest is the supported list.
struct QUERY_ANSWER {
  // The helpers that fill this array do no bounds check, so a new answer longer than the supported
  // list needs a larger array.
  UCHAR Bytes[SUPPORTED_LIST_SIZE];
  ULONG Size;
};

void AnswerUlong(QUERY_ANSWER* answer, ULONG value) {
  StoreLe32(answer->Bytes, value);
  answer->Size = sizeof(ULONG);
}

// Copies size bytes as they stand, with no byte-order conversion, which suits the text and the MAC
// addresses.
void AnswerBytes(QUERY_ANSWER* answer, const void* bytes, ULONG size) {
  memcpy(answer->Bytes, bytes, size);
  answer->Size = size;
}

// The 64-bit counter rule: the full counter for a length of 0 or at least
// 8 bytes, its low 32 bits for a length of 1 to 7.
void AnswerCounter(QUERY_ANSWER* answer, ULONGLONG counter, ULONG length) {
  // Length 0 takes the full form so that a caller probing for the size is told 8. With length 4
  // and a counter of 0x100000005, the answer is the 4-byte value 5.
  if (length == 0 || length >= OID_COUNTER_SIZE) {
    StoreLe32(answer->Bytes, static_cast<ULONG>(counter));
    StoreLe32(answer->Bytes + 4, static_cast<ULONG>(counter >> 32));
    answer->Size = OID_COUNTER_SIZE;
    return;
  }
  AnswerUlong(answer, static_cast<ULONG>(counter));
}

// Two buffers, for example, give 2 * 1500 + 14 = 3014 bytes.
ULONG BufferSpace(ULONG bufferCount) {
  return bufferCount * OID_BUFFER_SPACE_PER_BUFFER + OID_BUFFER_SPACE_BASE;
}

// Selects the answer of `oid`; false when it has none.
bool SelectAnswer(NDIS_OID oid, const OID_QUERY_SOURCE& source, ULONG length,
                  QUERY_ANSWER* answer) {
  switch (oid) {
    case OID_GEN_SUPPORTED_LIST:
      WriteSupportedList(answer->Bytes);
      answer->Size = SUPPORTED_LIST_SIZE;
      return true;
    case OID_GEN_HARDWARE_STATUS:
      AnswerUlong(answer, NdisHardwareStatusReady);
      return true;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
      AnswerUlong(answer, NdisMedium802_3);
      return true;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_CURRENT_LOOKAHEAD:
      AnswerUlong(answer, source.LookaheadSize);
      return true;
    case OID_GEN_MAXIMUM_FRAME_SIZE:
      AnswerUlong(answer, OID_MAXIMUM_FRAME_SIZE);
      return true;
    case OID_GEN_LINK_SPEED:
      AnswerUlong(answer, source.LinkSpeed);
      return true;
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
      AnswerUlong(answer, BufferSpace(source.TransmitBufferCount));
      return true;
    case OID_GEN_RECEIVE_BUFFER_SPACE:
      AnswerUlong(answer, BufferSpace(source.ReceiveBufferCount));
      return true;
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
      AnswerUlong(answer, OID_MAXIMUM_TOTAL_SIZE);
      return true;
    case OID_GEN_VENDOR_ID:
      AnswerUlong(answer, OID_VENDOR_ID);
      return true;
    case OID_GEN_VENDOR_DESCRIPTION:
      // The size is that of the array, so the 16 characters and the terminating zero give 17
      // bytes.
      AnswerBytes(answer, OID_VENDOR_DESCRIPTION, sizeof(OID_VENDOR_DESCRIPTION));
      return true;
    case OID_GEN_CURRENT_PACKET_FILTER:
      AnswerUlong(answer, source.PacketFilter);
      return true;
    case OID_GEN_DRIVER_VERSION:
      // This answer is 2 bytes, not 4: 0x0500 is stored as 00 05, and a buffer of 2 bytes is
      // enough.
      StoreLe16(answer->Bytes, OID_DRIVER_VERSION);
      answer->Size = sizeof(USHORT);
      return true;
    case OID_GEN_MAC_OPTIONS:
      AnswerUlong(answer, NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA |
                              NDIS_MAC_OPTION_TRANSFERS_NOT_PEND | NDIS_MAC_OPTION_NO_LOOPBACK);
      return true;
    case OID_GEN_MEDIA_CONNECT_STATUS:
      // Any nonzero MediaDisconnected counts as disconnected.
      AnswerUlong(answer, source.MediaDisconnected ? NdisMediaStateDisconnected
                                                   : NdisMediaStateConnected);
      return true;
    case OID_GEN_MAXIMUM_SEND_PACKETS:
      AnswerUlong(answer, OID_MAXIMUM_SEND_PACKETS);
      return true;
    case OID_GEN_VENDOR_DRIVER_VERSION:
      AnswerUlong(answer, OID_VENDOR_DRIVER_VERSION);
      return true;
    case OID_GEN_XMIT_OK:
      AnswerCounter(answer, source.FramesTransmittedOk, length);
      return true;
    case OID_GEN_RCV_OK:
      AnswerCounter(answer, source.FramesReceivedOk, length);
      return true;
    case OID_GEN_XMIT_ERROR:
      AnswerUlong(answer, source.TransmitErrors);
      return true;
    case OID_802_3_PERMANENT_ADDRESS:
      AnswerBytes(answer, source.PermanentAddress, sizeof(source.PermanentAddress));
      return true;
    case OID_802_3_CURRENT_ADDRESS:
      AnswerBytes(answer, source.CurrentAddress, sizeof(source.CurrentAddress));
      return true;
    case OID_802_3_MAXIMUM_LIST_SIZE:
      AnswerUlong(answer, OID_MULTICAST_LIST_SIZE);
      return true;
    // Each field is stored at its own offset in little-endian form. Magic packet wake-up is
    // offered down to D3, while the unspecified state tells NDIS that pattern and link-change
    // wake-up are not offered.
    case OID_PNP_CAPABILITIES: {
      UCHAR* bytes = answer->Bytes;
      StoreLe32(bytes + offsetof(NDIS_PNP_CAPABILITIES, Flags), NDIS_DEVICE_WAKE_UP_ENABLE);
      StoreLe32(bytes + offsetof(NDIS_PNP_CAPABILITIES, WakeUpCapabilities.MinMagicPacketWakeUp),
                NdisDeviceStateD3);
      StoreLe32(bytes + offsetof(NDIS_PNP_CAPABILITIES, WakeUpCapabilities.MinPatternWakeUp),
                NdisDeviceStateUnspecified);
      StoreLe32(bytes + offsetof(NDIS_PNP_CAPABILITIES, WakeUpCapabilities.MinLinkChangeWakeUp),
                NdisDeviceStateUnspecified);
      answer->Size = sizeof(NDIS_PNP_CAPABILITIES);
      return true;
    }
    // Statistics the chip does not keep, and the power query: always 0.
    case OID_GEN_RCV_ERROR:
    case OID_GEN_RCV_NO_BUFFER:
    case OID_GEN_RCV_CRC_ERROR:
    case OID_GEN_TRANSMIT_QUEUE_LENGTH:
    case OID_802_3_MAC_OPTIONS:
    case OID_802_3_RCV_ERROR_ALIGNMENT:
    case OID_802_3_XMIT_ONE_COLLISION:
    case OID_802_3_XMIT_MORE_COLLISIONS:
    case OID_802_3_XMIT_DEFERRED:
    case OID_802_3_XMIT_MAX_COLLISIONS:
    case OID_802_3_RCV_OVERRUN:
    case OID_802_3_XMIT_UNDERRUN:
    case OID_802_3_XMIT_HEARTBEAT_FAILURE:
    case OID_802_3_XMIT_TIMES_CRS_LOST:
    case OID_802_3_XMIT_LATE_COLLISIONS:
    case OID_PNP_QUERY_POWER:
      AnswerUlong(answer, 0);
      return true;
    // Size is left unset here, so the caller must test the result before it looks at the answer.
    default:
      return false;
  }
}

}  // namespace

NDIS_STATUS AnswerQuery(NDIS_OID oid, const OID_QUERY_SOURCE& source, PVOID buffer, ULONG length,
                        PULONG bytesWritten, PULONG bytesNeeded) {
  *bytesWritten = 0;
  *bytesNeeded = 0;
  // Handled before the scratch record because this query also reads the header the caller placed
  // in the buffer. It works on that buffer directly and is handed both count cells.
  if (oid == OID_TCP_TASK_OFFLOAD) {
    return QueryTaskOffload(static_cast<UCHAR*>(buffer), length, source.ChecksumCapabilities,
                            bytesWritten, bytesNeeded);
  }
  // Set ahead of the size test so that it survives a successful 4-byte answer: length 4 returns 4
  // bytes written and 8 needed. With length 2 the test below replaces it with 4, the size of the
  // short form.
  if (oid == OID_GEN_XMIT_OK || oid == OID_GEN_RCV_OK) *bytesNeeded = OID_COUNTER_SIZE;

  // Left uninitialised: only the first Size bytes are filled in, and no more than those are copied
  // out.
  QUERY_ANSWER answer;
  if (!SelectAnswer(oid, source, length, &answer)) return NDIS_STATUS_NOT_SUPPORTED;
  // For the 17-byte vendor description, a length of 16 fails with 17 needed and a length of 17
  // succeeds.
  if (answer.Size > length) {
    *bytesNeeded = answer.Size;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  // A null buffer with length 0 does not get this far, since no answer is empty and the size test
  // has already returned.
  memcpy(buffer, answer.Bytes, answer.Size);
  *bytesWritten = answer.Size;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace kd5510
