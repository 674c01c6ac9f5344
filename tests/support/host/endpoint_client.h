// A raw client of the control endpoints, written straight on sockets (not
// on the tool's handle layer), as any other program would speak the
// protocol.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace kd5510::testing {

struct Reply {
  bool received = false;  // false: the connection failed or closed instead
  uint32_t status = 0;
  uint32_t information = 0;
  std::vector<uint8_t> output;  // what followed the 8-byte header
  size_t size = 0;              // the whole message
};

inline void PutLe32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A request message with a header that tells the truth about its input.
inline std::vector<uint8_t> RequestMessage(uint32_t code, const std::vector<uint8_t>& input,
                                           uint32_t outputLength) {
  std::vector<uint8_t> message;
  PutLe32(message, code);
  PutLe32(message, static_cast<uint32_t>(input.size()));
  PutLe32(message, outputLength);
  message.insert(message.end(), input.begin(), input.end());
  return message;
}

class EndpointClient {
 public:
  EndpointClient() = default;
  ~EndpointClient() { Close(); }
  EndpointClient(const EndpointClient&) = delete;
  EndpointClient& operator=(const EndpointClient&) = delete;

  bool Connect(const std::string& path) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return false;
    }
    return true;
  }

  // Replies that do not come within `seconds` count as a closed connection.
  bool LimitReceiveWait(unsigned seconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds);
    return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool SendRaw(const std::vector<uint8_t>& message) {
    const ssize_t sent = send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(message.size());
  }

  // The next reply; `received` is false when the connection ended.
  Reply ReceiveReply() {
    Reply reply;
    std::vector<uint8_t> buffer(8 + 65544 + 1);
    ssize_t got;
    do {
      got = recv(fd_, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 8) return reply;
    reply.received = true;
    reply.size = static_cast<size_t>(got);
    reply.status = GetLe32(buffer.data());
    reply.information = GetLe32(buffer.data() + 4);
    reply.output.assign(buffer.begin() + 8, buffer.begin() + got);
    return reply;
  }

  Reply Request(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength) {
    if (!SendRaw(RequestMessage(code, input, outputLength))) return Reply{};
    return ReceiveReply();
  }

  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

inline std::vector<uint8_t> Le32Bytes(uint32_t value) {
  std::vector<uint8_t> bytes;
  PutLe32(bytes, value);
  return bytes;
}

}  // namespace kd5510::testing
