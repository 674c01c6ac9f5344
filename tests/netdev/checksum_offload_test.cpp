// The pure pieces of checksum offload on the interfaces: the virtio-net
// header, the completion of a checksum the kernel left to the device
// (checked against a full computation from scratch), where the headers of
// a frame lie, and which checksums the adapter fills in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/netif/tap_offload.h"
#include "platform/tap/frame_headers.h"
#include "platform/tap/internet_checksum.h"
#include "platform/tap/vnet_header.h"

namespace {

using namespace kd5510::tap;
using kd5510::host::AdapterCompletesChecksum;
using kd5510::host::TransmitChecksums;
using kd5510::host::TransmitChecksumsOf;

// Writes high byte first, the network's order: 0x0800 becomes 08 00. Get16 reads the same order
// back.
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}

uint16_t Get16(const std::vector<uint8_t>& f, size_t at) {
  return static_cast<uint16_t>((f[at] << 8) | f[at + 1]);
}

// An IPv4 or IPv6 frame with a TCP or UDP segment of `payload` bytes,
// `options` 32-bit words of IPv4 options; the checksum field zero.
std::vector<uint8_t> Frame(bool v6, uint8_t protocol, size_t payload, size_t options = 0) {
  // Two option words make a 28-byte IPv4 header and so put the transport header at 14 + 28 = 42.
  // IPv6 frames ignore `options`.
  const size_t ipHeader = v6 ? 40 : 20 + options * 4;
  const size_t l4Header = protocol == kIpProtocolTcp ? 20 : 8;
  std::vector<uint8_t> f(14 + ipHeader + l4Header + payload);
  // A pattern, not zeros, so that a sum over the wrong range gives a different result. Fields not
  // set below, such as the addresses, keep these bytes.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + 3);
  Put16(f, 12, v6 ? 0x86DD : 0x0800);
  uint8_t* ip = f.data() + 14;
  const size_t l4Length = l4Header + payload;
  if (v6) {
    ip[0] = 0x60;
    Put16(f, 14 + 4, static_cast<uint16_t>(l4Length));
    ip[6] = protocol;
  } else {
    // The low half of the byte is the header length in 32-bit words: 20 bytes give 0x45, and one
    // option word gives 0x46.
    ip[0] = static_cast<uint8_t>(0x40 | (ipHeader / 4));
    Put16(f, 14 + 2, static_cast<uint16_t>(ipHeader + l4Length));
    ip[9] = protocol;
  }
  const size_t l4 = 14 + ipHeader;
  if (protocol == kIpProtocolUdp) Put16(f, l4 + 4, static_cast<uint16_t>(l4Length));
  // The checksum field lies 16 bytes into a TCP header and 6 into a UDP header; the tests below
  // pass the same two offsets.
  Put16(f, l4 + (protocol == kIpProtocolTcp ? 16 : 6), 0);
  return f;
}

// The pseudo-header sum the kernel leaves in the field (not complemented).
uint16_t PseudoHeaderSum(const std::vector<uint8_t>& f, bool v6, size_t l4) {
  const uint8_t* ip = f.data() + 14;
  // The length is all that follows the transport offset. This holds because Frame adds no padding
  // after the payload.
  const uint32_t length = static_cast<uint32_t>(f.size() - l4);
  // The two addresses lie side by side: 32 bytes from offset 8 in IPv6, 8 bytes from offset 12 in
  // IPv4.
  uint32_t sum = v6 ? OnesComplementSum(0, ip + 8, 32) : OnesComplementSum(0, ip + 12, 8);
  const uint8_t protocol = v6 ? ip[6] : ip[9];
  // This is the IPv6 layout, with a 32-bit length and the protocol in the last byte. It serves
  // IPv4 too: the extra words are zero for these short segments and add nothing to a ones'
  // complement sum.
  const uint8_t words[] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0, 0,
                           protocol};
  return static_cast<uint16_t>(OnesComplementSum(sum, words, sizeof words));
}

// The checksum computed from scratch: pseudo header and segment, field zero.
uint16_t FullChecksum(std::vector<uint8_t> f, bool v6, size_t l4, size_t field) {
  // The frame is taken by value, so clearing the field changes only this copy and the caller's
  // frame keeps its bytes.
  Put16(f, field, 0);
  const uint32_t sum = OnesComplementSum(PseudoHeaderSum(f, v6, l4), f.data() + l4, f.size() - l4);
  const uint16_t result = static_cast<uint16_t>(~sum);
  // Zero and 0xFFFF are the same number in ones' complement. The second is chosen to match what
  // CompleteChecksum stores.
  return result == 0 ? 0xFFFF : result;
}

TEST(VnetHeader, ReadsAndWritesTheKernelsLayout) {
  // The 16-bit fields are low byte first here, unlike those in the frame: 0x22 0x00 reads as 34,
  // the end of a plain IPv4 header, and 0x10 0x00 as 16, the TCP checksum offset. Writing the
  // parsed header back must give the same bytes, so no field may be lost on the way.
  const uint8_t bytes[kVnetHeaderSize] = {0x01, 0x00, 0x36, 0x00, 0x00, 0x00, 0x22, 0x00, 0x10, 0x00};
  VnetHeader header;
  ASSERT_TRUE(ParseVnetHeader(bytes, sizeof bytes, &header));
  EXPECT_EQ(header.flags, kVnetNeedsChecksum);
  EXPECT_EQ(header.gsoType, kVnetGsoNone);
  EXPECT_EQ(header.headerLength, 0x36);
  EXPECT_EQ(header.csumStart, 34);
  EXPECT_EQ(header.csumOffset, 16);
  uint8_t again[kVnetHeaderSize] = {};
  WriteVnetHeader(header, again);
  EXPECT_EQ(0, std::memcmp(bytes, again, sizeof bytes));
  // One byte short of a full header is refused, not read in part.
  EXPECT_FALSE(ParseVnetHeader(bytes, kVnetHeaderSize - 1, &header));
}

// Payloads of 1, 33 and 7 bytes make the segment length odd, so the last byte has no partner and
// must count as the high half of a word. 1460 bytes over IPv4 and 1440 over IPv6 fill a 1500-byte
// packet with TCP, and 0 leaves the bare header.
TEST(CompleteChecksum, GivesWhatAFullComputationGives) {
  struct Case {
    bool v6;
    uint8_t protocol;
    size_t payload;
  } cases[] = {
      {false, kIpProtocolTcp, 0},    {false, kIpProtocolTcp, 1},   {false, kIpProtocolTcp, 1460},
      {false, kIpProtocolUdp, 33},   {true, kIpProtocolTcp, 1440}, {true, kIpProtocolUdp, 7},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = Frame(c.v6, c.protocol, c.payload);
    const size_t l4 = 14 + (c.v6 ? 40 : 20);
    const size_t offset = c.protocol == kIpProtocolTcp ? 16 : 6;
    const uint16_t expected = FullChecksum(f, c.v6, l4, l4 + offset);
    // The field now holds the pseudo-header sum, as the kernel leaves it. Summing from the
    // transport header onward therefore takes in the addresses, length and protocol without
    // looking at the IP header.
    Put16(f, l4 + offset, PseudoHeaderSum(f, c.v6, l4));
    ASSERT_TRUE(CompleteChecksum(f.data(), f.size(), l4, offset));
    EXPECT_EQ(Get16(f, l4 + offset), expected) << c.v6 << " " << int(c.protocol) << " " << c.payload;
  }
}

TEST(CompleteChecksum, StoresAZeroResultAsAllOnes) {
  // A segment whose sum with the pseudo header is all ones: the
  // complement is 0, which UDP reads as "no checksum".
  std::vector<uint8_t> f(20, 0);
  // The segment starts at 4 and its field is at 4 + 2 = 6. Bytes 10 and 11 form the only nonzero
  // word, so the sum is 0xFFFF and its complement 0, which must be stored as 0xFFFF.
  f[10] = 0xFF;
  f[11] = 0xFF;
  ASSERT_TRUE(CompleteChecksum(f.data(), f.size(), 4, 2));
  EXPECT_EQ(Get16(f, 6), 0xFFFF);
}

// The field takes two bytes. In 40 bytes, start 30 with offset 9 would need bytes 39 and 40, one
// too many, while offset 8 uses 38 and 39 and just fits. With offset SIZE_MAX - 10 a plain
// addition wraps round to 19, which looks as if it were inside, so the bounds test has to survive
// overflow.
TEST(CompleteChecksum, LeavesAFrameAloneWhenTheFieldIsOutside) {
  std::vector<uint8_t> f(40, 0x5A);
  const std::vector<uint8_t> before = f;
  EXPECT_FALSE(CompleteChecksum(f.data(), f.size(), 41, 0));
  EXPECT_FALSE(CompleteChecksum(f.data(), f.size(), 30, 9));
  EXPECT_FALSE(CompleteChecksum(f.data(), f.size(), 30, SIZE_MAX - 10));
  EXPECT_EQ(f, before);
  EXPECT_TRUE(CompleteChecksum(f.data(), f.size(), 30, 8));
}

// The expected offsets are 14 bytes of Ethernet plus the IP header: 34 for plain IPv4, 42 with two
// option words, 54 for IPv6. With options the transport header is still found, but the IP header
// no longer counts as plain.
TEST(FrameHeaders, FindsTheTransportHeader) {
  struct Case {
    std::vector<uint8_t> frame;
    IpVersion ip;
    uint8_t protocol;
    size_t transport;
    bool plain;
  } cases[] = {
      {Frame(false, kIpProtocolTcp, 10), IpVersion::V4, kIpProtocolTcp, 34, true},
      {Frame(false, kIpProtocolUdp, 10, 2), IpVersion::V4, kIpProtocolUdp, 42, false},
      {Frame(true, kIpProtocolUdp, 10), IpVersion::V6, kIpProtocolUdp, 54, true},
  };
  for (const Case& c : cases) {
    const FrameHeaders headers = ReadFrameHeaders(c.frame.data(), c.frame.size());
    EXPECT_EQ(headers.ip, c.ip);
    EXPECT_EQ(headers.protocol, c.protocol);
    EXPECT_EQ(headers.transportOffset, c.transport);
    EXPECT_EQ(headers.plainIpHeader, c.plain);
  }
  std::vector<uint8_t> v6hop = Frame(true, kIpProtocolTcp, 10);
  // Byte 6 of the IPv6 header names what follows it.
  v6hop[14 + 6] = 0;  // a hop-by-hop options header comes first
  EXPECT_FALSE(ReadFrameHeaders(v6hop.data(), v6hop.size()).plainIpHeader);
}

// Lengths 13, 14 + 19 and 14 + 39 are each one byte short of a complete Ethernet, IPv4 or IPv6
// header. The vectors themselves are longer; only the length passed in says where the frame ends.
// A frame with a VLAN tag is reported as no IP at all, because the type after the addresses is the
// tag's.
TEST(FrameHeaders, ReadsNothingOutsideAShortOrStrangeFrame) {
  std::vector<uint8_t> v4 = Frame(false, kIpProtocolTcp, 0);
  EXPECT_EQ(ReadFrameHeaders(v4.data(), 13).ip, IpVersion::None);
  EXPECT_EQ(ReadFrameHeaders(v4.data(), 14 + 19).ip, IpVersion::None);
  v4[14] = 0x4F;  // 60-byte header in a 54-byte frame
  EXPECT_EQ(ReadFrameHeaders(v4.data(), v4.size()).ip, IpVersion::None);
  v4[14] = 0x44;  // 16-byte header: below the minimum
  EXPECT_EQ(ReadFrameHeaders(v4.data(), v4.size()).ip, IpVersion::None);
  std::vector<uint8_t> tagged = Frame(false, kIpProtocolTcp, 10);
  Put16(tagged, 12, 0x8100);
  EXPECT_EQ(ReadFrameHeaders(tagged.data(), tagged.size()).ip, IpVersion::None);
  std::vector<uint8_t> v6 = Frame(true, kIpProtocolTcp, 0);
  EXPECT_EQ(ReadFrameHeaders(v6.data(), 14 + 39).ip, IpVersion::None);
}

// The adapter is chosen only if the protocol is offered for that IP version, the IP header is
// plain, and both start and offset are where that protocol has them. "start elsewhere" shows that
// the sum of the two is not enough: 36 + 14 reaches the same field as 34 + 16, but the summing
// would begin two bytes late.
TEST(AdapterCompletesChecksum, OnlyWhatTheDriverOffersBehindAPlainHeader) {
  NDIS_TASK_TCP_IP_CHECKSUM all{};
  all.V4Transmit = CHECKSUM_CAPABILITY_TCP | CHECKSUM_CAPABILITY_UDP | CHECKSUM_CAPABILITY_IP;
  all.V6Transmit = CHECKSUM_CAPABILITY_TCP | CHECKSUM_CAPABILITY_UDP;
  NDIS_TASK_TCP_IP_CHECKSUM tcp4Only{};
  tcp4Only.V4Transmit = CHECKSUM_CAPABILITY_TCP;
  tcp4Only.V4Receive = CHECKSUM_CAPABILITY_UDP;  // receive words do not count
  struct Case {
    const char* what;
    NDIS_TASK_TCP_IP_CHECKSUM offered;
    std::vector<uint8_t> frame;
    size_t start;
    size_t offset;
    bool adapter;
  } cases[] = {
      {"v4 tcp", all, Frame(false, kIpProtocolTcp, 100), 34, 16, true},
      {"v4 udp", all, Frame(false, kIpProtocolUdp, 100), 34, 6, true},
      {"v6 tcp", all, Frame(true, kIpProtocolTcp, 100), 54, 16, true},
      {"v6 udp", all, Frame(true, kIpProtocolUdp, 100), 54, 6, true},
      {"v4 options", all, Frame(false, kIpProtocolTcp, 100, 1), 38, 16, false},
      {"start elsewhere", all, Frame(false, kIpProtocolTcp, 100), 36, 14, false},
      {"udp offset on tcp", all, Frame(false, kIpProtocolTcp, 100), 34, 6, false},
      {"not offered: v4 udp", tcp4Only, Frame(false, kIpProtocolUdp, 100), 34, 6, false},
      {"not offered: v6 tcp", tcp4Only, Frame(true, kIpProtocolTcp, 100), 54, 16, false},
      {"offered: v4 tcp", tcp4Only, Frame(false, kIpProtocolTcp, 100), 34, 16, true},
      {"none offered", NDIS_TASK_TCP_IP_CHECKSUM{}, Frame(false, kIpProtocolTcp, 100), 34, 16, false},
  };
  for (const Case& c : cases) {
    const TransmitChecksums offered = TransmitChecksumsOf(c.offered);
    EXPECT_EQ(AdapterCompletesChecksum(offered, c.frame.data(), c.frame.size(), c.start, c.offset),
              c.adapter)
        << c.what;
  }
  // An empty offer has to answer false, and one single capability is enough for true.
  EXPECT_FALSE(TransmitChecksumsOf(NDIS_TASK_TCP_IP_CHECKSUM{}).Any());
  EXPECT_TRUE(TransmitChecksumsOf(tcp4Only).Any());
}

}  // namespace
