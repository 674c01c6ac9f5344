// Every listed OID queried with buffers of 0, 3 and 4 bytes, its exact
// answer size and one byte less: status, bytes written, bytes needed and
// the answer, against answers written out here byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "driver/datapath/oid_list.h"
#include "driver/datapath/oid_query_answers.h"
#include "tests/oid/oid_bytes.h"

namespace {

using oid_test::Bytes;
using oid_test::Le16;
using oid_test::Le32;
using oid_test::operator+;

// The kind selects the rule for a short buffer. Plain and TaskOffload answers are written whole or
// not at all, but TaskOffload also needs a valid header in the buffer beforehand; a Counter has a
// 4-byte and an 8-byte form; None is refused at every length.
enum class Kind { Plain, Counter, TaskOffload, None };

struct QueryRow {
  NDIS_OID oid;
  Kind kind;
  Bytes answer;  // Counter: the full 8 bytes; TaskOffload: the 64-byte answer
};

// The values are chosen so that mixed-up fields show. The halves of each frame counter differ
// (0x0000000500000007 must come out as 7, then 5), the two addresses differ, and so do the four
// checksum words, which makes a swapped transmit and receive slot visible.
kd5510::OID_QUERY_SOURCE Source() {
  kd5510::OID_QUERY_SOURCE source{};
  source.LookaheadSize = 256;
  source.LinkSpeed = 1000000;
  source.MediaDisconnected = TRUE;
  source.PacketFilter = 0x0B;
  source.FramesTransmittedOk = 0x0000000500000007ULL;
  source.FramesReceivedOk = 0x1122334455667788ULL;
  source.TransmitErrors = 3;
  const UCHAR permanent[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const UCHAR current[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  std::copy(std::begin(permanent), std::end(permanent), source.PermanentAddress);
  std::copy(std::begin(current), std::end(current), source.CurrentAddress);
  source.ChecksumCapabilities = {0x14, 0x1C, 0x0C, 0x08};
  return source;
}

// A caller's offload header: version 1, size 28, IEEE 802.3.
Bytes OffloadHeader() {
  Bytes header = Le32(1) + Le32(28) + Le32(0) + Le32(0) + Le32(2) + Le32(0) + Le32(14);
  return header;
}

// These are 51 OIDs, 204 bytes, in the order the driver lists them, which is not numeric:
// 0x00010116 follows 0x0001010D. The list also holds OIDs whose query is refused, such as
// 0x01010103, which can be set.
Bytes SupportedList() {
  return Le32(0x00010101) + Le32(0x00010102) + Le32(0x00010103) + Le32(0x00010104) +
         Le32(0x00010105) + Le32(0x00010106) + Le32(0x00010107) + Le32(0x00010108) +
         Le32(0x00010109) + Le32(0x0001010A) + Le32(0x0001010B) + Le32(0x0001010C) +
         Le32(0x0001010D) + Le32(0x00010116) + Le32(0x0001010E) + Le32(0x0001010F) +
         Le32(0x00010110) + Le32(0x00010111) + Le32(0x00010112) + Le32(0x00010113) +
         Le32(0x00010114) + Le32(0x00010115) +
         Le32(0x00020101) + Le32(0x00020102) + Le32(0x00020103) + Le32(0x00020104) +
         Le32(0x00020105) + Le32(0x0002020D) + Le32(0x0002020E) +
         Le32(0x01010101) + Le32(0x01010102) + Le32(0x01010103) + Le32(0x01010105) +
         Le32(0x01010104) + Le32(0x01020101) + Le32(0x01020102) + Le32(0x01020103) +
         Le32(0x01020201) + Le32(0x01020202) + Le32(0x01020203) + Le32(0x01020204) +
         Le32(0x01020205) + Le32(0x01020206) + Le32(0x01020207) +
         Le32(0xFC010201) + Le32(0xFD010100) + Le32(0xFD010101) + Le32(0xFD010102) +
         Le32(0xFD010103) + Le32(0xFD010104) + Le32(0xFD010106);
}

// Rows must stay in the order of SupportedOids, since the test walks both with one index; an OID
// added to the driver's list needs a row at the same place here and an entry in SupportedList. The
// answers follow from the values in Source: LookaheadSize 256, for example, is expected for both
// 0x00010105 and 0x0001010F.
const std::vector<QueryRow>& Rows() {
  static const std::vector<QueryRow> rows = {
      {0x00010101, Kind::Plain, SupportedList()},
      {0x00010102, Kind::Plain, Le32(0)},
      {0x00010103, Kind::Plain, Le32(0)},
      {0x00010104, Kind::Plain, Le32(0)},
      {0x00010105, Kind::Plain, Le32(256)},
      {0x00010106, Kind::Plain, Le32(1500)},
      {0x00010107, Kind::Plain, Le32(1000000)},
      {0x00010108, Kind::Plain, Le32(14)},
      {0x00010109, Kind::Plain, Le32(14)},
      {0x0001010A, Kind::Plain, Le32(1514)},
      {0x0001010B, Kind::Plain, Le32(1514)},
      {0x0001010C, Kind::Plain, Le32(0x00FFFFFF)},
      {0x0001010D, Kind::Plain,
       Bytes{'Q', 'u', 'i', 'l', 'l', 'a', 'n', 'e', ' ', 'n', 'e', 't', 'w', 'o', 'r', 'k', 0}},
      {0x00010116, Kind::Plain, Le32(0x00010000)},
      {0x0001010E, Kind::Plain, Le32(0x0B)},
      {0x0001010F, Kind::Plain, Le32(256)},
      {0x00010110, Kind::Plain, Le16(0x0500)},
      {0x00010111, Kind::Plain, Le32(1514)},
      {0x00010112, Kind::None, {}},
      {0x00010113, Kind::Plain, Le32(0x0D)},
      {0x00010114, Kind::Plain, Le32(1)},
      {0x00010115, Kind::Plain, Le32(5)},
      {0x00020101, Kind::Counter, Le32(7) + Le32(5)},
      {0x00020102, Kind::Counter, Le32(0x55667788) + Le32(0x11223344)},
      {0x00020103, Kind::Plain, Le32(3)},
      {0x00020104, Kind::Plain, Le32(0)},
      {0x00020105, Kind::Plain, Le32(0)},
      {0x0002020D, Kind::Plain, Le32(0)},
      {0x0002020E, Kind::Plain, Le32(0)},
      {0x01010101, Kind::Plain, Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {0x01010102, Kind::Plain, Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      {0x01010103, Kind::None, {}},
      {0x01010105, Kind::Plain, Le32(0)},
      {0x01010104, Kind::Plain, Le32(1)},
      {0x01020101, Kind::Plain, Le32(0)},
      {0x01020102, Kind::Plain, Le32(0)},
      {0x01020103, Kind::Plain, Le32(0)},
      {0x01020201, Kind::Plain, Le32(0)},
      {0x01020202, Kind::Plain, Le32(0)},
      {0x01020203, Kind::Plain, Le32(0)},
      {0x01020204, Kind::Plain, Le32(0)},
      {0x01020205, Kind::Plain, Le32(0)},
      {0x01020206, Kind::Plain, Le32(0)},
      {0x01020207, Kind::Plain, Le32(0)},
      {0xFC010201, Kind::TaskOffload,
       Le32(1) + Le32(28) + Le32(0) + Le32(28) + Le32(2) + Le32(0) + Le32(14) +  // header
           Le32(1) + Le32(24) + Le32(0) + Le32(0) + Le32(16) +                  // task record
           Le32(0x14) + Le32(0x1C) + Le32(0x0C) + Le32(0x08)},                  // capabilities
      {0xFD010100, Kind::Plain, Le32(1) + Le32(4) + Le32(0) + Le32(0)},
      {0xFD010101, Kind::None, {}},
      {0xFD010102, Kind::Plain, Le32(0)},
      {0xFD010103, Kind::None, {}},
      {0xFD010104, Kind::None, {}},
      {0xFD010106, Kind::None, {}},
  };
  return rows;
}

// A nonzero fill makes a stray zero written into the buffer visible.
constexpr UCHAR kFill = 0xA5;
constexpr size_t kGuard = 8;

struct Outcome {
  NDIS_STATUS status;
  ULONG written;
  ULONG needed;
  Bytes buffer;  // the caller's `length` bytes afterwards
};

// Queries into a buffer of `length` bytes that starts as `initial` (the
// rest filled), with guard bytes behind it that must stay untouched.
Outcome Query(NDIS_OID oid, ULONG length, const Bytes& initial = {}) {
  // The guard bytes also keep the storage from being empty when the length is 0.
  Bytes storage(length + kGuard, kFill);
  std::copy_n(initial.begin(), std::min<size_t>(initial.size(), length), storage.begin());
  Outcome outcome{};
  // Both counts start as values that no answer uses, so a path that leaves one of them unset is
  // caught, even where 0 is expected.
  outcome.written = 0xDEAD;
  outcome.needed = 0xBEEF;
  // Length 0 comes with a null pointer, so the size probe must work without a buffer. Each call
  // builds its own Source, and no query can affect the next.
  outcome.status = kd5510::AnswerQuery(oid, Source(), length == 0 ? nullptr : storage.data(),
                                       length, &outcome.written, &outcome.needed);
  EXPECT_EQ(Bytes(storage.begin() + length, storage.end()), Bytes(kGuard, kFill))
      << "written past the buffer";
  outcome.buffer.assign(storage.begin(), storage.begin() + length);
  return outcome;
}

TEST(OidQueryTable, EveryListedOidAtEveryInterestingLength) {
  // The sizes must agree before the loop, which reads SupportedOids at the index of each row.
  ASSERT_EQ(Rows().size(), kd5510::SUPPORTED_OID_COUNT);
  for (size_t i = 0; i < Rows().size(); ++i) {
    const QueryRow& row = Rows()[i];
    EXPECT_EQ(row.oid, kd5510::SupportedOids[i]) << "the table follows the list's order";
    // A refused OID has no answer size, so 8 stands in and gives the lengths 0, 3, 4, 7 and 8.
    const ULONG exact = row.kind == Kind::None ? 8 : static_cast<ULONG>(row.answer.size());
    // The set drops duplicates: a 4-byte answer is tried at 0, 3 and 4 only, the 17-byte
    // description at 0, 3, 4, 16 and 17. The 2-byte answer of 0x00010110 is tried at 1 and 2, and
    // also at 3 and 4, which are longer than it needs.
    std::set<ULONG> lengths = {0, 3, 4, exact - 1, exact};
    for (ULONG length : lengths) {
      SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << row.oid << std::dec
                                      << ", length " << length);
      const Bytes initial = row.kind == Kind::TaskOffload ? OffloadHeader() : Bytes{};
      Outcome got = Query(row.oid, length, initial);
      Bytes untouched = initial;
      // The resize works both ways: it pads with the fill, or cuts the header to the part that
      // fitted. At length 3 only the header's first three bytes are left.
      untouched.resize(length, kFill);
      switch (row.kind) {
        case Kind::None:
          EXPECT_EQ(got.status, NDIS_STATUS_NOT_SUPPORTED);
          EXPECT_EQ(got.written, 0u);
          EXPECT_EQ(got.needed, 0u);
          EXPECT_EQ(got.buffer, untouched);
          break;
        case Kind::Plain:
        case Kind::TaskOffload:
          if (length < exact) {
            EXPECT_EQ(got.status, NDIS_STATUS_BUFFER_TOO_SHORT);
            EXPECT_EQ(got.written, 0u);
            EXPECT_EQ(got.needed, exact);
            EXPECT_EQ(got.buffer, untouched);
          } else {
            EXPECT_EQ(got.status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(got.written, exact);
            EXPECT_EQ(got.needed, 0u);
            Bytes expected = row.answer;
            // Bytes behind the answer must keep the fill: Le16(0x0500) in a 4-byte buffer reads 00
            // 05 A5 A5.
            expected.resize(length, kFill);
            EXPECT_EQ(got.buffer, expected);
          }
          break;
        case Kind::Counter: {
          // 0 or 8+: the full counter; 1 to 7: its low 32 bits.
          const bool full = length == 0 || length >= 8;
          // Length 0 is too short with needed=8, so a probe learns the full size. Length 3 is too
          // short with needed=4, the smaller form. Lengths 4 and 7 succeed with 4 bytes written,
          // and at 7 the last three keep the fill.
          const ULONG size = full ? 8 : 4;
          if (length < size) {
            EXPECT_EQ(got.status, NDIS_STATUS_BUFFER_TOO_SHORT);
            EXPECT_EQ(got.written, 0u);
            EXPECT_EQ(got.needed, size);
            EXPECT_EQ(got.buffer, untouched);
          } else {
            EXPECT_EQ(got.status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(got.written, size);
            EXPECT_EQ(got.needed, 8u) << "a counter always reports 8 bytes needed";
            Bytes expected(row.answer.begin(), row.answer.begin() + size);
            expected.resize(length, kFill);
            EXPECT_EQ(got.buffer, expected);
          }
          break;
        }
      }
    }
  }
}

// 200 bytes would hold 50 of the 51 entries, but the list is not cut to fit: nothing is copied.
TEST(OidQueryTable, SupportedListInTwoHundredBytesIsTooShort) {
  Outcome got = Query(OID_GEN_SUPPORTED_LIST, 200);
  EXPECT_EQ(got.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(got.needed, 204u);
  EXPECT_EQ(got.buffer, Bytes(200, kFill));
}

// The OIDs are the two extremes and the two numbers right after 0x00010116, the highest listed one
// of its group. A buffer of 64 bytes rules out its length as the reason for the refusal.
TEST(OidQueryTable, UnlistedOidsAreNotSupported) {
  for (NDIS_OID oid : {0x00000000u, 0x00010117u, 0x00010118u, 0xFFFFFFFFu}) {
    Outcome got = Query(oid, 64);
    EXPECT_EQ(got.status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
    EXPECT_EQ(got.written, 0u);
    EXPECT_EQ(got.needed, 0u);
  }
}

// Source has the flag set, so the table covers only the answer 1; this covers 0. AnswerQuery is
// called directly because Query always uses the unchanged Source.
TEST(OidQueryTable, MediaConnectFollowsTheFlag) {
  kd5510::OID_QUERY_SOURCE source = Source();
  Bytes buffer(4);
  ULONG written = 0, needed = 0;
  source.MediaDisconnected = FALSE;
  ASSERT_EQ(kd5510::AnswerQuery(OID_GEN_MEDIA_CONNECT_STATUS, source, buffer.data(), 4, &written,
                                &needed),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(buffer, Le32(0));
}

struct OffloadHeaderCase {
  const char* name;
  size_t field;  // byte offset of the field spoiled
  ULONG value;
};

// Each case spoils one field of a header that would otherwise be accepted, in a buffer large
// enough for the full answer, so that field alone causes the refusal. Size 64 is the length of the
// whole answer and is refused too, as the field must hold the header's own 28.
TEST(OidQueryTable, OffloadQueryRefusesAnyOtherHeader) {
  const OffloadHeaderCase cases[] = {
      {"version 2", 0, 2},
      {"size 27", 4, 27},
      {"size 64", 4, 64},
      {"encapsulation 1 (null)", 16, 1},
      {"encapsulation 0", 16, 0},
  };
  for (const OffloadHeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes header = OffloadHeader();
    // A nonzero value is planted first, since otherwise the zeroing checked below could not be
    // seen.
    oid_test::PutLe32(&header, 12, 0x12345678);  // OffsetFirstTask as the caller left it
    oid_test::PutLe32(&header, c.field, c.value);
    Outcome got = Query(OID_TCP_TASK_OFFLOAD, 64, header);
    EXPECT_EQ(got.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(got.written, 0u);
    EXPECT_EQ(got.needed, 0u);
    Bytes expected = header;
    oid_test::PutLe32(&expected, 12, 0);
    expected.resize(64, kFill);
    EXPECT_EQ(got.buffer, expected) << "only OffsetFirstTask is zeroed";
  }
}

// On success only OffsetFirstTask changes in the header, from 0 to 28, where the task record
// starts. Reserved and Flags come back as the caller set them, and nonzero values there do not
// cause a refusal.
TEST(OidQueryTable, OffloadQueryKeepsTheCallersOtherHeaderFields) {
  Bytes header = OffloadHeader();
  oid_test::PutLe32(&header, 8, 0xCAFEF00D);   // Reserved
  oid_test::PutLe32(&header, 20, 0x00000001);  // Flags
  Outcome got = Query(OID_TCP_TASK_OFFLOAD, 100, header);
  ASSERT_EQ(got.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(got.written, 64u);
  EXPECT_EQ(Bytes(got.buffer.begin(), got.buffer.begin() + 28),
            Le32(1) + Le32(28) + Le32(0xCAFEF00D) + Le32(28) + Le32(2) + Le32(1) + Le32(14));
  // The answer ends at byte 64, so the last 36 of the 100 bytes keep the fill.
  EXPECT_EQ(Bytes(got.buffer.begin() + 64, got.buffer.end()), Bytes(36, kFill));
}

}  // namespace
