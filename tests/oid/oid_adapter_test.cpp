// The OID handlers on a started adapter: the fields they report and
// change, the offload state the chip initialisation derived from the
// registry, and the link state the poll keeps.
#include <gtest/gtest.h>

#include "driver/datapath/oid_list.h"
#include "tests/oid/oid_adapter.h"

namespace {

using oid_test::Bytes;
using oid_test::Le32;
using oid_test::OidAdapter;
using oid_test::operator+;

// The buffer starts filled with 0xA5, so an answer that was never written reads as 0xA5A5A5A5 and
// cannot pass for a 0. The checks here do not stop the test; the value is returned even after a
// failure.
ULONG QueryUlong(OidAdapter& adapter, NDIS_OID oid) {
  oid_test::QueryResult q = adapter.Query(oid, 4);
  EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
  EXPECT_EQ(q.written, 4u);
  return oid_test::GetLe32(q.buffer, 0);
}

// Seven ULONGs make the 28 bytes that the second one states. The fourth, at offset 12, is
// OffsetFirstTask: it stays 0 for a query, and a set must point it at its task record.
Bytes OffloadHeader() {
  return Le32(1) + Le32(28) + Le32(0) + Le32(0) + Le32(2) + Le32(0) + Le32(14);
}

// NetworkAddress replaces only the current address; the permanent one must still match the
// adapter's own copy.
TEST(OidAdapter, AddressesAndFixedAnswers) {
  OidAdapter adapter({}, {{"NetworkAddress", "02AABBCCDDEE"}});
  ASSERT_TRUE(adapter.Started());
  const UCHAR* permanent = adapter.Context()->PermanentAddress;
  oid_test::QueryResult q = adapter.Query(OID_802_3_PERMANENT_ADDRESS, 6);
  EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(q.buffer, Bytes(permanent, permanent + 6));
  q = adapter.Query(OID_802_3_CURRENT_ADDRESS, 6);
  EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(q.buffer, (Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));

  q = adapter.Query(OID_GEN_VENDOR_DESCRIPTION, 16);
  EXPECT_EQ(q.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(q.needed, 17u);
  q = adapter.Query(OID_GEN_VENDOR_DESCRIPTION, 17);
  EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(q.written, 17u);
  // The explicit count of 17 keeps the terminating zero in the expected string. Without it the
  // string would end after 16 characters and differ from the answer.
  EXPECT_EQ(std::string(q.buffer.begin(), q.buffer.end()), std::string("Quillane network", 17));
}

// The counter's low half is 9 and its high half 2. Four bytes get the low half with success, yet
// needed=8 tells the caller that there is more; three bytes cannot hold even that half, so needed
// is 4; eight bytes get both halves, low first.
TEST(OidAdapter, FramesCountersInFourAndThreeBytes) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  adapter.Context()->FramesTransmittedOk = 0x0000000200000009ULL;
  oid_test::QueryResult q = adapter.Query(OID_GEN_XMIT_OK, 4);
  EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(q.written, 4u);
  EXPECT_EQ(q.needed, 8u);
  EXPECT_EQ(q.buffer, Le32(9));
  q = adapter.Query(OID_GEN_XMIT_OK, 3);
  EXPECT_EQ(q.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(q.needed, 4u);
  q = adapter.Query(OID_GEN_XMIT_OK, 8);
  EXPECT_EQ(q.buffer, Le32(9) + Le32(2));
}

TEST(OidAdapter, PacketFilterAndLookahead) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_CURRENT_PACKET_FILTER), 0u) << "0 until the first set";

  oid_test::SetResult set = adapter.Set(OID_GEN_CURRENT_PACKET_FILTER, Le32(0x0B));
  EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(set.read, 4u);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_CURRENT_PACKET_FILTER), 0x0Bu);
  set = adapter.Set(OID_GEN_CURRENT_PACKET_FILTER, Le32(0x10));
  EXPECT_EQ(set.status, NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_CURRENT_PACKET_FILTER), 0x0Bu) << "the old filter stays";

  // The field is 0 until a query fills in the default, so this check has to come before the first
  // lookahead query. Both lookahead OIDs answer from this one field: after the set of 256 both
  // report 256.
  EXPECT_EQ(adapter.Context()->LookaheadSize, 0u);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_CURRENT_LOOKAHEAD), 1500u);
  EXPECT_EQ(adapter.Context()->LookaheadSize, 1500u) << "the first query keeps 1500";
  EXPECT_EQ(adapter.Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(256)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_MAXIMUM_LOOKAHEAD), 256u);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_CURRENT_LOOKAHEAD), 256u);
  EXPECT_EQ(adapter.Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(0)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_MAXIMUM_LOOKAHEAD), 1500u) << "0 turns back into 1500";
}

TEST(OidAdapter, MulticastListAndWakeUpPattern) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  // The log is switched on only after the adapter has started, so the transfers of the
  // initialisation do not count against the check below.
  adapter.Chip().SetControlLog(true);
  // Twelve bytes are two addresses of six. The set reports needed=6, the size of one address, even
  // though it succeeds.
  oid_test::SetResult set = adapter.Set(OID_802_3_MULTICAST_LIST, Bytes(12, 0x01));
  EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(set.read, 12u);
  EXPECT_EQ(set.needed, 6u);
  set = adapter.Set(OID_PNP_ADD_WAKE_UP_PATTERN, Bytes(20, 0));
  EXPECT_EQ(set.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(set.needed, 24u);
  // The link poll runs alongside the test and may add its reads at any moment, so the log cannot
  // be expected to be empty; each record is checked instead.
  for (const kd5510::sim::ControlRecord& r : adapter.Chip().TakeControlLog()) {
    EXPECT_EQ(r.setup.wValue, kd5510::REG_LINK_STATUS) << "nothing but the link poll reached the chip";
  }
}

// The value 2 gives receive only and 1 transmit only. So the UDP bit 0x08 is missing from V6Tx
// (0x04) but present in V6Rx (0x0C), and the IP header bit 0x10 is in V4Tx (0x1C) but not in V4Rx
// (0x0C).
TEST(OidAdapter, OffloadQueryReportsTheRegistryCapabilities) {
  OidAdapter adapter({}, {{"UDPChecksumOffloadIPv6", "2"}, {"IPChecksumOffloadIPv4", "1"}});
  ASSERT_TRUE(adapter.Started());
  // The 64 bytes are the 28-byte header, a 20-byte task record and four capability words of 4
  // bytes each.
  oid_test::QueryResult q = adapter.Query(OID_TCP_TASK_OFFLOAD, 64, OffloadHeader());
  ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(q.written, 64u);
  EXPECT_EQ(q.needed, 0u);
  EXPECT_EQ(oid_test::GetLe32(q.buffer, 12), 28u) << "OffsetFirstTask";
  EXPECT_EQ(Bytes(q.buffer.begin() + 28, q.buffer.end()),
            Le32(1) + Le32(24) + Le32(0) + Le32(0) + Le32(16) +    // one checksum task
                Le32(0x1C) + Le32(0x0C) + Le32(0x04) + Le32(0x0C));  // V4Tx V4Rx V6Tx V6Rx
}

TEST(OidAdapter, OffloadSetRefusedWhileACapabilityIsAbsent) {
  OidAdapter adapter({}, {{"TCPChecksumOffloadIPv4", "2"}});  // receive only
  ASSERT_TRUE(adapter.Started());
  // The mask must start nonzero, or the check for 0 after the refused set would prove nothing.
  ASSERT_NE(adapter.Context()->OffloadMask, 0u);
  Bytes request = OffloadHeader();
  oid_test::PutLe32(&request, 12, 28);
  request = request + Le32(1) + Le32(24) + Le32(0) + Le32(0) + Le32(16) +  // task record
            Le32(0x04) + Le32(0) + Le32(0) + Le32(0);                       // IPv4 TCP transmit
  oid_test::SetResult set = adapter.Set(OID_TCP_TASK_OFFLOAD, request);
  EXPECT_EQ(set.status, NDIS_STATUS_NOT_SUPPORTED);
  // A refused set does not keep the earlier offloads: it leaves all of them off.
  EXPECT_EQ(adapter.Context()->OffloadMask, 0u);

  // The capability words start at 28 + 20 = 48, so 48 is V4Tx and 52 is V4Rx; the two writes move
  // the TCP bit from transmit to receive. The set then succeeds although the mask is 0, so a
  // request is not measured against the mask that the refusal cleared.
  oid_test::PutLe32(&request, 28 + 20 + 4, 0x04);  // IPv4 TCP receive instead
  oid_test::PutLe32(&request, 28 + 20, 0);
  set = adapter.Set(OID_TCP_TASK_OFFLOAD, request);
  EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(set.read, 64u);
  EXPECT_EQ(adapter.Context()->OffloadMask, 0x002u);
}

}  // namespace
