// Where the control endpoints and the host's admin socket live. The tool and
// the host must agree on it, so both ask this one rule.
#pragma once

#include <string>

#include <sys/types.h>

#include "common/directory_layout.h"

namespace kd5510 {

// $KD5510_DEVICE_DIR; else /run/kd5510 for root; else $XDG_RUNTIME_DIR/kd5510;
// else /tmp/kd5510-<uid>. In the System layout (installed) /run/kd5510 for
// every user after the variable. An empty variable counts as unset.
std::string DeviceDirectory();

// The rule itself, over its inputs (null for an unset variable).
std::string DeviceDirectoryFor(const char* deviceDirVariable, const char* runtimeDirVariable,
                               uid_t effectiveUid, DirectoryLayout layout);

// The rule in words for the help texts, the built layout's; a line end
// where a help text may break it.
const char* DeviceDirectoryRuleText();

// What the host keeps in the device directory beside the endpoints: its
// admin socket, and the lock it takes before starting any chip (it holds
// one of that name in its state directory too).
constexpr char HOST_ADMIN_SOCKET_NAME[] = "kd5510d.ctl";
constexpr char HOST_LOCK_NAME[] = "kd5510d.lock";

// <device dir>/<name>, e.g. the endpoint of "KDUSBNET05".
std::string DeviceEndpointPath(const std::string& name);

}  // namespace kd5510
