/*
 * Carries control requests to a device over a local sequenced-packet socket, one message out and
 * one message back. ConnectEndpoint makes the connection that a device handle wraps.
 * DeviceIoControl checks its arguments, finds the handle's object and holds that object's
 * operation lock across SendRequest and ReceiveReply. The reply's header and payload length must
 * agree with each other before anything is copied to the caller's buffer.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/byte_order.h"
#include "platform/win32/device_endpoint.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/win32_device_io.h"
#include "platform/win32/win32_errors.h"

using kd5510::win32::HandleKind;
using kd5510::win32::HandleObject;

namespace {

using kd5510::ENDPOINT_REPLY_HEADER_SIZE;
using kd5510::ENDPOINT_REQUEST_HEADER_SIZE;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Sends one whole message; a sequenced-packet socket never sends part of one.
DWORD SendRequest(int fd, DWORD code, const void* input, DWORD inputLength, DWORD outputLength) {
  uint8_t header[ENDPOINT_REQUEST_HEADER_SIZE];
  kd5510::EncodeRequestHeader({code, inputLength, outputLength}, header);
  // iovec has no const form, hence the cast; sendmsg only reads from the buffer.
  iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(input), inputLength}};
  msghdr message{};
  message.msg_iov = parts;
  // With no input the header goes out alone, so a null input pointer never reaches the kernel.
  message.msg_iovlen = inputLength != 0 ? 2 : 1;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which would by
    // default end the process.
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return ErrnoToWin32Error(errno);
  if (static_cast<size_t>(sent) != sizeof header + inputLength) return ERROR_GEN_FAILURE;
  return ERROR_SUCCESS;
}

// Receives one reply message into `reply`; a message larger than the
// largest valid reply is flagged as truncated.
DWORD ReceiveReply(int fd, std::vector<uint8_t>& reply, bool& truncated) {
  iovec part{reply.data(), reply.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ssize_t got;
  do {
    got = recvmsg(fd, &message, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return ErrnoToWin32Error(errno);
  if (got == 0) return ERROR_DEVICE_NOT_CONNECTED;  // the device closed the connection
  // From here the vector's size is the message length, from which the caller derives the payload
  // length.
  reply.resize(static_cast<size_t>(got));
  truncated = (message.msg_flags & MSG_TRUNC) != 0;
  return ERROR_SUCCESS;
}

}  // namespace

namespace kd5510::win32 {

DWORD ConnectEndpoint(const std::string& path, int& fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null must fit too, so a path exactly as long as sun_path is already refused.
  if (path.size() >= sizeof address.sun_path) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int socketFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return ErrnoToWin32Error(errno);
  int connected;
  do {
    connected = connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    // Converted before close, which may overwrite errno.
    DWORD error = ErrnoToWin32Error(errno);
    close(socketFd);
    return error;
  }
  fd = socketFd;
  return ERROR_SUCCESS;
}

}  // namespace kd5510::win32

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so each failure below leaves a count of zero.
  if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
  if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  if (lpBytesReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
      (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (nInBufferSize > MAX_CONTROL_BUFFER_LENGTH || nOutBufferSize > MAX_CONTROL_BUFFER_LENGTH) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The shared pointer keeps the object and its descriptor alive through the exchange, even if
  // another thread closes the handle meanwhile.
  std::shared_ptr<HandleObject> object = kd5510::win32::LookupHandle(hDevice);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (object->Kind() != HandleKind::Device) return Fail(ERROR_INVALID_FUNCTION);

  // One request at a time per connection, so each reply meets its request.
  std::lock_guard<std::mutex> guard(object->OperationLock());
  DWORD error = SendRequest(object->Fd(), dwIoControlCode, lpInBuffer, nInBufferSize,
                            nOutBufferSize);
  if (error != ERROR_SUCCESS) return Fail(error);
  // Room for the largest valid reply: the header and a full output buffer.
  std::vector<uint8_t> reply(ENDPOINT_REPLY_HEADER_SIZE + nOutBufferSize);
  bool truncated = false;
  error = ReceiveReply(object->Fd(), reply, truncated);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (truncated || reply.size() < ENDPOINT_REPLY_HEADER_SIZE) return Fail(ERROR_INVALID_DATA);

  // Two little-endian words are read from the header: the status at offset 0 and the information
  // count at offset 4.
  auto status = static_cast<NTSTATUS>(kd5510::LoadLe32(reply.data()));
  DWORD information = kd5510::LoadLe32(reply.data() + 4);
  size_t payload = reply.size() - ENDPOINT_REPLY_HEADER_SIZE;
  if (!NT_SUCCESS(status)) {
    // A failed request carries no payload; one that does is malformed, and its status is not
    // reported.
    if (payload != 0) return Fail(ERROR_INVALID_DATA);
    return Fail(NtStatusToWin32Error(status));
  }
  // The count may exceed the buffer, but the payload must match the capped value: information 100
  // with a 64-byte buffer requires exactly 64 payload bytes.
  DWORD returned = std::min(information, nOutBufferSize);
  if (payload != returned) return Fail(ERROR_INVALID_DATA);
  if (returned != 0) {
    std::memcpy(lpOutBuffer, reply.data() + ENDPOINT_REPLY_HEADER_SIZE, returned);
  }
  *lpBytesReturned = returned;
  return TRUE;
}
