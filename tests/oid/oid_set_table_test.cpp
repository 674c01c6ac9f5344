// The sets that only change the adapter's own fields: the packet filter,
// the lookahead, the multicast list, the wake-up patterns and the sets
// accepted with no effect, and OIDs that cannot be set.
#include <gtest/gtest.h>

#include <vector>

#include "driver/datapath/oid_list.h"
#include "driver/datapath/oid_set_answers.h"
#include "tests/oid/oid_bytes.h"

namespace {

using oid_test::Bytes;
using oid_test::Le32;
using oid_test::operator+;

// In the order packet filter, lookahead, offload mask. Refused rows expect exactly this state
// back, and the nonzero filter and mask would reveal a set that cleared them by mistake.
constexpr kd5510::OID_SET_STATE kBefore = {0x01, 0, 0x155};

// One request with its expected status, the two byte counts and the state it leaves behind.
struct SetRow {
  const char* name;
  NDIS_OID oid;
  Bytes buffer;
  NDIS_STATUS status;
  ULONG read;
  ULONG needed;
  // The whole state, so a set that changes a field other than its own fails the row.
  kd5510::OID_SET_STATE after;
};

// A wake-up pattern header placing a pattern of `size` bytes at `offset`.
Bytes Pattern(ULONG offset, ULONG size) {
  // Six little-endian words make a 24-byte header, with the offset at byte 12 and the size at byte
  // 16. Offsets count from the start of the buffer: Pattern(25, 8) ends at 25 + 8 = 33, so one
  // byte after the header is too short and nine bytes fit exactly.
  return Le32(0) + Le32(0) + Le32(1) + Le32(offset) + Le32(size) + Le32(0);
}

TEST(OidSetTable, AnswersAndEffects) {
  // A wrong length reports 0 read and the size wanted, while an unsupported filter bit still
  // counts its 4 bytes as read. The multicast list reports 6 needed even on success. In the row
  // past 4 GiB, 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and seem to fit, so the set must
  // refuse it and report 0xFFFFFFFF as needed.
  const SetRow rows[] = {
      {"filter 0x0B", OID_GEN_CURRENT_PACKET_FILTER, Le32(0x0B), NDIS_STATUS_SUCCESS, 4, 0,
       {0x0B, 0, 0x155}},
      {"filter 0x2F, every type", OID_GEN_CURRENT_PACKET_FILTER, Le32(0x2F), NDIS_STATUS_SUCCESS,
       4, 0, {0x2F, 0, 0x155}},
      {"filter 0 turns reception off", OID_GEN_CURRENT_PACKET_FILTER, Le32(0),
       NDIS_STATUS_SUCCESS, 4, 0, {0, 0, 0x155}},
      {"filter 0x10, source routing", OID_GEN_CURRENT_PACKET_FILTER, Le32(0x10),
       NDIS_STATUS_NOT_SUPPORTED, 4, 0, kBefore},
      {"filter 0x8B, a bit above", OID_GEN_CURRENT_PACKET_FILTER, Le32(0x8B),
       NDIS_STATUS_NOT_SUPPORTED, 4, 0, kBefore},
      {"filter in 3 bytes", OID_GEN_CURRENT_PACKET_FILTER, Bytes{0x0B, 0, 0},
       NDIS_STATUS_INVALID_LENGTH, 0, 4, kBefore},
      {"filter in 8 bytes", OID_GEN_CURRENT_PACKET_FILTER, Le32(0x0B) + Le32(0),
       NDIS_STATUS_INVALID_LENGTH, 0, 4, kBefore},
      {"lookahead 256", OID_GEN_CURRENT_LOOKAHEAD, Le32(256), NDIS_STATUS_SUCCESS, 4, 0,
       {0x01, 256, 0x155}},
      {"lookahead with no range check", OID_GEN_CURRENT_LOOKAHEAD, Le32(0xFFFFFFFF),
       NDIS_STATUS_SUCCESS, 4, 0, {0x01, 0xFFFFFFFF, 0x155}},
      {"lookahead in 0 bytes", OID_GEN_CURRENT_LOOKAHEAD, Bytes{}, NDIS_STATUS_INVALID_LENGTH, 0,
       4, kBefore},
      {"multicast list of 12 bytes", OID_802_3_MULTICAST_LIST, Bytes(12, 0x01),
       NDIS_STATUS_SUCCESS, 12, 6, kBefore},
      {"empty multicast list", OID_802_3_MULTICAST_LIST, Bytes{}, NDIS_STATUS_SUCCESS, 0, 6,
       kBefore},
      {"network layer addresses", OID_GEN_NETWORK_LAYER_ADDRESSES, Bytes(10, 0x7F),
       NDIS_STATUS_SUCCESS, 10, 0, kBefore},
      {"enable wake-up", OID_PNP_ENABLE_WAKE_UP, Le32(7), NDIS_STATUS_SUCCESS, 4, 0, kBefore},
      {"wake-up pattern of 20 bytes", OID_PNP_ADD_WAKE_UP_PATTERN, Bytes(20, 0),
       NDIS_STATUS_BUFFER_TOO_SHORT, 0, 24, kBefore},
      {"pattern placed past the buffer", OID_PNP_ADD_WAKE_UP_PATTERN, Pattern(25, 8) + Bytes{0x0F},
       NDIS_STATUS_BUFFER_TOO_SHORT, 0, 33, kBefore},
      {"pattern that fits", OID_PNP_ADD_WAKE_UP_PATTERN, Pattern(25, 8) + Bytes(9, 0xFF),
       NDIS_STATUS_SUCCESS, 33, 0, kBefore},
      {"removing a pattern", OID_PNP_REMOVE_WAKE_UP_PATTERN, Pattern(24, 4) + Bytes(4, 0),
       NDIS_STATUS_SUCCESS, 28, 0, kBefore},
      {"pattern placed past 4 GiB", OID_PNP_REMOVE_WAKE_UP_PATTERN,
       Pattern(0xFFFFFFF0, 0x20) + Bytes(8, 0), NDIS_STATUS_BUFFER_TOO_SHORT, 0, 0xFFFFFFFF,
       kBefore},
      {"query-only: supported list", OID_GEN_SUPPORTED_LIST, Le32(0), NDIS_STATUS_INVALID_OID, 0,
       0, kBefore},
      {"query-only: transmitted frames", OID_GEN_XMIT_OK, Le32(0) + Le32(0),
       NDIS_STATUS_INVALID_OID, 0, 0, kBefore},
      {"query-only: maximum lookahead", OID_GEN_MAXIMUM_LOOKAHEAD, Le32(256),
       NDIS_STATUS_INVALID_OID, 0, 0, kBefore},
      {"query-only: power query", OID_PNP_QUERY_POWER, Le32(4), NDIS_STATUS_INVALID_OID, 0, 0,
       kBefore},
      {"unlisted", 0x00010117, Le32(1), NDIS_STATUS_INVALID_OID, 0, 0, kBefore},
  };
  for (const SetRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh state for each row keeps the rows independent of their order.
    kd5510::OID_SET_STATE state = kBefore;
    // The call gets a copy, so the row's own bytes remain to compare with afterwards.
    Bytes buffer = row.buffer;
    // No row expects these two markers, so a path that leaves either count unwritten is caught.
    ULONG read = 0xDEAD, needed = 0xBEEF;
    // The call needs capabilities, but no row here sends the offload OID, so their values do not
    // affect the expected results.
    const NDIS_TASK_TCP_IP_CHECKSUM capabilities = {0x1C, 0x1C, 0x0C, 0x0C};
    // An empty buffer goes in as a null pointer with length 0, so the lookahead and multicast rows
    // of 0 bytes also show that the pointer is not read.
    EXPECT_EQ(kd5510::AnswerSet(row.oid, &state, capabilities,
                                buffer.empty() ? nullptr : buffer.data(),
                                static_cast<ULONG>(buffer.size()), &read, &needed),
              row.status);
    EXPECT_EQ(read, row.read);
    EXPECT_EQ(needed, row.needed);
    EXPECT_EQ(state.PacketFilter, row.after.PacketFilter);
    EXPECT_EQ(state.LookaheadSize, row.after.LookaheadSize);
    EXPECT_EQ(state.OffloadMask, row.after.OffloadMask);
    EXPECT_EQ(buffer, row.buffer) << "a set does not write its buffer";
  }
}

}  // namespace
