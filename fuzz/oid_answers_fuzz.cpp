// A run of OID queries and sets with information buffers of any length and
// content, as a protocol could hand them: the task offload walk, wake-up
// patterns, the multicast list, the packet filter, the lookahead and every
// query. Each buffer is a heap block of its exact length, so the
// sanitizers catch a read or write past it; the checks below catch counts
// that disagree with the status and sets that change what they refused.
#include <cstring>
#include <vector>

#include "driver/datapath/oid_list.h"
#include "driver/datapath/oid_query_answers.h"
#include "driver/datapath/oid_set_answers.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kd5510;
using fuzz::Require;

NDIS_OID TakeOid(fuzz::FuzzInput& in) {
  const uint32_t pick = in.Range(0, SUPPORTED_OID_COUNT + 2);
  if (pick < SUPPORTED_OID_COUNT) return SupportedOids[pick];
  if (pick == SUPPORTED_OID_COUNT) return OID_PNP_SET_POWER;  // not answered here
  return in.U32();
}

NDIS_TASK_TCP_IP_CHECKSUM TakeCapabilities(fuzz::FuzzInput& in) {
  return {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
}

OID_QUERY_SOURCE TakeSource(fuzz::FuzzInput& in) {
  OID_QUERY_SOURCE s{};
  s.LookaheadSize = in.U32();
  s.LinkSpeed = in.U32();
  s.MediaDisconnected = in.Bool();
  s.PacketFilter = in.U32();
  s.TransmitBufferCount = in.U16();
  s.ReceiveBufferCount = in.U16();
  s.FramesTransmittedOk = static_cast<ULONGLONG>(in.U32()) << 32 | in.U32();
  s.FramesReceivedOk = in.U32();
  s.TransmitErrors = in.U32();
  for (UCHAR& b : s.PermanentAddress) b = in.Byte();
  for (UCHAR& b : s.CurrentAddress) b = in.Byte();
  s.ChecksumCapabilities = TakeCapabilities(in);
  return s;
}

// The caller's buffer is the caller's: only the task offload header's
// OffsetFirstTask (bytes 12-15) may be cleared, to refuse the header.
// A count the answer never wrote keeps what the caller put there. No value
// is out of reach of a computed count (a wake-up pattern's claimed sizes
// give any), so a count that equals the mark is asked again with another.
constexpr ULONG kUnsetMark = 0xDEAD;
constexpr ULONG kOtherMark = 0xBEEF;

template <typename Answer>
bool CountsWritten(ULONG first, ULONG second, Answer answerWithMark) {
  if (first != kUnsetMark && second != kUnsetMark) return true;
  ULONG again[2] = {kOtherMark, kOtherMark};
  answerWithMark(&again[0], &again[1]);
  return (first != kUnsetMark || again[0] != kOtherMark) &&
         (second != kUnsetMark || again[1] != kOtherMark);
}

bool OnlyOffsetCleared(NDIS_OID oid, const std::vector<UCHAR>& before, const std::vector<UCHAR>& after) {
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    if (oid != OID_TCP_TASK_OFFLOAD || i < 12 || i >= 16 || after[i] != 0) return false;
  }
  return true;
}

void Query(fuzz::FuzzInput& in, const OID_QUERY_SOURCE& source) {
  const NDIS_OID oid = TakeOid(in);
  std::vector<UCHAR> buffer = in.SizedBytes(300);
  const std::vector<UCHAR> before = buffer;
  ULONG written = kUnsetMark, needed = kUnsetMark;
  const NDIS_STATUS status = AnswerQuery(oid, source, buffer.empty() ? nullptr : buffer.data(),
                                         static_cast<ULONG>(buffer.size()), &written, &needed);
  Require(CountsWritten(written, needed,
                        [&](ULONG* w, ULONG* n) {
                          std::vector<UCHAR> copy = before;
                          AnswerQuery(oid, source, copy.empty() ? nullptr : copy.data(),
                                      static_cast<ULONG>(copy.size()), w, n);
                        }),
          "query left a count cell unset");
  if (status == NDIS_STATUS_SUCCESS) {
    Require(written <= buffer.size(), "query wrote more than the buffer");
    return;
  }
  Require(OnlyOffsetCleared(oid, before, buffer), "a failed query changed the buffer");
  if (status == NDIS_STATUS_BUFFER_TOO_SHORT) Require(needed > buffer.size(), "too short, yet it fits");
}

void Set(fuzz::FuzzInput& in, OID_SET_STATE* state) {
  const NDIS_OID oid = TakeOid(in);
  const NDIS_TASK_TCP_IP_CHECKSUM capabilities = TakeCapabilities(in);
  std::vector<UCHAR> buffer = in.SizedBytes(300);
  const std::vector<UCHAR> before = buffer;
  const OID_SET_STATE old = *state;
  ULONG read = kUnsetMark, needed = kUnsetMark;
  const NDIS_STATUS status = AnswerSet(oid, state, capabilities, buffer.empty() ? nullptr : buffer.data(),
                                       static_cast<ULONG>(buffer.size()), &read, &needed);
  Require(CountsWritten(read, needed,
                        [&](ULONG* r, ULONG* n) {
                          OID_SET_STATE copyState = old;
                          std::vector<UCHAR> copy = before;
                          AnswerSet(oid, &copyState, capabilities, copy.empty() ? nullptr : copy.data(),
                                    static_cast<ULONG>(copy.size()), r, n);
                        }),
          "set left a count cell unset");
  // A refused task offload set counts what its records claim, which may
  // pass the buffer's end; everything else reads inside it.
  if (status == NDIS_STATUS_SUCCESS || oid != OID_TCP_TASK_OFFLOAD) {
    Require(read <= buffer.size(), "set read more than the buffer");
  }
  Require(OnlyOffsetCleared(oid, before, buffer), "set changed the caller's buffer");
  if (oid != OID_TCP_TASK_OFFLOAD) Require(state->OffloadMask == old.OffloadMask, "offloads changed by another OID");
  if (status != NDIS_STATUS_SUCCESS) {
    Require(state->PacketFilter == old.PacketFilter && state->LookaheadSize == old.LookaheadSize,
            "a refused set changed the adapter");
    if (status == NDIS_STATUS_BUFFER_TOO_SHORT) Require(needed > buffer.size(), "too short, yet it fits");
  }
  Require((state->PacketFilter & ~SUPPORTED_PACKET_FILTER) == 0 || state->PacketFilter == old.PacketFilter,
          "unsupported packet filter taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const OID_QUERY_SOURCE source = TakeSource(in);
  OID_SET_STATE state{in.U32() & SUPPORTED_PACKET_FILTER, in.U16(), in.U16()};
  for (int request = 0; request < 8 && !in.Empty(); ++request) {
    if (in.Bool()) {
      Query(in, source);
    } else {
      Set(in, &state);
    }
  }
  return 0;
}
