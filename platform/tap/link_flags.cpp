/*
 * Asks the kernel over rtnetlink about one interface by name and reduces the answer to a few
 * booleans. Read calls Ask, which has OpenIn supply a socket in the wanted namespace, sends one
 * RTM_GETLINK request and receives until a message carries that request's sequence number;
 * ReadLinkMessage then fills the flags. The socket, the id of its namespace and the sequence
 * counter live on between calls with no lock around them, so one LinkQuery serves one query at a
 * time.
 */
#include "platform/tap/link_flags.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd5510::tap {

namespace {

constexpr int kReceiveTimeoutMs = 1000;

// The request as the kernel reads it: netlink header, link info, then a single name attribute. The
// attribute space holds the longest name Ask accepts together with its terminator.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg info;
  char attributes[RTA_SPACE(IFNAMSIZ)];
};

// A payload shorter than four bytes reads as 0, which the caller takes as nobody asking for the
// mode.
uint32_t AttributeU32(const rtattr* attribute) {
  uint32_t value = 0;
  if (RTA_PAYLOAD(attribute) >= sizeof(value)) std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
  return value;
}

void ReadLinkMessage(const nlmsghdr* message, LinkFlags* flags) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
  flags->exists = true;
  flags->up = (info->ifi_flags & IFF_UP) != 0;
  flags->promiscuous = (info->ifi_flags & IFF_PROMISC) != 0;
  flags->allMulticast = (info->ifi_flags & IFF_ALLMULTI) != 0;
  int remaining = static_cast<int>(IFLA_PAYLOAD(message));
  for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, remaining);
       attribute = RTA_NEXT(attribute, remaining)) {
    // A count above 0 turns the flag on even where ifi_flags lacks the bit; a count of 0 does not
    // clear a bit found there.
    if (attribute->rta_type == IFLA_PROMISCUITY && AttributeU32(attribute) > 0) {
      flags->promiscuous = true;
    } else if (attribute->rta_type == IFLA_ALLMULTI && AttributeU32(attribute) > 0) {
      flags->allMulticast = true;
    }
  }
}

}  // namespace

LinkQuery::~LinkQuery() {
  if (socket_ >= 0) close(socket_);
}

bool LinkQuery::OpenIn(const NetNamespace& ns, std::string* error) {
  const uint64_t id = ns.Id();
  if (socket_ >= 0 && id == namespaceId_) return true;
  if (socket_ >= 0) close(socket_);
  // Forgotten before anything below can fail, so an early return cannot leave a closed descriptor
  // for the destructor to close again.
  socket_ = -1;
  int made = -1;
  int failure = 0;
  if (!ns.Run(
          [&] {
            made = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            // errno belongs to the thread, and Run may use another one, so the code is carried out
            // in a variable.
            if (made < 0) failure = errno;
          },
          error)) {
    return false;
  }
  if (made < 0) {
    *error = std::string("rtnetlink socket: ") + strerror(failure);
    return false;
  }
  // Split into seconds and microseconds: 1000 ms gives {1, 0}. It bounds each recv, not the query
  // as a whole.
  timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
  setsockopt(made, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  socket_ = made;
  namespaceId_ = id;
  return true;
}

bool LinkQuery::Read(const NetNamespace& ns, const std::string& name, LinkFlags* flags,
                     std::string* error) {
  const bool answered = Ask(ns, name, flags, error);
  // Done whether or not Ask succeeded; the next OpenIn finds -1 and makes a new socket.
  if (!ns.IsOwn() && socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  return answered;
}

bool LinkQuery::Ask(const NetNamespace& ns, const std::string& name, LinkFlags* flags,
                    std::string* error) {
  *flags = LinkFlags{};
  if (name.empty() || name.size() >= IFNAMSIZ) {
    *error = "bad interface name '" + name + "'";
    return false;
  }
  if (!OpenIn(ns, error)) return false;

  LinkRequest request{};
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = ++sequence_;
  request.info.ifi_family = AF_UNSPEC;
  auto* attribute = reinterpret_cast<rtattr*>(request.attributes);
  attribute->rta_type = IFLA_IFNAME;
  // RTA_LENGTH adds the 4-byte attribute header: "tap0" with its terminator gives 4 + 5 = 9.
  // RTA_ALIGN rounds that to 12 in nlmsg_len below, after 32 bytes of netlink header and link
  // info, 44 in all.
  attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(name.size() + 1));
  std::memcpy(RTA_DATA(attribute), name.c_str(), name.size() + 1);
  request.header.nlmsg_len =
      static_cast<uint32_t>(NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(attribute->rta_len));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(socket_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    *error = std::string("rtnetlink request: ") + strerror(errno);
    return false;
  }

  alignas(nlmsghdr) char reply[16384];
  for (;;) {
    const ssize_t received = recv(socket_, reply, sizeof reply, 0);
    if (received < 0) {
      // An interrupted wait starts over; a timeout arrives as another errno and ends the query
      // with an error.
      if (errno == EINTR) continue;
      *error = std::string("rtnetlink reply: ") + strerror(errno);
      return false;
    }
    int remaining = static_cast<int>(received);
    for (const auto* message = reinterpret_cast<const nlmsghdr*>(reply);
         NLMSG_OK(message, static_cast<unsigned>(remaining)); message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_seq != sequence_) continue;  // a late answer to an earlier question
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        // No such interface is an answer, not a failure: `exists` is still false from the reset at
        // the top.
        if (failure->error == -ENODEV) return true;
        *error = std::string("rtnetlink: ") + strerror(-failure->error);
        return false;
      }
      if (message->nlmsg_type == RTM_NEWLINK) {
        ReadLinkMessage(message, flags);
        return true;
      }
    }
  }
}

}  // namespace kd5510::tap
