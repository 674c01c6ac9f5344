/*
 * Checks how send transfers are built from packets: an 8-byte header in front of each frame,
 * frames joined from their fragments, and later headers starting on 4-byte boundaries. Frame
 * helpers make the input, Group holds it as fragment lists, and Build asks for the length,
 * allocates exactly that much and has the transfer written there. The result is compared with
 * literal header bytes, or read back by ParseTransfer, which shares no code with the builder. The
 * last test covers splitting a packet count into groups of at most sixteen.
 */
#include "driver/framing/send_transfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kd5510 {
namespace {

using Bytes = std::vector<uint8_t>;

// Neighbouring bytes differ by 13 modulo 256, and as 13 is odd the sequence repeats after 256
// bytes, so a byte copied to the wrong place nearly always shows in a comparison.
Bytes Pattern(size_t length, uint8_t seed) {
  Bytes frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i * 13);
  return frame;
}

// The type is big-endian at offsets 12 and 13. A frame too short to hold both bytes comes back
// unchanged, which lets the table build truncated frames with the same helpers.
Bytes WithType(Bytes frame, uint16_t type) {
  if (frame.size() > 13) {
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
  }
  return frame;
}

// An IPv4 frame with the given header length (in words) and protocol byte.
Bytes Ipv4(size_t length, uint8_t ihl, uint8_t protocol) {
  Bytes frame = WithType(Pattern(length, 1), ETHERTYPE_IPV4);
  // The first byte behind the 14-byte Ethernet header: version 4 in the high nibble, header length
  // in the low one, so ihl 5 gives 0x45.
  if (length > 14) frame[14] = static_cast<uint8_t>(0x40 | ihl);
  // The protocol is byte 9 of the IPv4 header, 14 + 9 = 23, so the shortest frame that contains it
  // has 24 bytes.
  if (length > 23) frame[23] = protocol;
  return frame;
}

// The next header is byte 6 of the IPv6 header, 14 + 6 = 20. Byte 14 keeps its pattern value, 2 +
// 14 * 13 = 184 (0xB8), whose high nibble is not 6, so the expected IPv6 flags rest on the type
// and not on the version.
Bytes Ipv6(size_t length, uint8_t nextHeader) {
  Bytes frame = WithType(Pattern(length, 2), ETHERTYPE_IPV6);
  if (length > 20) frame[20] = nextHeader;
  return frame;
}

// A group of packets, each a chain of fragments held in its own exactly
// sized allocation, so the address sanitizer sees any read past a fragment.
class Group {
 public:
  // Adds a packet cut into fragments of the given sizes (the rest last).
  Group& Add(const Bytes& frame, std::vector<size_t> cuts = {}) {
    Packet packet;
    size_t at = 0;
    for (size_t cut : cuts) {
      // The cuts must not add up to more than the frame's size, as nothing here checks the
      // iterators. A cut of 0 gives an empty piece.
      packet.Pieces.emplace_back(frame.begin() + at, frame.begin() + at + cut);
      at += cut;
    }
    // The rest is added even when it is empty, so a frame of length 0 still has one fragment,
    // unlike the entry from AddEmptyEntry, which has none.
    packet.Pieces.emplace_back(frame.begin() + at, frame.end());
    for (const Bytes& piece : packet.Pieces) {
      // An empty piece becomes a null pointer with length 0, which the builder has to skip without
      // treating it as unmapped memory.
      packet.Fragments.push_back(SEND_FRAGMENT{piece.empty() ? nullptr : piece.data(), piece.size()});
    }
    // Moving the packet moves the outer vectors but leaves each piece's heap buffer where it is,
    // so the fragment pointers taken above stay valid.
    packets_.push_back(std::make_shared<Packet>(std::move(packet)));
    return *this;
  }
  // Takes hand-made fragments, for instance a null pointer with a nonzero length. The bytes are
  // borrowed here, so they must outlive the group.
  Group& AddFragments(std::vector<SEND_FRAGMENT> fragments) {
    auto packet = std::make_shared<Packet>();
    packet->Fragments = std::move(fragments);
    packets_.push_back(std::move(packet));
    return *this;
  }
  Group& AddEmptyEntry() {
    packets_.push_back(std::make_shared<Packet>());
    return *this;
  }
  // The returned frames point into this group's packets, so the group, or a copy sharing them,
  // must live as long as they are used.
  std::vector<SEND_FRAME> Frames() const {
    std::vector<SEND_FRAME> frames;
    for (const auto& packet : packets_) {
      frames.push_back(SEND_FRAME{packet->Fragments.empty() ? nullptr : packet->Fragments.data(),
                                  packet->Fragments.size()});
    }
    return frames;
  }

 private:
  // Fragments made by Add point into Pieces of the same packet, so Pieces must not change once
  // they are filled in. Packets from AddFragments leave Pieces empty.
  struct Packet {
    std::vector<Bytes> Pieces;
    std::vector<SEND_FRAGMENT> Fragments;
  };
  // Shared, so a copied group still points at the same fragments.
  std::vector<std::shared_ptr<Packet>> packets_;
};

// Builds the transfer into an exactly sized buffer.
Bytes Build(const Group& group, uint32_t vlanId) {
  const std::vector<SEND_FRAME> frames = group.Frames();
  // Filled with junk first, as a fresh pool allocation may be.
  Bytes transfer(ComputeSendTransferLength(frames.data(), frames.size()), 0xCC);
  // A value no test transfer has as its length, so a builder that leaves the count unset fails the
  // check below.
  size_t written = 12345;
  // EXPECT rather than ASSERT, because the fatal form needs a function returning void.
  EXPECT_EQ(BuildSendTransfer(frames.data(), frames.size(), vlanId, transfer.data(), transfer.size(), &written),
            STATUS_SUCCESS);
  EXPECT_EQ(written, transfer.size());
  return transfer;
}

// The range is not checked: callers first make sure that offset + 8 lies within the transfer.
Bytes HeaderAt(const Bytes& transfer, size_t offset) {
  return Bytes(transfer.begin() + offset, transfer.begin() + offset + 8);
}

// The test's own reading of a send transfer: the frames it carries.
struct Parsed {
  std::vector<Bytes> headers;
  std::vector<Bytes> frames;
  // When this is false the lists still hold the frames read before the fault, so tests assert it
  // before they compare frames.
  bool wellFormed = true;
};

Parsed ParseTransfer(const Bytes& transfer) {
  Parsed parsed;
  auto malformed = [&parsed] {
    parsed.wellFormed = false;
    return parsed;
  };
  size_t at = 0;
  while (at < transfer.size()) {
    // Checked first so that the subtraction of 8 two lines down cannot wrap below zero.
    if (transfer.size() - at < 8) return malformed();
    // The length is little-endian in the first two header bytes: 0x56, 0x01 reads as 342.
    const size_t n = transfer[at] | (transfer[at + 1] << 8);
    // A zero length is malformed because empty frames must not get a header at all.
    if (n == 0 || transfer.size() - at - 8 < n) return malformed();
    parsed.headers.push_back(HeaderAt(transfer, at));
    parsed.frames.emplace_back(transfer.begin() + at + 8, transfer.begin() + at + 8 + n);
    at += 8 + n;
    // The last frame may end off a boundary, so no padding is asked for behind it.
    if (at == transfer.size()) break;
    // Padding only between frames, zeroed.
    while (at % 4 != 0) {
      // After a 61-byte first frame the position is 69, so the bytes at 69, 70 and 71 must be
      // there and be zero before the next header at 72.
      if (at >= transfer.size() || transfer[at] != 0) return malformed();
      ++at;
    }
  }
  return parsed;
}

// One row of the header table: a frame and VLAN request going in, and the eight header bytes
// expected. The name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
struct HeaderCase {
  std::string name;
  Bytes frame;
  uint32_t vlanId;
  Bytes header;
};

// In these rows the length is little-endian in bytes 0 and 1, while the VLAN ID is big-endian in
// bytes 4 and 5: 342 gives 56 01, 0x123 gives 01 23. A VLAN request also adds 1 to byte 6, turning
// 0x6C into 0x6D, and ID 0 counts as a request. An ID of 0x10123 turns tagging off instead of
// being cut to 0x123. With IPv4 options (ihl 6) byte 7 is 0x20 even for TCP, so a 15-byte frame is
// enough to decide it.
std::vector<HeaderCase> HeaderCases() {
  const uint8_t tcp = IP_PROTOCOL_TCP, udp = IP_PROTOCOL_UDP, icmp = 1;
  return {
      {"Ipv4Tcp60", Ipv4(60, 5, tcp), VLAN_ID_OFF, {0x3C, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x60}},
      {"Ipv4Udp", Ipv4(342, 5, udp), VLAN_ID_OFF, {0x56, 0x01, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xA0}},
      {"Ipv4Icmp", Ipv4(98, 5, icmp), VLAN_ID_OFF, {0x62, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x20}},
      {"Ipv4WithOptions", Ipv4(66, 6, tcp), VLAN_ID_OFF, {0x42, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x20}},
      {"Ipv6Udp", Ipv6(90, udp), VLAN_ID_OFF, {0x5A, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x6C, 0x90}},
      {"Ipv6Tcp", Ipv6(74, tcp), VLAN_ID_OFF, {0x4A, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x6C, 0x50}},
      {"Ipv6Icmp", Ipv6(70, 58), VLAN_ID_OFF, {0x46, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x6C, 0x10}},
      {"Arp", WithType(Pattern(42, 3), 0x0806), VLAN_ID_OFF, {0x2A, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}},
      {"AlreadyTagged", WithType(Ipv4(64, 5, tcp), ETHERTYPE_VLAN), VLAN_ID_OFF,
       {0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}},
      {"Length1514", Ipv4(1514, 5, tcp), VLAN_ID_OFF, {0xEA, 0x05, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x60}},

      {"Vlan123", Ipv4(60, 5, tcp), 0x123, {0x3C, 0x00, 0x00, 0xC0, 0x01, 0x23, 0x01, 0x60}},
      {"Vlan123Ipv6", Ipv6(90, udp), 0x123, {0x5A, 0x00, 0x00, 0xC0, 0x01, 0x23, 0x6D, 0x90}},
      {"Vlan0", Ipv4(60, 5, tcp), 0, {0x3C, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x01, 0x60}},
      {"Vlan4095", WithType(Pattern(60, 4), 0x0806), 4095, {0x3C, 0x00, 0x00, 0xC0, 0x0F, 0xFF, 0x01, 0x00}},
      {"VlanAbove4096IsOff", Ipv4(60, 5, tcp), 0x10123, {0x3C, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x60}},

      // Frames too short for the bytes their flags depend on get none, and
      // the VLAN request still stands.
      {"Ipv4EndingBeforeProtocol", Ipv4(23, 5, tcp), VLAN_ID_OFF, {0x17, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}},
      {"Ipv4EndingAtProtocol", Ipv4(24, 5, tcp), VLAN_ID_OFF, {0x18, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x60}},
      {"Ipv4EndingBeforeVersion", Ipv4(14, 5, tcp), 7, {0x0E, 0x00, 0x00, 0xC0, 0x00, 0x07, 0x01, 0x00}},
      {"Ipv4OptionsEndingAtVersion", Ipv4(15, 6, tcp), VLAN_ID_OFF, {0x0F, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x20}},
      {"Ipv6EndingBeforeNextHeader", Ipv6(20, udp), VLAN_ID_OFF, {0x14, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}},
      {"Ipv6EndingAtNextHeader", Ipv6(21, udp), VLAN_ID_OFF, {0x15, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x6C, 0x90}},
      {"EndingInsideTheType", Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x08},
       VLAN_ID_OFF, {0x0D, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}},
      {"OneByte", Bytes{0x42}, VLAN_ID_OFF, {0x01, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00}},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the name on a failure instead of
// dumping the whole case.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class SendHeaderTable : public ::testing::TestWithParam<HeaderCase> {};

// One packet: header at 0, frame right behind it, nothing after it. The
// frame is last and the buffer exact, so a read past it would be caught.
TEST_P(SendHeaderTable, WritesTheHeaderInFrontOfTheFrame) {
  const HeaderCase& c = GetParam();
  const Bytes transfer = Build(Group().Add(c.frame), c.vlanId);
  // Fatal, since the reads below rely on at least 8 bytes being there.
  ASSERT_EQ(transfer.size(), 8 + c.frame.size());
  EXPECT_EQ(HeaderAt(transfer, 0), c.header);
  EXPECT_EQ(Bytes(transfer.begin() + 8, transfer.end()), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Headers, SendHeaderTable, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SendTransfer, SecondHeaderStartsOnAFourByteBoundary) {
  // The odd length 61 forces padding: 8 + 61 = 69 is rounded up to 72, where the second header
  // goes, and its frame starts at 80.
  const Bytes a = Ipv4(61, 5, IP_PROTOCOL_UDP), b = Ipv6(100, IP_PROTOCOL_TCP);
  const Bytes transfer = Build(Group().Add(a).Add(b), 0x123);
  ASSERT_EQ(transfer.size(), 180u);  // 8 + 61 + 3 + 8 + 100
  EXPECT_EQ(HeaderAt(transfer, 0), (Bytes{61, 0x00, 0x00, 0xC0, 0x01, 0x23, 0x01, 0xA0}));
  EXPECT_EQ(Bytes(transfer.begin() + 8, transfer.begin() + 69), a);
  EXPECT_EQ(Bytes(transfer.begin() + 69, transfer.begin() + 72), Bytes(3, 0x00));
  EXPECT_EQ(HeaderAt(transfer, 72), (Bytes{100, 0x00, 0x00, 0xC0, 0x01, 0x23, 0x6D, 0x50}));
  EXPECT_EQ(Bytes(transfer.begin() + 80, transfer.end()), b);
}

// Frames that cannot go take no room; their neighbours are laid out as if
// they were not there.
TEST(SendTransfer, UnsendableFramesTakeNoRoom) {
  // Just these two should remain. The first needs 3 bytes of padding, so any room wrongly given to
  // the entries between them would shift the total of 140.
  const Bytes first = Ipv4(61, 5, IP_PROTOCOL_TCP), last = Ipv4(60, 5, IP_PROTOCOL_TCP);
  // Declared before the group, which keeps pointers to it. The fragments around the null one make
  // 18 bytes in total, a fine length, so the null pointer alone has to rule the packet out.
  const uint8_t junk[4] = {1, 2, 3, 4};
  const Group group = Group()
                          .Add(Pattern(1515, 9))  // one byte too long
                          .Add(first)
                          .AddEmptyEntry()
                          .Add(Bytes{})                                          // length 0
                          .Add(Pattern(2000, 7), {800, 800})                     // too long in pieces
                          .AddFragments({{junk, 4}, {nullptr, 10}, {junk, 4}})  // unmapped bytes
                          .Add(last);
  const Bytes transfer = Build(group, VLAN_ID_OFF);
  const Parsed parsed = ParseTransfer(transfer);
  ASSERT_TRUE(parsed.wellFormed);
  EXPECT_EQ(parsed.frames, (std::vector<Bytes>{first, last}));
  EXPECT_EQ(transfer.size(), 8u + 61 + 3 + 8 + 60);
}

TEST(SendTransfer, FrameLengthBounds) {
  const Bytes l1514 = Pattern(1514, 1), l1515 = Pattern(1515, 2);
  const SEND_FRAGMENT f1514{l1514.data(), l1514.size()}, f1515{l1515.data(), l1515.size()};
  // The lengths are far beyond the memory behind the pointers, so the answer has to come from the
  // lengths without reading the bytes.
  const SEND_FRAGMENT huge[2] = {{l1514.data(), SIZE_MAX}, {l1514.data(), SIZE_MAX}};
  EXPECT_TRUE(IsSendableFrame(SEND_FRAME{&f1514, 1}));
  EXPECT_FALSE(IsSendableFrame(SEND_FRAME{&f1515, 1}));
  EXPECT_FALSE(IsSendableFrame(SEND_FRAME{huge, 2}));  // no wrap-around to a small sum
  // A fragment count of 3 with no list to go with it must be refused before the list is read.
  EXPECT_FALSE(IsSendableFrame(SEND_FRAME{nullptr, 3}));
  // 8 + 1514 = 1522, the largest transfer a single frame can give.
  EXPECT_EQ(Build(Group().Add(l1514), VLAN_ID_OFF).size(), 1522u);
  EXPECT_EQ(Build(Group().Add(l1515), VLAN_ID_OFF).size(), 0u);
}

// A packet's buffer chain goes out as one frame, whatever its cuts, and the
// flags look at the joined bytes.
TEST(SendTransfer, FragmentsAreJoined) {
  const Bytes frame = Ipv4(100, 5, IP_PROTOCOL_UDP);
  // The first cut parts the two type bytes, 12 and 13, with an empty fragment between them. The
  // next pieces hold bytes 13, 14 to 22, and then 23 alone, the protocol byte, so every value the
  // flags need sits in a different fragment.
  const Bytes transfer = Build(Group().Add(frame, {13, 0, 1, 9, 1}), VLAN_ID_OFF);
  ASSERT_EQ(transfer.size(), 108u);
  EXPECT_EQ(HeaderAt(transfer, 0), (Bytes{100, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xA0}));
  EXPECT_EQ(Bytes(transfer.begin() + 8, transfer.end()), frame);
}

// The flags come out the same wherever the first cut falls: before, at or
// past the last byte they depend on, or with empty fragments in front.
TEST(SendTransfer, FlagsDoNotDependOnTheCuts) {
  const Bytes tcp = Ipv4(60, 5, IP_PROTOCOL_TCP), udp6 = Ipv6(80, IP_PROTOCOL_UDP);
  const Bytes tcpHeader{60, 0x00, 0x00, 0xC0, 0x00, 0x05, 0x01, 0x60};
  const Bytes udp6Header{80, 0x00, 0x00, 0xC0, 0x00, 0x05, 0x6D, 0x90};
  // A cut at 23 puts the IPv4 protocol byte first in the second fragment, and 24 puts it last in
  // the first one; 20 and 21 do the same for the IPv6 next header. The thirteen single bytes end
  // between the two type bytes.
  const std::vector<std::vector<size_t>> cutsTable = {
      {}, {23}, {24}, {25}, {14}, {20}, {21}, {0, 0, 30}, {0, 5}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  };
  for (const std::vector<size_t>& cuts : cutsTable) {
    const Bytes transfer = Build(Group().Add(tcp, cuts).Add(udp6, cuts), 5);
    // No padding is due here, since 8 + 60 = 68 is already a multiple of 4, so the second header
    // starts at 68 and its frame at 76.
    ASSERT_EQ(transfer.size(), 8u + 60 + 8 + 80) << "first cut " << (cuts.empty() ? 0 : cuts[0]);
    EXPECT_EQ(HeaderAt(transfer, 0), tcpHeader) << "first cut " << (cuts.empty() ? 0 : cuts[0]);
    EXPECT_EQ(HeaderAt(transfer, 68), udp6Header) << "first cut " << (cuts.empty() ? 0 : cuts[0]);
    EXPECT_EQ(Bytes(transfer.begin() + 76, transfer.end()), udp6);
  }
}

// The function takes groups of any size, not only the driver's 16.
TEST(SendTransfer, GroupsLongerThanSixteenRoundTrip) {
  Group group;
  std::vector<Bytes> expected;
  for (size_t i = 0; i < 3 * SEND_MAX_PACKETS_PER_TRANSFER + 1; ++i) {
    // Every fifth frame is one byte too long and must vanish. The others grow by 7 bytes, so their
    // ends fall on each remainder modulo 4 and the padding varies.
    const Bytes frame = (i % 5 == 3) ? Pattern(1515, 1) : Ipv4(40 + i * 7, 5, IP_PROTOCOL_UDP);
    // The cut is at most 29 and the shortest frame has 40 bytes, so it stays inside the frame.
    group.Add(frame, i % 2 == 0 ? std::vector<size_t>{} : std::vector<size_t>{i % 30});
    if (frame.size() <= SEND_MAX_FRAME_LENGTH) expected.push_back(frame);
  }
  const Parsed parsed = ParseTransfer(Build(group, VLAN_ID_OFF));
  ASSERT_TRUE(parsed.wellFormed);
  EXPECT_EQ(parsed.frames, expected);
  // Even the shortest frame, 40 bytes, reaches past the protocol byte at 23, so each one must
  // carry the IPv4 UDP flags.
  for (const Bytes& header : parsed.headers) EXPECT_EQ(header[7], 0xA0);
}

TEST(SendTransfer, NothingSendableGivesAnEmptyTransfer) {
  const Group group = Group().Add(Pattern(1600, 1)).AddEmptyEntry().Add(Bytes{});
  const std::vector<SEND_FRAME> frames = group.Frames();
  EXPECT_EQ(ComputeSendTransferLength(frames.data(), frames.size()), 0u);
  size_t written = 99;
  // Called directly and not through Build, to show that a null buffer of length 0 is accepted when
  // there is nothing to write, and that the count is still set to 0.
  EXPECT_EQ(BuildSendTransfer(frames.data(), frames.size(), VLAN_ID_OFF, nullptr, 0, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 0u);
}

TEST(SendTransfer, TooSmallABufferIsRefusedUntouched) {
  const Group group = Group().Add(Ipv4(61, 5, IP_PROTOCOL_TCP)).Add(Ipv4(100, 5, IP_PROTOCOL_TCP));
  const std::vector<SEND_FRAME> frames = group.Frames();
  // One byte less than the 8 + 61 + 3 + 8 + 100 = 180 needed. The first frame would fit, so
  // finding the junk intact proves that the total is checked before anything is written.
  Bytes buffer(179, 0xCC);
  size_t written = 99;
  EXPECT_EQ(BuildSendTransfer(frames.data(), frames.size(), VLAN_ID_OFF, buffer.data(), buffer.size(), &written),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(buffer, Bytes(179, 0xCC));
}

// Random groups, random lengths around the bounds, random cuts: the test's
// own parser finds exactly the sendable frames, in order, and the length
// matches the computed one.
TEST(SendTransfer, RandomGroupsRoundTrip) {
  // A fixed seed, and mt19937 gives the same sequence everywhere, so a failing round can be run
  // again.
  std::mt19937 rng(1514);
  for (int round = 0; round < 500; ++round) {
    Group group;
    std::vector<Bytes> expected;
    const size_t count = 1 + rng() % SEND_MAX_PACKETS_PER_TRANSFER;
    for (size_t i = 0; i < count; ++i) {
      // About one frame in four has 1500 to 1529 bytes, on both sides of the 1514 limit; the rest
      // have 0 to 199, which includes the empty frame.
      const size_t length = (rng() % 4 == 0) ? 1500 + rng() % 30 : rng() % 200;
      const Bytes frame = Pattern(length, static_cast<uint8_t>(rng()));
      std::vector<size_t> cuts;
      size_t left = length;
      while (left > 0 && rng() % 3 != 0) {
        // The cut may be 0, an empty fragment, or all that is left, which makes the last piece
        // empty. Taking it from what is left keeps the sum within the frame, as Add requires.
        const size_t cut = rng() % (left + 1);
        cuts.push_back(cut);
        left -= cut;
      }
      group.Add(frame, cuts);
      if (length >= 1 && length <= SEND_MAX_FRAME_LENGTH) expected.push_back(frame);
    }
    const Bytes transfer = Build(group, static_cast<uint32_t>(rng() % 4097));
    const Parsed parsed = ParseTransfer(transfer);
    ASSERT_TRUE(parsed.wellFormed) << "round " << round;
    ASSERT_EQ(parsed.frames, expected) << "round " << round;
    // The type bytes come from the random pattern and the VLAN ID is random too, so just the two
    // bytes that are the same in every header are checked.
    for (const Bytes& header : parsed.headers) {
      ASSERT_EQ(header[2], 0x00);
      ASSERT_EQ(header[3], 0xC0);
    }
  }
}

TEST(SendGrouping, SixteenPacketsPerTransferFromTheFront) {
  const struct {
    size_t packets;
    std::vector<size_t> groups;
  } cases[] = {
      {1, {1}}, {5, {5}}, {16, {16}}, {17, {16, 1}}, {20, {16, 4}}, {32, {16, 16}}, {33, {16, 16, 1}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> groups;
    // Takes groups off the front until nothing is left: 33 gives 16, then 17 gives 16, then 1
    // gives 1.
    for (size_t remaining = c.packets; remaining > 0;) {
      const size_t size = NextSendGroupSize(remaining);
      // Fatal, because a size of 0 would leave the remaining count unchanged and the loop would
      // never end.
      ASSERT_GT(size, 0u);
      groups.push_back(size);
      remaining -= size;
    }
    EXPECT_EQ(groups, c.groups) << c.packets << " packets";
  }
  EXPECT_EQ(NextSendGroupSize(0), 0u);
}

}  // namespace
}  // namespace kd5510
