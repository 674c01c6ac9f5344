// The task offload set: the walk over the caller's task records, the
// checksum requests tested against the capabilities in their order, and
// records that lie outside the buffer. Random buffers run under the
// address sanitizer with exactly sized allocations, so any read outside
// the caller's bytes is caught.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "driver/datapath/oid_list.h"
#include "driver/datapath/oid_set_answers.h"
#include "driver/datapath/task_offload.h"
#include "tests/oid/oid_bytes.h"

namespace {

using oid_test::Bytes;
using oid_test::Le32;
using oid_test::operator+;

// Seven words, 28 bytes, with the first task offset at byte 12 and the encapsulation at byte 16.
// The offset counts from the start of the buffer, so 28 places a record right behind the header.
Bytes Header(ULONG offsetFirstTask, ULONG encapsulation = 2) {
  return Le32(1) + Le32(28) + Le32(0) + Le32(offsetFirstTask) + Le32(encapsulation) + Le32(0) +
         Le32(14);
}

// A task record with its checksum task buffer: 20 + 16 bytes.
Bytes Record(NDIS_TASK_TCP_IP_CHECKSUM requested, ULONG offsetNextTask = 0, ULONG task = 0,
             ULONG version = 1) {
  // The task is at byte 8, the next-task offset at 12, the task buffer length at 16 and the four
  // checksum words from 20. The next offset counts from this record's own start, so 36 means
  // directly behind it and 0 ends the chain.
  return Le32(version) + Le32(24) + Le32(task) + Le32(offsetNextTask) + Le32(16) +
         Le32(requested.V4Transmit) + Le32(requested.V4Receive) + Le32(requested.V6Transmit) +
         Le32(requested.V6Receive);
}

Bytes Cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// The bits are 0x04 for TCP, 0x08 for UDP and 0x10 for the IP header, which IPv6 lacks. That gives
// 3 + 3 + 2 + 2 = 10 offloads, the ten bits of 0x3FF.
constexpr NDIS_TASK_TCP_IP_CHECKSUM kAll = {0x1C, 0x1C, 0x0C, 0x0C};
constexpr NDIS_TASK_TCP_IP_CHECKSUM kNone = {0, 0, 0, 0};
// Starts with every bit set, so the smaller masks expected below prove that the set clears the old
// mask first, even when it then fails.
constexpr ULONG kMaskBefore = 0x3FF;

// The count and the mask are expected for failures too, because a walk that stops halfway keeps
// what it has gathered.
struct WalkCase {
  const char* name;
  Bytes buffer;
  NDIS_TASK_TCP_IP_CHECKSUM capabilities;
  NDIS_STATUS status;
  ULONG read;
  ULONG mask;
};

TEST(TaskOffloadSet, Walk) {
  // The count grows by 28 for the header, 20 for a record and 16 for its task buffer: a refused
  // request stops at 48 and a finished one gives 64. With 56 bytes only 8 remain after 48, so the
  // 16-byte task buffer is passed over. With the record at 64 in 88 bytes, 40 remain by the count,
  // yet the task buffer would end at 100, so the place is tested as well. A bad second record
  // gives 28 + 36 + 20 = 84, even when the buffer has just 64 bytes.
  const WalkCase cases[] = {
      {"shorter than the header", Bytes(27, 0), kAll, NDIS_STATUS_INVALID_LENGTH, 0, 0},
      {"no room for the first record", Cut(Header(28) + Record(kAll), 51), kAll,
       NDIS_STATUS_INVALID_LENGTH, 28, 0},
      {"every offload, all offered", Header(28) + Record(kAll), kAll, NDIS_STATUS_SUCCESS, 64,
       0x3FF},
      {"IPv4 TCP transmit while absent", Header(28) + Record({0x04, 0, 0, 0}),
       {0x18, 0x1C, 0x0C, 0x0C}, NDIS_STATUS_NOT_SUPPORTED, 48, 0},
      {"bits gained before a missing one stay", Header(28) + Record({0x14, 0x10, 0, 0}),
       {0x14, 0x0C, 0, 0}, NDIS_STATUS_NOT_SUPPORTED, 48, 0x011},
      {"requests tested in order: IPv4 UDP before IPv6", Header(28) + Record({0x08, 0x08, 0x04, 0}),
       {0x08, 0x08, 0, 0}, NDIS_STATUS_NOT_SUPPORTED, 48, 0x00C},
      {"IPv6 words", Header(28) + Record({0, 0, 0x0C, 0x0C}), kAll, NDIS_STATUS_SUCCESS, 64,
       0x3C0},
      {"option bits and IP bits of IPv6 are ignored", Header(28) + Record({0x04 | 0x03, 0, 0x10, 0x13}),
       {0x04, 0, 0, 0}, NDIS_STATUS_SUCCESS, 64, 0x001},
      {"nothing requested", Header(28) + Record(kNone), kNone, NDIS_STATUS_SUCCESS, 64, 0},
      {"another task", Header(28) + Record(kAll, 0, 1), kAll, NDIS_STATUS_NOT_SUPPORTED, 48, 0},
      {"another version", Header(28) + Record(kAll, 0, 0, 2), kAll, NDIS_STATUS_NOT_SUPPORTED, 48,
       0},
      {"task buffer short by the count: passed over", Cut(Header(28) + Record(kAll), 56), kAll,
       NDIS_STATUS_SUCCESS, 56, 0},
      {"two records", Header(28) + Record({0x04, 0, 0, 0}, 36) + Record({0, 0, 0, 0x08}), kAll,
       NDIS_STATUS_SUCCESS, 100, 0x201},
      {"records further apart", Header(28) + Record({0x04, 0, 0, 0}, 40) + Bytes(4, 0xEE) +
                                    Record({0, 0x04, 0, 0}),
       kAll, NDIS_STATUS_SUCCESS, 104, 0x003},
      {"first record at 40", Header(40) + Bytes(12, 0) + Record({0x10, 0, 0, 0}), kAll,
       NDIS_STATUS_SUCCESS, 76, 0x010},
      {"second record partly outside", Cut(Header(28) + Record({0x04, 0, 0, 0}, 36) + Record(kAll), 80),
       kAll, NDIS_STATUS_INVALID_LENGTH, 84, 0x001},
      {"next record far outside", Header(28) + Record({0x04, 0, 0, 0}, 0xFFFFFF00), kAll,
       NDIS_STATUS_INVALID_LENGTH, 84, 0x001},
      {"first record offset that would wrap", Header(0xFFFFFFF0) + Record(kAll), kAll,
       NDIS_STATUS_INVALID_LENGTH, 28, 0},
      {"task buffer outside though the count says it fits", Header(64) + Bytes(36, 0) +
                                                                Cut(Record(kAll), 24),
       kAll, NDIS_STATUS_INVALID_LENGTH, 48, 0},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so the sanitizer sees a read past the caller's bytes.
    const size_t length = c.buffer.size();
    std::unique_ptr<UCHAR[]> buffer(new UCHAR[length == 0 ? 1 : length]);
    std::copy(c.buffer.begin(), c.buffer.end(), buffer.get());
    // The filter and lookahead get values of their own, so that an offload set spilling into them
    // shows.
    kd5510::OID_SET_STATE state = {0x0B, 256, kMaskBefore};
    ULONG read = 0xDEAD, needed = 0xBEEF;
    EXPECT_EQ(kd5510::AnswerSet(OID_TCP_TASK_OFFLOAD, &state, c.capabilities, buffer.get(),
                                static_cast<ULONG>(length), &read, &needed),
              c.status);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(state.OffloadMask, c.mask);
    EXPECT_EQ(state.PacketFilter, 0x0Bu);
    EXPECT_EQ(state.LookaheadSize, 256u);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), c.buffer) << "the buffer is only read";
  }
}

// This refusal writes to the caller's buffer: the first task offset at byte 12 goes from 28 to 0
// and everything else stays. The mask is cleared as in the other refusals, and only the header
// counts as read.
TEST(TaskOffloadSet, WrongEncapsulationZeroesTheFirstTaskOffset) {
  Bytes buffer = Header(28, 1) + Record(kAll);
  ULONG mask = kMaskBefore, read = 0, needed = 0;
  EXPECT_EQ(kd5510::SetTaskOffload(buffer.data(), static_cast<ULONG>(buffer.size()), kAll, &mask,
                                   &read, &needed),
            NDIS_STATUS_FAILURE);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(read, 28u);
  EXPECT_EQ(buffer, Header(0, 1) + Record(kAll));
}

// The mask bits that the capabilities can ever grant.
ULONG GrantableMask(const NDIS_TASK_TCP_IP_CHECKSUM& c) {
  // Works from the capabilities alone, without the request, and so gives an upper bound for any
  // buffer. Transmit and receive alternate from bit 0 up: {0x14, 0x0C, 0, 0} gives 0x001 and 0x010
  // for transmit, 0x002 and 0x008 for receive, together 0x01B.
  ULONG mask = 0;
  if (c.V4Transmit & 0x04) mask |= 0x001;
  if (c.V4Receive & 0x04) mask |= 0x002;
  if (c.V4Transmit & 0x08) mask |= 0x004;
  if (c.V4Receive & 0x08) mask |= 0x008;
  if (c.V4Transmit & 0x10) mask |= 0x010;
  if (c.V4Receive & 0x10) mask |= 0x020;
  if (c.V6Transmit & 0x04) mask |= 0x040;
  if (c.V6Receive & 0x04) mask |= 0x080;
  if (c.V6Transmit & 0x08) mask |= 0x100;
  if (c.V6Receive & 0x08) mask |= 0x200;
  return mask;
}

// Random buffers that mostly look like offload requests: an IEEE 802.3
// header, records of task 0 and version 1 at offsets near the buffer's end,
// next-task offsets small, large and zero.
TEST(TaskOffloadSet, RandomBuffersStayInside) {
  // A fixed seed repeats the same buffers on each run, so a reported round number can be
  // reproduced.
  std::mt19937 random(5510);
  // Returns 0 to below - 1; `below` must not be 0.
  auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
  for (int round = 0; round < 20000; ++round) {
    const size_t length = pick(160);
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    auto put = [&](size_t offset, uint32_t v) {
      // Drops a word that would not fit whole, so the callers can aim past the end without
      // checking.
      if (offset + 4 <= length) oid_test::PutLe32(&bytes, offset, v);
    };
    // Three rounds in four get the accepted encapsulation; the rest keep random bytes there.
    if (pick(4) != 0) put(16, 2);
    // Mostly 20 to 99, which may overlap the 28-byte header or lie past a short buffer. One round
    // in eight takes any 32-bit value, to try offsets that wrap.
    const uint32_t first = pick(8) == 0 ? static_cast<uint32_t>(random()) : 20 + pick(80);
    put(12, first);
    // Plants likely records in steps of 4 to 51 bytes, independent of the next offsets written, so
    // a chain can land on a planted record, between two or outside. A first offset beyond the
    // buffer plants none.
    for (size_t at = first; at < length; at += 4 + pick(48)) {
      if (pick(5) != 0) put(at + 8, 0);
      if (pick(5) != 0) put(at, 1);
      // Zero ends the chain in one case of six. Otherwise one in six is any 32-bit value and the
      // rest are 1 to 60, often unaligned and overlapping the current record.
      const uint32_t next = pick(6) == 0 ? 0 : pick(6) == 0 ? static_cast<uint32_t>(random())
                                                            : 1 + pick(60);
      put(at + 12, next);
    }
    const NDIS_TASK_TCP_IP_CHECKSUM capabilities = {
        static_cast<ULONG>(random()), static_cast<ULONG>(random()), static_cast<ULONG>(random()),
        static_cast<ULONG>(random())};

    // A length of 0 still allocates one byte, while the call is told 0.
    std::unique_ptr<UCHAR[]> buffer(new UCHAR[length == 0 ? 1 : length]);
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    // All 32 bits start set, so leftovers outside the ten offload bits would fail the mask check
    // too.
    ULONG mask = 0xFFFFFFFF, read = 0, needed = 0;
    NDIS_STATUS status = kd5510::SetTaskOffload(buffer.get(), static_cast<ULONG>(length),
                                                capabilities, &mask, &read, &needed);
    ASSERT_TRUE(status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_INVALID_LENGTH ||
                status == NDIS_STATUS_NOT_SUPPORTED || status == NDIS_STATUS_FAILURE)
        << std::hex << status;
    EXPECT_EQ(mask & ~GrantableMask(capabilities), 0u) << "round " << round;
    if (status == NDIS_STATUS_SUCCESS) {
      // Success means the count came to the whole buffer, whatever gaps or overlaps the records
      // had.
      EXPECT_EQ(read, length);
    }
    // A wrong encapsulation ends in this status after zeroing the first task offset, so the bytes
    // may differ there and are not compared.
    if (status != NDIS_STATUS_FAILURE) {
      EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), bytes) << "round " << round;
    }

    // The query over the same bytes writes at most its 64 bytes, inside.
    ULONG written = 0;
    // Runs after the comparison because it writes into the same buffer, and would spoil the check
    // that the set only read it.
    kd5510::QueryTaskOffload(buffer.get(), static_cast<ULONG>(length), capabilities, &written,
                             &needed);
    EXPECT_LE(written, length);
  }
}

}  // namespace
