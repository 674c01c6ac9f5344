// An interface's state as rtnetlink reports it in whatever namespace the
// interface lives: administratively up, and receiving promiscuously or
// every multicast (counting the users that asked for it, a capture on a
// packet socket among them, not only the flags set with `ip link`).
#pragma once

#include <cstdint>
#include <string>

#include "platform/tap/net_namespace.h"

namespace kd5510::tap {

struct LinkFlags {
  bool exists = false;
  bool up = false;  // IFF_UP
  bool promiscuous = false;
  bool allMulticast = false;
};

// Keeps an rtnetlink socket in the process's own namespace. A query about
// another namespace makes one there for that query only: a socket kept
// would keep that namespace alive after its last user let it go, and with
// it the interfaces it holds.
class LinkQuery {
 public:
  LinkQuery() = default;
  ~LinkQuery();
  LinkQuery(const LinkQuery&) = delete;
  LinkQuery& operator=(const LinkQuery&) = delete;

  // The flags of interface `name` in `ns`; `flags->exists` false when there
  // is none of that name. False with `error` set when rtnetlink cannot be
  // asked.
  bool Read(const NetNamespace& ns, const std::string& name, LinkFlags* flags,
            std::string* error);

 private:
  bool Ask(const NetNamespace& ns, const std::string& name, LinkFlags* flags, std::string* error);
  bool OpenIn(const NetNamespace& ns, std::string* error);

  int socket_ = -1;
  uint64_t namespaceId_ = 0;
  uint32_t sequence_ = 0;
};

}  // namespace kd5510::tap
