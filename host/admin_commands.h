// The commands `kd5510d ctl` passes to a running host, and what each one
// answers. A table maps each command word to its handler, so later
// commands join by adding a row.
#pragma once

#include <string>
#include <vector>

#include "host/admin_socket.h"
#include "host/driver_host.h"

namespace kd5510::host {

// Exit statuses of `kd5510d ctl`.
constexpr int kCtlDone = 0;
constexpr int kCtlFailed = 1;
constexpr int kCtlUsage = 2;

AdminReply RunAdminCommand(DriverHost& host, const std::vector<std::string>& words);

}  // namespace kd5510::host
