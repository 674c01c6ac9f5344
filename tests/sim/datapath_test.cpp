/*
 * Sends frames through a simulated chip and checks byte by byte what arrives at a cabled peer or a
 * scripted link partner. The builders make frames with wrong checksums, SendTransfer wraps them in
 * send headers, and Records splits what a bulk-in read returned back into frames. Expected
 * checksums and check sequences come from separate reference code here, not from the chip's own
 * routines. Both ends of the cable must be brought up before traffic flows. The closing test
 * queues ready-made transfers instead and checks that they reach the host unaltered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/receive_record.h"
#include "tests/sim/chip_test_access.h"

namespace sim_test {
namespace {

constexpr uint8_t kMacA[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr uint8_t kMacB[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};

// --- Independent reference computations -------------------------------------

uint32_t ReferenceCrc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is mixed in for just those shifts, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Internet checksum over the concatenation of the given pieces.
uint16_t ReferenceChecksum(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> all;
  // The pieces are joined before summing because padding each odd piece on its own would shift the
  // word alignment of what follows and give another sum.
  for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
  // The last data byte of an odd total becomes the high half of the final word: a closing 0x21 is
  // summed as 0x2100.
  if (all.size() % 2) all.push_back(0);
  uint64_t sum = 0;
  for (size_t i = 0; i < all.size(); i += 2) sum += (all[i] << 8) | all[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t Be16(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint16_t>((f[at] << 8) | f[at + 1]); }

// --- Frames as a protocol stack hands them to the driver ---------------------

std::vector<uint8_t> EthernetHeader(uint16_t type) {
  std::vector<uint8_t> f(14);
  std::copy(kMacB, kMacB + 6, f.begin());
  std::copy(kMacA, kMacA + 6, f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  return f;
}

// A transport segment with a wrong checksum in it, as the stack leaves it
// when the hardware is to fill it in.
std::vector<uint8_t> Segment(uint8_t proto) {
  // Thirteen bytes make the TCP segment 33 and the UDP one 21 bytes long, so both checksums have
  // to deal with an unpaired last byte.
  const std::string payload = "checksum me!!";  // odd length
  std::vector<uint8_t> s;
  if (proto == 6) {
    s = {0x30, 0x39, 0x00, 0x50, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0xFF, 0xFF, 0xDE, 0xAD, 0, 0};
  } else {
    const uint16_t length = static_cast<uint16_t>(8 + payload.size());
    s = {0x30, 0x39, 0x00, 0x35, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0xDE, 0xAD};
  }
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

std::vector<uint8_t> Ipv4Frame(uint8_t proto) {
  std::vector<uint8_t> f = EthernetHeader(0x0800);
  const std::vector<uint8_t> seg = Segment(proto);
  // Covers the 20-byte IP header and the segment but not the Ethernet header: 53 for TCP, 41 for
  // UDP. The IPv6 length further down leaves its own header out: 33 and 21.
  const uint16_t total = static_cast<uint16_t>(20 + seg.size());
  f.insert(f.end(), {0x45, 0x00, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0x12, 0x34, 0x40,
                     0x00, 64, proto, 0xBE, 0xEF, 192, 168, 1, 10, 192, 168, 1, 20});
  f.insert(f.end(), seg.begin(), seg.end());
  return f;
}

std::vector<uint8_t> Ipv6Frame(uint8_t proto) {
  std::vector<uint8_t> f = EthernetHeader(0x86DD);
  const std::vector<uint8_t> seg = Segment(proto);
  f.insert(f.end(), {0x60, 0, 0, 0, static_cast<uint8_t>(seg.size() >> 8), static_cast<uint8_t>(seg.size()), proto,
                     64});
  for (int i = 0; i < 16; ++i) f.push_back(i == 0 ? 0xFE : i == 1 ? 0x80 : i == 15 ? 1 : 0);
  for (int i = 0; i < 16; ++i) f.push_back(i == 0 ? 0xFE : i == 1 ? 0x80 : i == 15 ? 2 : 0);
  f.insert(f.end(), seg.begin(), seg.end());
  return f;
}

// The checksums a correct sender puts into `frame` (untagged, no FCS).
std::vector<uint8_t> WithReferenceChecksums(std::vector<uint8_t> f) {
  const bool v4 = Be16(f, 12) == 0x0800;
  // 14 bytes of Ethernet header plus 20 of IPv4 or 40 of IPv6. This holds because the builders add
  // no IP options or extension headers.
  const size_t l4 = v4 ? 34 : 54;
  const uint8_t proto = v4 ? f[23] : f[20];
  const size_t field = l4 + (proto == 6 ? 16 : 6);
  std::vector<uint8_t> pseudo;
  const uint16_t l4_length = static_cast<uint16_t>(f.size() - l4);
  if (v4) {
    // The field must be zero while its own header is summed, or the builder's wrong value would
    // enter the result. The transport field is cleared below for the same reason.
    f[24] = f[25] = 0;
    const uint16_t ip = ReferenceChecksum({{f.begin() + 14, f.begin() + 34}});
    f[24] = static_cast<uint8_t>(ip >> 8);
    f[25] = static_cast<uint8_t>(ip);
    pseudo.assign(f.begin() + 26, f.begin() + 34);
    pseudo.insert(pseudo.end(), {0, proto, static_cast<uint8_t>(l4_length >> 8), static_cast<uint8_t>(l4_length)});
  } else {
    pseudo.assign(f.begin() + 22, f.begin() + 54);
    pseudo.insert(pseudo.end(), {0, 0, static_cast<uint8_t>(l4_length >> 8), static_cast<uint8_t>(l4_length), 0, 0, 0,
                                 proto});
  }
  f[field] = f[field + 1] = 0;
  uint16_t sum = ReferenceChecksum({pseudo, {f.begin() + l4, f.end()}});
  // In UDP a zero field means that no checksum was computed, so a computed zero is sent as 0xFFFF,
  // its equal in ones' complement. TCP has no such rule.
  if (proto == 17 && sum == 0) sum = 0xFFFF;
  f[field] = static_cast<uint8_t>(sum >> 8);
  f[field + 1] = static_cast<uint8_t>(sum);
  return f;
}

// --- Send transfers as the driver builds them --------------------------------

struct Outgoing {
  std::vector<uint8_t> frame;
  // These two go into bytes 6 and 7 of the send header. For byte7 the tests pass 0x60 for TCP and
  // 0xA0 for UDP over IPv4, 0x50 and 0x90 over IPv6, and 0 for ARP, which has no checksum to fill
  // in.
  uint8_t byte6;
  uint8_t byte7;
  int vlan = -1;  // -1: no tag insertion
};

// Joins the frames into one bulk-out transfer. Padding goes in front of a header that would be
// misaligned, so nothing trails the last frame.
std::vector<uint8_t> SendTransfer(const std::vector<Outgoing>& frames) {
  std::vector<uint8_t> t;
  for (const Outgoing& o : frames) {
    while (t.size() % 4) t.push_back(0xEE);  // padding carries no defined value
    const uint16_t n = static_cast<uint16_t>(o.frame.size());
    uint8_t header[8] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x00, 0xC0, 0, 0, o.byte6, o.byte7};
    if (o.vlan >= 0) {
      // The tag is stored high byte first, unlike the little-endian length: VLAN 0x123 gives 01
      // 23. Bit 0 of byte 6 asks for the insertion, which is why VLAN 0 can still be requested.
      header[4] = static_cast<uint8_t>((o.vlan >> 8) & 0x0F);
      header[5] = static_cast<uint8_t>(o.vlan);
      header[6] |= 0x01;
    }
    t.insert(t.end(), header, header + 8);
    t.insert(t.end(), o.frame.begin(), o.frame.end());
  }
  return t;
}

struct Record {
  uint16_t length_word;
  size_t offset;
  std::vector<uint8_t> frame;  // with its FCS
};

// Walks a read buffer of records, each a 24-byte header with the length in its first two bytes,
// then the frame. It stops silently at a zero length or at a record reaching past `used`, so
// callers must check how many records came back.
std::vector<Record> Records(const std::vector<uint8_t>& buffer, uint32_t used) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos + 24 <= used) {
    const uint16_t word = static_cast<uint16_t>(buffer[pos] | (buffer[pos + 1] << 8));
    const size_t length = word & 0x7FF;
    if (length == 0 || pos + 24 + length > used) break;
    out.push_back({word, pos, {buffer.begin() + pos + 24, buffer.begin() + pos + 24 + length}});
    // Records start on 8-byte boundaries: a 71-byte frame at 0 ends at 95, so the next record
    // starts at 96.
    pos = (pos + 24 + length + 7) & ~size_t{7};
  }
  return out;
}

// The check sequence is the last four bytes, lowest byte first, and covers everything before them.
// `wire` must hold at least four bytes, since size() - 4 is unsigned and would wrap.
bool FcsCorrect(const std::vector<uint8_t>& wire) {
  const uint32_t crc = ReferenceCrc32(wire.data(), wire.size() - 4);
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(wire[wire.size() - 4 + i]) << (8 * i);
  return crc == stored;
}

// Two running chips on one cable; tests send from a_ and read from b_. Members are destroyed in
// reverse order, so the fixture's cable handle is released before either chip.
class DatapathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BringUp(a_, kMacA);
    BringUp(b_, kMacB);
    cable_ = kd5510::sim::ConnectChips(a_, b_);
  }

  UsbResult Send(const std::vector<uint8_t>& transfer) {
    return a_.BulkOut(0x02, transfer.data(), static_cast<uint32_t>(transfer.size()));
  }

  Kd5510Chip a_;
  Kd5510Chip b_;
  std::shared_ptr<kd5510::sim::Cable> cable_;
};

TEST_F(DatapathTest, FramesCrossTheCableWithChecksumsFilledInAndAnFcs) {
  const std::vector<Outgoing> out = {
      {Ipv4Frame(6), 0x00, 0x60},
      {Ipv4Frame(17), 0x00, 0xA0},
      {Ipv6Frame(6), 0x6C, 0x50},
      {Ipv6Frame(17), 0x6C, 0x90},
  };
  const std::vector<uint8_t> transfer = SendTransfer(out);
  ASSERT_EQ(Send(transfer).status, UsbStatus::Done);

  PendingRead read(16384);
  read.Submit(b_);
  const UsbResult r = read.Wait();
  ASSERT_EQ(r.status, UsbStatus::Done);
  // With their check sequences the frames are 71, 64, 91 and 79 bytes long, so the records start
  // at 0, 96, 184 and 304 and the read ends at 304 + 24 + 79 = 407.
  const std::vector<Record> records = Records(read.buffer, r.length);
  ASSERT_EQ(records.size(), out.size());
  EXPECT_EQ(records[0].offset, 0u);
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const std::vector<uint8_t>& wire = records[i].frame;
    EXPECT_EQ(records[i].length_word & 0xF800, 0);
    // Padding to 60 comes before the check sequence is added: the 55-byte IPv4 UDP frame arrives
    // as 64 bytes, the 67-byte TCP one as 71.
    ASSERT_EQ(wire.size(), std::max<size_t>(out[i].frame.size(), 60) + 4);
    EXPECT_TRUE(FcsCorrect(wire));
    const std::vector<uint8_t> expected = WithReferenceChecksums(out[i].frame);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + expected.size()), expected);
    EXPECT_TRUE(std::all_of(wire.begin() + expected.size(), wire.end() - 4, [](uint8_t b) { return b == 0; }))
        << "padding to 60 bytes is zero";
  }
  // The record after one of length L starts 24 + L rounded up to 8 later.
  EXPECT_EQ(records[1].offset, (24 + records[0].frame.size() + 7) & ~size_t{7});
  EXPECT_EQ(r.length, records.back().offset + 24 + records.back().frame.size()) << "the last record ends the read";
}

TEST_F(DatapathTest, AVlanTagIsInsertedBehindTheAddressesWhenAsked) {
  const std::vector<uint8_t> udp = Ipv4Frame(17);
  const std::vector<uint8_t> arp = [] {
    std::vector<uint8_t> f = EthernetHeader(0x0806);
    f.resize(42, 0x11);  // short: the chip pads it
    return f;
  }();
  ASSERT_EQ(Send(SendTransfer({{udp, 0x00, 0xA0, 0x123}, {arp, 0x00, 0x00, 0}})).status, UsbStatus::Done);

  PendingRead read(16384);
  read.Submit(b_);
  const UsbResult r = read.Wait();
  ASSERT_EQ(r.status, UsbStatus::Done);
  const std::vector<Record> records = Records(read.buffer, r.length);
  ASSERT_EQ(records.size(), 2u);

  const std::vector<uint8_t> expected = WithReferenceChecksums(udp);
  const std::vector<uint8_t>& tagged = records[0].frame;
  // 55 bytes plus the 4-byte tag make 59, so a single pad byte follows, at index 59 of 64. The
  // check on size() - 5 below looks at it.
  ASSERT_EQ(tagged.size(), std::max<size_t>(expected.size() + 4, 60) + 4);
  EXPECT_TRUE(FcsCorrect(tagged));
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 12, tagged.begin()));
  EXPECT_EQ(std::vector<uint8_t>(tagged.begin() + 12, tagged.begin() + 16), (std::vector<uint8_t>{0x81, 0x00, 0x01, 0x23}));
  EXPECT_TRUE(std::equal(expected.begin() + 12, expected.end(), tagged.begin() + 16));
  EXPECT_EQ(tagged[tagged.size() - 5], 0) << "padded behind the tagged frame";

  const std::vector<uint8_t>& priority_tagged = records[1].frame;
  ASSERT_EQ(priority_tagged.size(), 64u);  // 42 + tag, padded to 60, + FCS
  EXPECT_TRUE(FcsCorrect(priority_tagged));
  EXPECT_EQ(std::vector<uint8_t>(priority_tagged.begin() + 12, priority_tagged.begin() + 16),
            (std::vector<uint8_t>{0x81, 0x00, 0x00, 0x00}));
}

TEST_F(DatapathTest, OnlyARunningMacReceivesAndOnlyWhatIsAddressedToIt) {
  std::vector<uint8_t> stranger = Ipv4Frame(17);
  stranger[5] = 0x0C;  // another station
  ASSERT_EQ(Send(SendTransfer({{stranger, 0x00, 0xA0}})).status, UsbStatus::Done);
  // Read without waiting, so b_ must have handled the frame by the time BulkOut returns.
  EXPECT_EQ(b_.Stats().framesFiltered, 1u);

  // b_ is halted while a_ still runs, so this frame is lost at the receiver. Halting a_ afterwards
  // moves the loss to the sender. BulkOut reports Done in both cases; the counters tell them
  // apart.
  WriteReg(b_, kd5510::REG_MAC_CONTROL, kd5510::MAC_CONTROL_HALT);
  ASSERT_EQ(Send(SendTransfer({{Ipv4Frame(17), 0x00, 0xA0}})).status, UsbStatus::Done);
  EXPECT_EQ(b_.Stats().framesDropped, 1u);
  WriteReg(a_, kd5510::REG_MAC_CONTROL, kd5510::MAC_CONTROL_HALT);
  ASSERT_EQ(Send(SendTransfer({{Ipv4Frame(17), 0x00, 0xA0}})).status, UsbStatus::Done);
  EXPECT_EQ(a_.Stats().framesNotSent, 1u);
  EXPECT_EQ(b_.Stats().framesReceived, 0u);

  PendingRead read(16384);
  read.Submit(b_);
  // The cancelled read still completes, with status Cancelled. Wait collects that result and
  // clears `chip`, so the destructor does not cancel a second time.
  EXPECT_TRUE(b_.CancelIn(read.id)) << "nothing arrived, so the read was still pending";
  EXPECT_EQ(read.Wait().status, UsbStatus::Cancelled);
}

TEST_F(DatapathTest, MalformedSendHeadersEndTheTransfer) {
  std::vector<uint8_t> transfer = SendTransfer({{Ipv4Frame(6), 0x00, 0x60}, {Ipv4Frame(17), 0x00, 0xA0}});
  transfer[76 + 3] = 0x00;  // the second header's byte 3: 8 + 67 frame bytes + 1 pad
  // A bad header does not fail the transfer: the first frame still goes out, and the fault shows
  // in malformedTransfers.
  ASSERT_EQ(Send(transfer).status, UsbStatus::Done);
  EXPECT_EQ(a_.Stats().framesSent, 1u);
  EXPECT_EQ(a_.Stats().malformedTransfers, 1u);
}

TEST(LinkPartnerTest, AScriptedPartnerCollectsWhatTheChipSendsAndInjectsFrames) {
  Kd5510Chip chip;
  BringUp(chip, kMacA);
  auto partner = kd5510::sim::ConnectPartner(chip, {.record = true});
  std::vector<uint8_t> arp = EthernetHeader(0x0806);
  arp.resize(42, 0x22);
  ASSERT_EQ(chip.BulkOut(0x02, SendTransfer({{arp, 0, 0}}).data(), 8 + 42).status, UsbStatus::Done);
  ASSERT_TRUE(partner->WaitReceived(1, std::chrono::seconds(10)));
  const auto sent = partner->TakeReceived();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 64u);
  EXPECT_TRUE(FcsCorrect(sent[0]));

  std::vector<uint8_t> reply(sent[0].begin() + 6, sent[0].begin() + 12);  // back to the sender
  reply.insert(reply.end(), {0x02, 0, 0, 0, 0, 0x77, 0x08, 0x06});
  reply.resize(50, 0x33);
  // Send takes a frame without a check sequence: these 50 bytes reach the host as 64, padded and
  // with a correct one. SendRaw is given bytes that already end in one.
  ASSERT_TRUE(partner->Send(reply));
  std::vector<uint8_t> broken = sent[0];
  broken[20] ^= 0x01;  // check sequence no longer matches
  // The copy is still addressed to kMacB. With kMacA as its destination, a foreign address is
  // ruled out as the reason for rejecting it.
  std::copy(kMacA, kMacA + 6, broken.begin());
  ASSERT_TRUE(partner->SendRaw(broken));
  EXPECT_EQ(chip.Stats().framesBad, 1u);

  PendingRead read(16384);
  read.Submit(chip);
  const UsbResult r = read.Wait();
  ASSERT_EQ(r.status, UsbStatus::Done);
  const std::vector<Record> records = Records(read.buffer, r.length);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].frame.size(), 64u);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), records[0].frame.begin()));
  EXPECT_TRUE(FcsCorrect(records[0].frame));
}

TEST(ReceiveRecordTest, RawTransfersAndHostileRecordsReachTheHostAsBuilt) {
  Kd5510Chip chip;
  BringUp(chip, kMacB);
  std::vector<uint8_t> frame(60, 0x5A);
  frame.insert(frame.end(), {1, 2, 3, 4});
  struct Case {
    kd5510::sim::HostileRecord kind;
    uint16_t length_word;
    size_t size;
  };
  // Sizes are header plus data, rounded up to 8: 24 + 1523 = 1547 gives 1552, and 24 + 3 = 27
  // gives 32. CutShort announces 64 bytes but carries 32, so it ends inside its frame.
  const Case cases[] = {{kd5510::sim::HostileRecord::ErrorFlag, 0x8000 | 64, 88},
                        {kd5510::sim::HostileRecord::Oversize, 1523, 1552},
                        {kd5510::sim::HostileRecord::TooShort, 3, 32},
                        {kd5510::sim::HostileRecord::CutShort, 64, 24 + 32}};
  for (const Case& c : cases) {
    std::vector<uint8_t> transfer = kd5510::sim::MakeReceiveRecord(frame, true);
    const std::vector<uint8_t> hostile = kd5510::sim::MakeHostileRecord(c.kind, frame);
    EXPECT_EQ(hostile.size(), c.size);
    EXPECT_EQ(hostile[0] | (hostile[1] << 8), c.length_word);
    transfer.insert(transfer.end(), hostile.begin(), hostile.end());
    // No cable is needed, as the bytes go straight to the bulk-in side. Each round reads its
    // transfer before the next is queued, so a read matches one case.
    chip.QueueRawInTransfer(transfer);
    PendingRead read(16384);
    read.Submit(chip);
    const UsbResult r = read.Wait();
    ASSERT_EQ(r.status, UsbStatus::Done);
    EXPECT_EQ(std::vector<uint8_t>(read.buffer.begin(), read.buffer.begin() + r.length), transfer);
  }
}

}  // namespace
}  // namespace sim_test
