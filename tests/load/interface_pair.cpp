/*
 * Sends numbered test frames between two interfaces and checks on arrival that each came through
 * unchanged. Settle moves an interface into its namespace, brings it up, learns its address and
 * opens the packet socket that Send and Receive use. Send builds each frame from batch, number and
 * side; Receive rebuilds the same frame from the numbers it reads and compares, so the two sides
 * share no list of frames. Both sides must be settled before the first Send, which needs the far
 * side's address.
 */
#include "tests/load/interface_pair.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace kd5510::load_test {

namespace {

constexpr uint16_t kFrameType = 0x88B5;  // local experimental: no stack takes it
constexpr size_t kHeader = 14;
constexpr size_t kNumbered = kHeader + 9;  // batch, number, side
// Ethernet's smallest and largest frames without the checksum: 14 + 46 and 14 + 1500 bytes. A
// shorter frame could be padded on the way and no longer match its length.
constexpr size_t kShortest = 60;
constexpr size_t kLongest = 1514;
constexpr int kSocketBuffer = 8 << 20;  // a whole batch waits unread, or unsent

// Packs the three values into one number, then scrambles it in steps that can each be undone, so
// for batches below 2^31 no two frames share a mix. Batch 0, number 3, side 1 starts from 3 * 2 +
// 1 = 7.
uint64_t Mix(uint32_t batch, uint32_t number, int side) {
  uint64_t x = (uint64_t{batch} << 32 | number) * 2 + static_cast<uint64_t>(side);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Copied with memcpy because the words sit at offsets 14 and 18, which are not aligned. Host byte
// order will do, as the same process writes and reads them.
void PutWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
uint32_t Word(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Frame `number` of `batch` from `side`, after its Ethernet header: its
// length and bytes follow from the three alone, so the reader can check it.
size_t FrameBody(uint32_t batch, uint32_t number, int side, uint8_t* frame) {
  const uint64_t mix = Mix(batch, number, side);
  // The remainder runs from 0 to 1454, so the length runs from 60 to 1514.
  const size_t length = kShortest + mix % (kLongest - kShortest + 1);
  PutWord(frame + kHeader, batch);
  PutWord(frame + kHeader + 4, number);
  frame[kHeader + 8] = static_cast<uint8_t>(side);
  for (size_t i = kNumbered; i < length; ++i) {
    // The eight bytes of the mix repeat in turn, each with its offset added, so bytes that moved
    // show up too. Byte 23 takes the top byte of the mix (shift 56) plus 23.
    frame[i] = static_cast<uint8_t>((mix >> (i % 8 * 8)) + i);
  }
  return length;
}

bool ParseMac(const std::string& text, uint8_t* mac) {
  unsigned b[6];
  // Text with fewer than six parts, empty text included, fails and leaves `mac` untouched.
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace

InterfacePair::InterfacePair(std::string link0, std::string link1)
    : ns_{kd5510::testing::TestNamespace("lda"), kd5510::testing::TestNamespace("ldb")},
      links_{std::move(link0), std::move(link1)} {
  // No IPv6 on the interfaces that come in: the test's frames are all
  // that crosses, so every frame the far chip drops is one of them.
  for (const kd5510::testing::TestNamespace& ns : ns_) {
    if (!ns.Made()) continue;
    const kd5510::testing::ProcessResult quiet =
        ns.Run({"/usr/sbin/sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"});
    quiet_ = quiet_ && quiet.code == 0;
  }
}

InterfacePair::~InterfacePair() {
  Drop(0);
  Drop(1);
}

bool InterfacePair::Settle(int side, std::chrono::milliseconds limit, std::string* error) {
  // The old socket goes first, so a Settle that fails leaves the side at -1, where Send and
  // Receive return at once with nothing.
  Drop(side);
  const kd5510::testing::TestNamespace& ns = ns_[side];
  const std::string& link = links_[side];
  if (kd5510::testing::LinkExists(link) && !ns.Adopt(link)) {
    *error = "cannot move " + link + " into " + ns.Name();
    return false;
  }
  if (!ns.Ip({"link", "set", link, "up"})) {
    *error = link + " cannot be brought up";
    return false;
  }
  if (!WaitCarrier(side, limit)) {
    *error = link + " has no carrier";
    return false;
  }
  if (!ParseMac(ns.LinkAttribute(link, "address"), mac_[side])) {
    *error = link + " shows no address";
    return false;
  }
  int fd = -1;
  std::string why;
  // A socket belongs to the namespace it is created in, and interface names are looked up there
  // too, so both happen inside.
  ns.Within([&] {
    fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kFrameType));
    if (fd < 0) {
      why = std::string("packet socket: ") + std::strerror(errno);
      return;
    }
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(kFrameType);
    at.sll_ifindex = static_cast<int>(if_nametoindex(link.c_str()));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    // Index 0 means the name was not found. Binding to it would listen on every interface instead
    // of this one.
    if (at.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      // The reason is put together before close, which may change errno.
      why = "binding a packet socket to " + link + ": " + std::strerror(errno);
      close(fd);
      fd = -1;
    }
  });
  // With `why` still empty the lambda never ran, so the namespace could not be entered.
  if (fd < 0) {
    *error = why.empty() ? "cannot enter " + ns.Name() : why;
    return false;
  }
  socket_[side] = fd;
  return true;
}

// May be called again on a side already dropped. No Send or Receive may be running on the side:
// they hold a copy of the descriptor, whose number could be reused once closed.
void InterfacePair::Drop(int side) {
  if (socket_[side] >= 0) close(socket_[side]);
  socket_[side] = -1;
}

bool InterfacePair::WaitCarrier(int side, std::chrono::milliseconds limit) const {
  return ns_[side].WaitLinkAttribute(links_[side], "carrier", "1", limit);
}

// The kernel counts losses and returns of the carrier alike, so equal values before and after a
// batch mean it held throughout.
long InterfacePair::CarrierChanges(int side) const {
  const std::string text = ns_[side].LinkAttribute(links_[side], "carrier_changes");
  return text.empty() ? -1 : std::stol(text);
}

unsigned InterfacePair::Send(int side, uint32_t batch, uint32_t count,
                             std::chrono::microseconds gap, const std::atomic<bool>* stop) {
  const int fd = socket_[side];
  if (fd < 0) return 0;
  std::vector<uint8_t> frame(kLongest);
  // The header is written once, since FrameBody fills only the bytes from offset 14 on.
  std::memcpy(frame.data(), mac_[1 - side], 6);
  std::memcpy(frame.data() + 6, mac_[side], 6);
  frame[12] = kFrameType >> 8;
  frame[13] = kFrameType & 0xFF;
  unsigned taken = 0;
  for (uint32_t number = 0; number < count && (stop == nullptr || !*stop); ++number) {
    const size_t length = FrameBody(batch, number, side, frame.data());
    // A frame the socket refuses is not retried: its number is skipped and not counted.
    if (send(fd, frame.data(), length, MSG_DONTWAIT) == static_cast<ssize_t>(length)) ++taken;
    std::this_thread::sleep_for(gap);
  }
  return taken;
}

Arrivals InterfacePair::Receive(int side, uint32_t batch, unsigned expected,
                                std::chrono::milliseconds limit) {
  Arrivals arrivals;
  const int fd = socket_[side];
  if (fd < 0) return arrivals;
  std::vector<bool> seen(expected, false);
  // One byte more than the longest frame, so an overlong one reads as 1515 bytes and matches no
  // valid length.
  std::vector<uint8_t> got(kLongest + 1), want(kLongest);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (arrivals.intact < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the loop's head, where the time left is worked
    // out afresh.
    if (poll(&wait, 1, static_cast<int>(left.count())) != 1) continue;
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd, got.data(), got.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < static_cast<ssize_t>(kNumbered) || from.sll_pkttype == PACKET_OUTGOING) continue;
    if (Word(got.data() + kHeader) != batch || got[kHeader + 8] != 1 - side) continue;
    const uint32_t number = Word(got.data() + kHeader + 4);
    // A number outside the batch gets length 0, which no frame read here can have, so it counts as
    // damaged. This also keeps `seen` from being indexed past its end: with 100 expected, number
    // 100 stops at `same`.
    const size_t length = number < expected ? FrameBody(batch, number, 1 - side, want.data()) : 0;
    const bool same = length == static_cast<size_t>(n) &&
                      std::memcmp(got.data() + kHeader, want.data() + kHeader, length - kHeader) == 0 &&
                      std::memcmp(got.data(), mac_[side], 6) == 0;
    if (!same || seen[number]) {
      ++arrivals.damaged;
      continue;
    }
    seen[number] = true;
    ++arrivals.intact;
  }
  return arrivals;
}

}  // namespace kd5510::load_test
