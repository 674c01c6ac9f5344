/*
 * Moves known bytes between two network namespaces and measures what arrives, so that a test can
 * tell loss or damage from an intact transfer. Both transfers work alike: a receiver thread opens
 * its socket in one namespace and raises an atomic flag, the calling thread waits for the flag and
 * sends from the other namespace, and the result is returned after the join. The payload comes
 * from a seeded generator, so the expected bytes are made anew instead of being handed across. If
 * setup fails, a test failure is recorded and the result stays zero.
 */
#include "tests/netdev/socket_transfer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace netdev_test {

namespace {

constexpr uint16_t kStreamPort = 40000;
constexpr uint16_t kDatagramPort = 40001;
constexpr size_t kDatagramSize = 1200;
constexpr int kWaitMs = 20000;

// The state advances one byte at a time, xor before multiply, so the hash doesn't depend on how
// recv cuts the stream into pieces.
class Fnv {
 public:
  void Add(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) hash_ = (hash_ ^ data[i]) * 1099511628211ull;
  }
  uint64_t Value() const { return hash_; }

 private:
  uint64_t hash_ = 14695981039346656037ull;
};

// Each byte uses one draw and keeps its top eight bits, so a seed gives the same sequence whatever
// lengths Fill is called with.
class Stream {
 public:
  explicit Stream(uint32_t seed) : random_(seed) {}
  void Fill(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(random_() >> 24);
  }

 private:
  std::mt19937 random_;
};

// A stalled peer makes recv or send fail after 20 seconds instead of hanging the test.
void LimitWaits(int fd) {
  timeval limit{kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Zero means undecided. Both a failure, set as -1, and a flag still zero after about 20 seconds
// give false.
bool WaitFlag(const std::atomic<int>& flag) {
  for (int i = 0; i < kWaitMs / 10 && flag == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return flag > 0;
}

// The index overwrites the first bytes of the pattern, so the receiver can read it and rebuild the
// whole datagram from it. The buffer must hold kDatagramSize bytes.
void Datagram(unsigned index, uint8_t* data) {
  Stream pattern(index + 1);
  pattern.Fill(data, kDatagramSize);
  std::memcpy(data, &index, sizeof index);
}

}  // namespace

uint64_t StreamHash(uint64_t bytes, uint32_t seed) {
  Stream stream(seed);
  Fnv fnv;
  std::vector<uint8_t> chunk(65536);
  while (bytes > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, chunk.size()));
    stream.Fill(chunk.data(), n);
    fnv.Add(chunk.data(), n);
    bytes -= n;
  }
  return fnv.Value();
}

StreamOutcome SendStream(const kd5510::testing::TestNamespace& from,
                         const kd5510::testing::TestNamespace& to, const std::string& toAddress,
                         uint64_t bytes, uint32_t seed) {
  StreamOutcome outcome;
  std::atomic<int> listening{0};  // 1 listening, -1 failed
  std::thread receiver([&] {
    to.Within([&] {
      const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(kStreamPort);
      inet_pton(AF_INET, toAddress.c_str(), &address.sin_addr);
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(listener, 1) != 0) {
        listening = -1;
        close(listener);
        return;
      }
      // Raised only after listen, so the sender can't connect before the port takes connections.
      listening = 1;
      pollfd wait{listener, POLLIN, 0};
      // The poll bounds the accept: if no sender connects, the thread ends by itself and the join
      // below returns.
      const int connection = poll(&wait, 1, kWaitMs) == 1 ? accept(listener, nullptr, nullptr) : -1;
      close(listener);
      if (connection < 0) return;
      LimitWaits(connection);
      Fnv fnv;
      std::vector<uint8_t> chunk(65536);
      for (;;) {
        const ssize_t got = recv(connection, chunk.data(), chunk.size(), 0);
        // Zero is the sender's close, a negative value an error or a timeout. A stream cut short
        // shows in the byte count.
        if (got <= 0) break;
        fnv.Add(chunk.data(), static_cast<size_t>(got));
        outcome.bytes += static_cast<uint64_t>(got);
      }
      outcome.hash = fnv.Value();
      close(connection);
    });
  });
  if (WaitFlag(listening)) {
    from.Within([&] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      LimitWaits(fd);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(kStreamPort);
      inet_pton(AF_INET, toAddress.c_str(), &address.sin_addr);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        Stream stream(seed);
        std::vector<uint8_t> chunk(65536);
        uint64_t left = bytes;
        while (left > 0) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
          stream.Fill(chunk.data(), n);
          size_t sent = 0;
          while (sent < n) {
            // send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error, where SIGPIPE would end the test process.
            const ssize_t wrote = send(fd, chunk.data() + sent, n - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<size_t>(wrote);
          }
          if (sent < n) break;
          left -= n;
        }
      } else {
        ADD_FAILURE() << "connect to " << toAddress << ": " << strerror(errno);
      }
      close(fd);
    });
  } else {
    ADD_FAILURE() << "the receiver does not listen";
  }
  // The receiver writes outcome by reference, so it must be finished before outcome is read.
  receiver.join();
  return outcome;
}

unsigned SendDatagrams(const kd5510::testing::TestNamespace& from, const std::string& fromLink,
                       const kd5510::testing::TestNamespace& to, const std::string& toAddress,
                       unsigned count) {
  std::atomic<int> bound{0};
  std::atomic<bool> sent{false};
  unsigned intact = 0;
  std::thread receiver([&] {
    to.Within([&] {
      const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(kDatagramPort);
      address.sin6_addr = in6addr_any;
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        bound = -1;
        close(fd);
        return;
      }
      bound = 1;
      // The spare byte makes a longer datagram read as 1201 bytes and fail the size check, rather
      // than being cut to the right size.
      std::vector<uint8_t> got(kDatagramSize + 1);
      std::vector<uint8_t> expected(kDatagramSize);
      // Until a quiet second after the sender is done, and never longer
      // than the wait limit.
      const auto start = std::chrono::steady_clock::now();
      auto last = start;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if ((sent && now - last > std::chrono::seconds(1)) ||
            now - start > std::chrono::milliseconds(kWaitMs)) {
          break;
        }
        pollfd wait{fd, POLLIN, 0};
        // The short poll brings the loop back every 100 ms to look at sent and the clock.
        if (poll(&wait, 1, 100) != 1) continue;
        last = std::chrono::steady_clock::now();
        const ssize_t n = recv(fd, got.data(), got.size(), 0);
        if (n != static_cast<ssize_t>(kDatagramSize)) continue;
        unsigned index = 0;
        std::memcpy(&index, got.data(), sizeof index);
        if (index >= count) continue;
        Datagram(index, expected.data());
        if (std::equal(expected.begin(), expected.end(), got.begin())) ++intact;
      }
      close(fd);
    });
  });
  if (WaitFlag(bound)) {
    from.Within([&] {
      const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(kDatagramPort);
      inet_pton(AF_INET6, toAddress.c_str(), &address.sin6_addr);
      // A link-local address needs its interface named. The index is looked up inside the sender's
      // namespace, because each namespace numbers its own interfaces.
      address.sin6_scope_id = if_nametoindex(fromLink.c_str());
      std::vector<uint8_t> data(kDatagramSize);
      for (unsigned i = 0; i < count; ++i) {
        Datagram(i, data.data());
        // Only a failure of the first datagram is reported, so a dead path gives one message;
        // later losses show in the count returned.
        if (sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address) < 0 && i == 0) {
          ADD_FAILURE() << "sendto " << toAddress << "%" << fromLink << ": " << strerror(errno);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(fd);
    });
  } else {
    ADD_FAILURE() << "the datagram receiver could not bind";
  }
  // Must come before the join, or the receiver would run on to its 20-second limit.
  sent = true;
  receiver.join();
  return intact;
}

}  // namespace netdev_test
