// Request messages of any shape as a client could send them to a control
// endpoint: the endpoint's message check, then, for a message it accepts,
// the mapping of the request to a transfer on the chip's default pipe with
// the METHOD_BUFFERED system buffer the host would build. The data stage
// is played against that buffer at its exact size, so the sanitizers
// catch a transfer the buffer cannot hold; the checks catch plans whose
// parts disagree.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/endpoint_protocol.h"
#include "common/request_mapping.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kd5510;
using fuzz::Require;

constexpr uint32_t kCodes[] = {IOCTL_PROBE,       IOCTL_READ_VENDOR_REG, IOCTL_WRITE_VENDOR_REG,
                               IOCTL_READ_EFUSE,  IOCTL_WRITE_EFUSE,     IOCTL_READ_MEMORY,
                               IOCTL_WRITE_MEMORY, IOCTL_READ_REG32,     IOCTL_WRITE_REG32};
constexpr uint32_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);

std::vector<uint8_t> TakeMessage(fuzz::FuzzInput& in) {
  const uint32_t pick = in.Range(0, kCodeCount);
  const uint32_t code = pick < kCodeCount ? kCodes[pick] : in.U32();
  const uint8_t shape = in.Byte();
  const uint32_t outputLength = (shape & 1) != 0 ? in.U32() : in.Range(0, 600);
  std::vector<uint8_t> body = in.SizedBytes(600);
  // Mostly a true input length, sometimes one that lies.
  const uint32_t inputLength = (shape & 6) == 6 ? in.U32() : static_cast<uint32_t>(body.size());
  uint8_t header[ENDPOINT_REQUEST_HEADER_SIZE];
  EncodeRequestHeader({code, inputLength, outputLength}, header);
  std::vector<uint8_t> message(sizeof(header) + body.size());
  std::memcpy(message.data(), header, sizeof(header));
  std::copy(body.begin(), body.end(), message.begin() + sizeof(header));
  if ((shape & 8) != 0) message.resize(in.Range(0, static_cast<uint32_t>(message.size())));
  return message;
}

void CheckPlan(const ControlRequestPlan& plan, std::vector<uint8_t>& system, uint32_t inputLength,
               uint32_t outputLength) {
  Require(plan.bytesReturned <= outputLength, "returns more than the output buffer");
  switch (plan.action) {
    case RequestAction::None:
      Require(plan.status == STATUS_SUCCESS, "no transfer, yet not a success");
      return;
    case RequestAction::Refused:
      Require(plan.status != STATUS_SUCCESS, "refused with success");
      return;
    default:
      break;
  }
  Require(plan.status == STATUS_SUCCESS, "transfer planned with a failure status");
  const bool in = plan.direction == TransferDirection::In;
  Require(((plan.setup.bmRequestType & 0x80) != 0) == in, "setup direction differs from the plan's");
  const uint16_t length = plan.setup.wLength;
  switch (plan.data) {
    case DataPlace::LocalCell:
      Require(length == REGISTER_VALUE_SIZE, "cell transfer of another length");
      if (in) {
        Require(plan.bytesReturned == REGISTER_VALUE_SIZE, "cell read returns another length");
        std::memset(system.data(), 0x5A, REGISTER_VALUE_SIZE);  // the cell copied out
      }
      break;
    case DataPlace::SystemBuffer:
      Require(in && plan.bytesReturned == length, "memory read returns another length");
      Require(length <= outputLength, "memory read longer than the output");
      if (length != 0) std::memset(system.data(), 0x5A, length);
      break;
    case DataPlace::SystemBufferAtData: {
      Require(!in && plan.bytesReturned == 0, "memory write returns data");
      Require(MEMORY_DATA_OFFSET + length <= inputLength, "memory write past the input");
      volatile uint8_t sink = 0;
      for (uint32_t i = 0; i < length; ++i) sink = static_cast<uint8_t>(sink + system[MEMORY_DATA_OFFSET + i]);
      (void)sink;
      break;
    }
    case DataPlace::None:
      Require(false, "transfer without a data place");
  }
  if (!in) Require(plan.bytesReturned == 0, "a write returns data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::vector<uint8_t> message = TakeMessage(in);

  EndpointRequestHeader header{};
  const bool accepted = DecodeRequestMessage(message.data(), message.size(), &header);
  bool wellFormed = message.size() >= ENDPOINT_REQUEST_HEADER_SIZE;
  if (wellFormed) {
    const uint32_t inputLength = LoadLe32(message.data() + 4);
    const uint32_t outputLength = LoadLe32(message.data() + 8);
    wellFormed = inputLength <= MAX_ENDPOINT_BUFFER_LENGTH && outputLength <= MAX_ENDPOINT_BUFFER_LENGTH &&
                 message.size() == ENDPOINT_REQUEST_HEADER_SIZE + inputLength;
  }
  Require(accepted == wellFormed, "message check disagrees with the wire format");
  if (!accepted) return 0;

  // METHOD_BUFFERED: one system buffer of the larger length, input copied in.
  std::vector<uint8_t> system(std::max(header.inputBufferLength, header.outputBufferLength));
  std::copy(message.begin() + ENDPOINT_REQUEST_HEADER_SIZE, message.end(), system.begin());
  const uint8_t* input = header.inputBufferLength == 0 ? nullptr : system.data();
  const ControlRequestPlan plan =
      MapControlRequest(header.ioControlCode, input, header.inputBufferLength, header.outputBufferLength);
  CheckPlan(plan, system, header.inputBufferLength, header.outputBufferLength);
  return 0;
}
