/*
 * Checks DeviceIoControl from both ends: what the caller gets back, and which bytes reach an
 * in-process endpoint that plays the device. Each test gives Serve a responder, which starts the
 * endpoint in the temporary device directory and opens a handle to it. The responder then makes up
 * the reply for each request, good, failing or malformed, while the server keeps the requests for
 * later inspection. Buffers and counts are often filled with marker values first, so that an
 * unwanted or missing write is visible.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/control_codes.h"
#include "platform/win32/win32.h"
#include "tests/support/endpoint/endpoint_server.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using testing::EndpointReply;
using testing::EndpointRequest;
using testing::EndpointServer;
using testing::ReplyBytes;
using testing::TempDir;

HANDLE OpenDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class DeviceIo : public ::testing::Test {
 protected:
  // CreateFileA finds device names through this variable, so it is set before Serve opens
  // anything.
  DeviceIo() { setenv("KD5510_DEVICE_DIR", dir.Path().c_str(), 1); }
  ~DeviceIo() override { unsetenv("KD5510_DEVICE_DIR"); }

  // Serves KDUSBNET0A with `responder` and opens it.
  HANDLE Serve(EndpointServer::Responder responder) {
    // The endpoint has to exist before the open below, since a device without one is reported as
    // not found.
    server = std::make_unique<EndpointServer>(dir.File("KDUSBNET0A").string(),
                                              std::move(responder));
    HANDLE handle = OpenDevice("\\\\.\\KDUSBNET0A");
    // ASSERT_NE cannot be used here because it returns without a value, and this method returns a
    // handle. After a failed open the test goes on with INVALID_HANDLE_VALUE.
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return handle;
  }

  TempDir dir{testing::WorkingDirectory::kInside};
  std::unique_ptr<EndpointServer> server;
};

TEST_F(DeviceIo, SuccessCarriesTheRequestOutAndTheOutputBack) {
  HANDLE device = Serve([](const EndpointRequest&) {
    return EndpointReply{ReplyBytes(STATUS_SUCCESS, 4, {0x55, 0x44, 0x33, 0x22})};
  });
  uint8_t input[4] = {0x34, 0x00, 0x00, 0x40};
  // Only 4 of the 6 bytes are offered as output. The last two must stay 0xEE, which shows that
  // nothing is written past the given length.
  uint8_t output[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  DWORD returned = 99;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_READ_VENDOR_REG, input, sizeof input, output, 4,
                              &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::vector<uint8_t>(output, output + 6),
            (std::vector<uint8_t>{0x55, 0x44, 0x33, 0x22, 0xEE, 0xEE}));

  std::vector<EndpointRequest> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // On the wire a request is the control code, two 4-byte lengths and then the input, all numbers
  // little-endian. Here 2C 20 00 90 is 0x9000202C, both lengths are 4, and the last four bytes are
  // the input unchanged: 12 + 4 = 16 bytes.
  EXPECT_EQ(requests[0].raw, (std::vector<uint8_t>{0x2C, 0x20, 0x00, 0x90, 4, 0, 0, 0, 4, 0, 0,
                                                   0, 0x34, 0x00, 0x00, 0x40}));
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIo, OutputIsCutToTheCallersBufferAndWritesReturnNothing) {
  HANDLE device = Serve([](const EndpointRequest& request) {
    if (request.outputLength() == 0) return EndpointReply{ReplyBytes(STATUS_SUCCESS, 0)};
    // Claims 8 bytes; the protocol carries only as many as the caller takes.
    return EndpointReply{ReplyBytes(STATUS_SUCCESS, 8, {1, 2})};
  });
  uint8_t output[2] = {};
  DWORD returned = 0;
  uint8_t input[8] = {};
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_READ_MEMORY, input, 8, output, 2, &returned, nullptr));
  // The reply claims 8 bytes but the caller offered 2, so the count reported is 2 and matches what
  // was really stored.
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(output[1], 2);
  ASSERT_TRUE(
      DeviceIoControl(device, IOCTL_WRITE_EFUSE, input, 8, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(returned, 0u);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIo, FailureStatusesBecomeWin32Errors) {
  struct Case {
    NTSTATUS status;
    DWORD error;
  } cases[] = {
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
      {static_cast<NTSTATUS>(0xC0DE0001), ERROR_GEN_FAILURE},  // not in the table
  };
  // The loop and the responder share this index by reference. DeviceIoControl returns only after
  // the reply has come, so the responder reads the row under test before the loop moves on.
  size_t next = 0;
  HANDLE device = Serve([&](const EndpointRequest&) {
    // The reply announces 4 bytes along with a failure status. The checks below expect a count of
    // 0 and an unchanged buffer, so the announced number must not reach the caller.
    return EndpointReply{ReplyBytes(static_cast<uint32_t>(cases[next].status), 4)};
  });
  for (; next < std::size(cases); ++next) {
    uint8_t buffer[4] = {9, 9, 9, 9};
    DWORD returned = 77;
    // Clears the previous row's error. Otherwise a call that failed without setting one could pass
    // on a leftover value, as the rows that share ERROR_GEN_FAILURE would allow.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_READ_EFUSE, buffer, 4, buffer, 4, &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), cases[next].error) << std::hex << cases[next].status;
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer[0], 9);  // output untouched
  }
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIo, RepliesThatBreakTheProtocolFailAndTheConnectionGoesOn) {
  // Every reply but the last breaks one rule on length or content. The order matters: the good one
  // comes last to show that the connection still works after all the bad ones.
  std::vector<std::vector<uint8_t>> replies = {
      {0, 0, 0, 0, 4},                           // shorter than the header
      ReplyBytes(STATUS_SUCCESS, 4, {1, 2, 3}),  // fewer bytes than announced
      ReplyBytes(STATUS_SUCCESS, 2, {1, 2, 3}),  // more bytes than announced
      ReplyBytes(STATUS_SUCCESS, 4, {1, 2, 3, 4, 5}),  // longer than any valid reply
      ReplyBytes(static_cast<uint32_t>(STATUS_UNSUCCESSFUL), 0, {1}),  // data on a failure
      ReplyBytes(STATUS_SUCCESS, 4, {0xA, 0xB, 0xC, 0xD}),             // then a good one
  };
  size_t next = 0;
  HANDLE device = Serve([&](const EndpointRequest&) { return EndpointReply{replies[next]}; });
  // Stops one short of the end, so next is left at 5 and the responder gives the good reply to the
  // request after the loop.
  for (; next + 1 < replies.size(); ++next) {
    uint8_t buffer[4] = {9, 9, 9, 9};
    DWORD returned = 77;
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_READ_EFUSE, buffer, 4, buffer, 4, &returned,
                                 nullptr))
        << "reply " << next;
    // A malformed reply has its own error, distinct from the codes that failure statuses map to,
    // and leaves both count and buffer as for any other failure.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << "reply " << next;
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer[0], 9);
  }
  uint8_t buffer[4] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_READ_EFUSE, buffer, 4, buffer, 4, &returned, nullptr));
  // The last byte being 0xD shows that the reply was read from its proper start. Bytes left over
  // from the overlong reply would have shifted it.
  EXPECT_EQ(buffer[3], 0xD);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIo, ADeviceThatGoesAwayFailsTheRequest) {
  HANDLE device = Serve([](const EndpointRequest&) { return EndpointReply{{}, true}; });
  uint8_t buffer[4] = {};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_READ_EFUSE, buffer, 4, buffer, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // The loss is lasting: a second request on the same handle gives the same error, and the handle
  // can still be closed normally.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_READ_EFUSE, buffer, 4, buffer, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(DeviceIo, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  HANDLE device = Serve(
      [](const EndpointRequest&) { return EndpointReply{ReplyBytes(STATUS_SUCCESS, 0)}; });
  // One byte over the limit, the smallest size that must be refused. It is tried first as input
  // and then as output.
  std::vector<uint8_t> big(MAX_CONTROL_BUFFER_LENGTH + 1);
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_WRITE_MEMORY, big.data(),
                               static_cast<DWORD>(big.size()), nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_READ_MEMORY, big.data(), 8, big.data(),
                               static_cast<DWORD>(big.size()), &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null input is refused when its length is not zero.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_READ_EFUSE, nullptr, 4, nullptr, 0, &returned,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // With no OVERLAPPED given, the pointer for the returned count is required, even for a request
  // that carries no data either way.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_PROBE, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The server would have recorded a request that got through, so an empty list shows the refusals
  // happened on the caller's side.
  EXPECT_TRUE(server->Requests().empty());

  // The largest buffers the protocol allows do go out.
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_WRITE_MEMORY, big.data(), MAX_CONTROL_BUFFER_LENGTH,
                              nullptr, 0, &returned, nullptr));
  // Exactly one request confirms again that the refused ones were never sent. It is an ASSERT
  // because the next line indexes the list.
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].inputLength(), MAX_CONTROL_BUFFER_LENGTH);
  EXPECT_TRUE(CloseHandle(device));

  // The arguments are valid now, so the closed handle alone causes this failure.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_PROBE, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceIo, NamesMapToTheDeviceDirectory) {
  // No endpoint: the device is not there.
  EXPECT_EQ(OpenDevice("\\\\.\\KDUSBNET00"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE device = Serve(
      [](const EndpointRequest&) { return EndpointReply{ReplyBytes(STATUS_SUCCESS, 0)}; });
  EXPECT_EQ(OpenDevice("\\\\.\\KDUSBNET10"), INVALID_HANDLE_VALUE);  // slot 10 is 0A
  // The endpoint exists, yet OPEN_ALWAYS is refused: opening a device must not ask for it to be
  // created.
  EXPECT_EQ(CreateFileA("\\\\.\\KDUSBNET0A", GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A device handle is no file, and a file handle no device.
  char byte = 0;
  DWORD count = 0;
  // The handle is valid but of the wrong kind, so the error is ERROR_INVALID_FUNCTION and not
  // ERROR_INVALID_HANDLE. The file handle below gets the same answer from DeviceIoControl.
  EXPECT_FALSE(ReadFile(device, &byte, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  HANDLE file = CreateFileA(".\\plain", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(file, IOCTL_PROBE, nullptr, 0, nullptr, 0, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(CloseHandle(device));
}

}  // namespace
}  // namespace kd5510
