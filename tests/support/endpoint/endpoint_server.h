// A control endpoint served by the test itself: it accepts connections on
// <dir>/<name> and answers each request message with whatever the test's
// responder returns, raw, so malformed replies can be sent on purpose.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/byte_order.h"

namespace kd5510::testing {

// A request starts with a 12-byte little-endian header (code, input length, output length), so the
// accessors need a message of at least 12 bytes. The lengths are the client's claims: input()
// takes what really followed the header, so a 16-byte message yields 4 input bytes whatever
// inputLength() says.
struct EndpointRequest {
  std::vector<uint8_t> raw;  // the whole message as it arrived
  uint32_t code() const { return LoadLe32(raw.data()); }
  uint32_t inputLength() const { return LoadLe32(raw.data() + 4); }
  uint32_t outputLength() const { return LoadLe32(raw.data() + 8); }
  std::vector<uint8_t> input() const { return {raw.begin() + 12, raw.end()}; }
};

struct EndpointReply {
  std::vector<uint8_t> bytes;
  bool closeInstead = false;  // drop the connection without replying
};

// `information` goes out as given and need not match the output: ReplyBytes(0, 9, four bytes)
// makes a 12-byte message that claims 9.
inline std::vector<uint8_t> ReplyBytes(uint32_t status, uint32_t information,
                                       const std::vector<uint8_t>& output = {}) {
  std::vector<uint8_t> bytes(8 + output.size());
  StoreLe32(bytes.data(), status);
  StoreLe32(bytes.data() + 4, information);
  std::copy(output.begin(), output.end(), bytes.begin() + 8);
  return bytes;
}

// One thread accepts, and each connection gets a worker of its own, so the responder may run on
// several threads at once.
class EndpointServer {
 public:
  using Responder = std::function<EndpointReply(const EndpointRequest&)>;

  EndpointServer(const std::string& path, Responder responder)
      : responder_(std::move(responder)) {
    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listenFd_, 16), 0);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters: the shutdown wakes accept4, and once the acceptor is joined no connection
  // or worker can be added. The workers are joined without lock_, which Serve takes to record a
  // request. Descriptors are closed last, so no number is reused while a worker still reads from
  // it.
  ~EndpointServer() {
    shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& worker : workers_) worker.join();
    for (int fd : connections_) close(fd);
    close(listenFd_);
  }

  std::vector<EndpointRequest> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> guard(lock_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::vector<uint8_t> buffer(70000);
    for (;;) {
      ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      EndpointRequest request{{buffer.begin(), buffer.begin() + got}};
      {
        // Recorded before the reply goes out, so a client that has its answer finds the request in
        // Requests().
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
      }
      // Called without lock_, so a responder may itself call Requests().
      EndpointReply reply = responder_(request);
      if (reply.closeInstead) {
        // Only shut down here; the destructor closes every descriptor in connections_ once.
        shutdown(fd, SHUT_RDWR);
        return;
      }
      send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    }
  }

  Responder responder_;
  int listenFd_ = -1;
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::vector<EndpointRequest> requests_;
};

}  // namespace kd5510::testing
