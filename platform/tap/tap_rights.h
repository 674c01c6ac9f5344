// Whether this process may create network interfaces: /dev/net/tun exists
// and opens, and the process holds CAP_NET_ADMIN (root has it).
#pragma once

#include <string>

namespace kd5510::tap {

// False with `why` set to a short reason when interfaces cannot be made.
bool MayCreateInterfaces(std::string* why);

}  // namespace kd5510::tap
