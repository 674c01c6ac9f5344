/*
 * Answers a query for checksum offloads and applies a protocol's choice of them, both on a raw
 * little-endian byte buffer made of a header and linked task records. The query writes one record
 * holding the adapter's capabilities. The set walks the records by their offsets, loads each
 * checksum task it may read, and tests it against the same capabilities through a table that
 * yields the mask bits. Structure offsets taken from the NDIS types drive every access, so the
 * buffer is never cast to those types. No state is kept between calls: results leave only through
 * the buffer, the out parameters and the status.
 */
#include "driver/datapath/task_offload.h"

#include <limits>
#include <cstddef>

#include "common/byte_order.h"
#include "platform/ndis/oid_records.h"

namespace kd5510 {
namespace {

// The size constants drive the bounds checks while the field offsets come from the NDIS types; if
// the two disagreed, a check could pass for bytes the access then oversteps.
static_assert(TASK_OFFLOAD_HEADER_SIZE == sizeof(NDIS_TASK_OFFLOAD_HEADER));
static_assert(TASK_OFFLOAD_RECORD_SIZE == sizeof(NDIS_TASK_OFFLOAD));
// The fields end at 20 although the whole record is 24 bytes, because the structure's own size
// also takes in the start of TaskBuffer and its padding.
static_assert(TASK_OFFLOAD_RECORD_FIELDS_SIZE == offsetof(NDIS_TASK_OFFLOAD, TaskBuffer));
static_assert(TASK_CHECKSUM_BUFFER_SIZE == sizeof(NDIS_TASK_TCP_IP_CHECKSUM));

constexpr size_t kHeaderVersion = offsetof(NDIS_TASK_OFFLOAD_HEADER, Version);
constexpr size_t kHeaderSize = offsetof(NDIS_TASK_OFFLOAD_HEADER, Size);
constexpr size_t kHeaderOffsetFirstTask = offsetof(NDIS_TASK_OFFLOAD_HEADER, OffsetFirstTask);
constexpr size_t kHeaderEncapsulation =
    offsetof(NDIS_TASK_OFFLOAD_HEADER, EncapsulationFormat.Encapsulation);

constexpr size_t kTaskVersion = offsetof(NDIS_TASK_OFFLOAD, Version);
constexpr size_t kTaskSize = offsetof(NDIS_TASK_OFFLOAD, Size);
constexpr size_t kTaskTask = offsetof(NDIS_TASK_OFFLOAD, Task);
constexpr size_t kTaskOffsetNextTask = offsetof(NDIS_TASK_OFFLOAD, OffsetNextTask);
constexpr size_t kTaskBufferLength = offsetof(NDIS_TASK_OFFLOAD, TaskBufferLength);
constexpr size_t kTaskBuffer = offsetof(NDIS_TASK_OFFLOAD, TaskBuffer);

// One requested checksum offload: the word of NDIS_TASK_TCP_IP_CHECKSUM,
// its flag, and the OffloadMask bit it enables. In the order they are
// tested.
struct CHECKSUM_REQUEST {
  // A pointer to member, so that one table row picks the same word out of both the request and the
  // capabilities.
  ULONG NDIS_TASK_TCP_IP_CHECKSUM::*Word;
  ULONG Flag;
  ULONG MaskBit;
};

// Row order shows in the result, because a refusal keeps the bits of earlier rows. With only IPv4
// transmit TCP available, a request for IPv4 transmit TCP and UDP gains the TCP bit in the first
// row and is refused at the fifth.
constexpr CHECKSUM_REQUEST kChecksumRequests[] = {
    {&NDIS_TASK_TCP_IP_CHECKSUM::V4Transmit, CHECKSUM_CAPABILITY_TCP, OFFLOAD_TCP_IPV4_TRANSMIT},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V4Transmit, CHECKSUM_CAPABILITY_IP, OFFLOAD_IP_IPV4_TRANSMIT},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V4Receive, CHECKSUM_CAPABILITY_TCP, OFFLOAD_TCP_IPV4_RECEIVE},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V4Receive, CHECKSUM_CAPABILITY_IP, OFFLOAD_IP_IPV4_RECEIVE},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V4Transmit, CHECKSUM_CAPABILITY_UDP, OFFLOAD_UDP_IPV4_TRANSMIT},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V4Receive, CHECKSUM_CAPABILITY_UDP, OFFLOAD_UDP_IPV4_RECEIVE},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V6Transmit, CHECKSUM_CAPABILITY_TCP, OFFLOAD_TCP_IPV6_TRANSMIT},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V6Transmit, CHECKSUM_CAPABILITY_UDP, OFFLOAD_UDP_IPV6_TRANSMIT},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V6Receive, CHECKSUM_CAPABILITY_TCP, OFFLOAD_TCP_IPV6_RECEIVE},
    {&NDIS_TASK_TCP_IP_CHECKSUM::V6Receive, CHECKSUM_CAPABILITY_UDP, OFFLOAD_UDP_IPV6_RECEIVE},
};

// Loads word by word because the record offsets come from the caller and may put the task buffer
// at an address unaligned for the structure.
NDIS_TASK_TCP_IP_CHECKSUM LoadChecksumTask(const UCHAR* bytes) {
  NDIS_TASK_TCP_IP_CHECKSUM task;
  task.V4Transmit = LoadLe32(bytes + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V4Transmit));
  task.V4Receive = LoadLe32(bytes + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V4Receive));
  task.V6Transmit = LoadLe32(bytes + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V6Transmit));
  task.V6Receive = LoadLe32(bytes + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V6Receive));
  return task;
}

// ORs the mask bit of each requested offload into *offloadMask, in table
// order, up to the first one the adapter cannot do.
NDIS_STATUS ApplyChecksumRequest(const NDIS_TASK_TCP_IP_CHECKSUM& requested,
                                 const NDIS_TASK_TCP_IP_CHECKSUM& capabilities,
                                 PULONG offloadMask) {
  for (const CHECKSUM_REQUEST& request : kChecksumRequests) {
    // Only flags with a row in the table are tested; other bits set in a requested word neither
    // fail the request nor change the mask.
    if ((requested.*request.Word & request.Flag) == 0) continue;
    if ((capabilities.*request.Word & request.Flag) == 0) return NDIS_STATUS_NOT_SUPPORTED;
    *offloadMask |= request.MaskBit;
  }
  return NDIS_STATUS_SUCCESS;
}

// The running count lives in a 32-bit cell; a count past its range cannot
// fit any buffer, so it stays at the largest value.
void StoreCount(PULONG cell, ULONGLONG count) {
  constexpr ULONG kLargest = std::numeric_limits<ULONG>::max();
  *cell = count > kLargest ? kLargest : static_cast<ULONG>(count);
}

}  // namespace

NDIS_STATUS QueryTaskOffload(UCHAR* buffer, ULONG length,
                             const NDIS_TASK_TCP_IP_CHECKSUM& capabilities, PULONG bytesWritten,
                             PULONG bytesNeeded) {
  *bytesWritten = 0;
  *bytesNeeded = 0;
  // Must come before the header checks, which read fields that a shorter buffer might not hold.
  if (length < TASK_OFFLOAD_QUERY_SIZE) {
    *bytesNeeded = TASK_OFFLOAD_QUERY_SIZE;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  if (LoadLe32(buffer + kHeaderEncapsulation) != IEEE_802_3_Encapsulation ||
      LoadLe32(buffer + kHeaderSize) != TASK_OFFLOAD_HEADER_SIZE ||
      LoadLe32(buffer + kHeaderVersion) != NDIS_TASK_OFFLOAD_VERSION) {
    // Offset 0 leaves the header pointing at no task record.
    StoreLe32(buffer + kHeaderOffsetFirstTask, 0);
    return NDIS_STATUS_NOT_SUPPORTED;
  }
  StoreLe32(buffer + kHeaderOffsetFirstTask, TASK_OFFLOAD_HEADER_SIZE);

  UCHAR* record = buffer + TASK_OFFLOAD_HEADER_SIZE;
  StoreLe32(record + kTaskVersion, NDIS_TASK_OFFLOAD_VERSION);
  // Size is that of the structure, 24, not the 36 bytes the record takes up here with its task
  // buffer, which starts at byte 20 and so overlaps the structure's tail.
  StoreLe32(record + kTaskSize, TASK_OFFLOAD_RECORD_SIZE);
  StoreLe32(record + kTaskTask, TcpIpChecksumNdisTask);
  // Zero marks the last record, the same value that ends the walk in SetTaskOffload.
  StoreLe32(record + kTaskOffsetNextTask, 0);
  StoreLe32(record + kTaskBufferLength, TASK_CHECKSUM_BUFFER_SIZE);

  UCHAR* task = record + kTaskBuffer;
  StoreLe32(task + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V4Transmit), capabilities.V4Transmit);
  StoreLe32(task + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V4Receive), capabilities.V4Receive);
  StoreLe32(task + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V6Transmit), capabilities.V6Transmit);
  StoreLe32(task + offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V6Receive), capabilities.V6Receive);

  *bytesWritten = TASK_OFFLOAD_QUERY_SIZE;
  return NDIS_STATUS_SUCCESS;
}

// Keeps two cursors: `position` is where the current record lies, `read` is the sum of the bytes
// consumed so far. They agree only while records lie back to back, so each has its own check
// against `length`. The mask is cleared first and filled as the walk goes, so after a failure it
// may hold part of the request.
NDIS_STATUS SetTaskOffload(UCHAR* buffer, ULONG length,
                           const NDIS_TASK_TCP_IP_CHECKSUM& capabilities, PULONG offloadMask,
                           PULONG bytesRead, PULONG bytesNeeded) {
  *offloadMask = 0;
  *bytesRead = 0;
  *bytesNeeded = 0;
  if (length < TASK_OFFLOAD_HEADER_SIZE) return NDIS_STATUS_INVALID_LENGTH;

  // Kept in 64 bits because overlapping records can raise the count far faster than the position,
  // past what 32 bits hold.
  ULONGLONG read = TASK_OFFLOAD_HEADER_SIZE;
  StoreCount(bytesRead, read);
  if (LoadLe32(buffer + kHeaderEncapsulation) != IEEE_802_3_Encapsulation) {
    StoreLe32(buffer + kHeaderOffsetFirstTask, 0);
    return NDIS_STATUS_FAILURE;
  }
  // 64-bit offsets: no OffsetFirstTask or OffsetNextTask can wrap them.
  ULONGLONG position = LoadLe32(buffer + kHeaderOffsetFirstTask);
  // The first record must fit as a whole 24-byte structure; later ones are checked only for their
  // 20 bytes of fields.
  if (length < position + TASK_OFFLOAD_RECORD_SIZE) return NDIS_STATUS_INVALID_LENGTH;

  for (;;) {
    // Counted before the bounds check, so a failure reports the record that did not fit as well.
    // In a 64-byte buffer whose first record links 36 bytes on, the second starts at 64 and the
    // count becomes 84.
    read += TASK_OFFLOAD_RECORD_FIELDS_SIZE;
    StoreCount(bytesRead, read);
    if (position + TASK_OFFLOAD_RECORD_FIELDS_SIZE > length) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* record = buffer + position;
    if (LoadLe32(record + kTaskTask) != TcpIpChecksumNdisTask) return NDIS_STATUS_NOT_SUPPORTED;

    // The running count says whether the task buffer is there to be read;
    // when it says no, the record is passed over unread.
    if (length >= read + TASK_CHECKSUM_BUFFER_SIZE) {
      // Checked only for a record whose task buffer is to be read; one that is passed over does
      // not have its version looked at.
      if (LoadLe32(record + kTaskVersion) != NDIS_TASK_OFFLOAD_VERSION) {
        return NDIS_STATUS_NOT_SUPPORTED;
      }
      // The count follows the records only when they lie back to back; the
      // task buffer itself must be inside the buffer too.
      if (position + kTaskBuffer + TASK_CHECKSUM_BUFFER_SIZE > length) {
        return NDIS_STATUS_INVALID_LENGTH;
      }
      NDIS_STATUS status =
          ApplyChecksumRequest(LoadChecksumTask(record + kTaskBuffer), capabilities, offloadMask);
      // Returns before the task buffer is counted, so a refusal in a first record leaves the count
      // at 48, not 64.
      if (status != NDIS_STATUS_SUCCESS) return status;
      read += TASK_CHECKSUM_BUFFER_SIZE;
      StoreCount(bytesRead, read);
    }

    // Relative to the current record, whereas OffsetFirstTask is relative to the buffer. Being
    // unsigned and not zero, it moves the position forward each time, so even a malformed chain
    // ends at the bounds check.
    ULONG next = LoadLe32(record + kTaskOffsetNextTask);
    if (next == 0) break;
    position += next;
  }
  *bytesRead = length;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace kd5510
