// The host's two directories: the device directory (control endpoints and
// the admin socket) and the state directory (chip state and registry
// keys), each given by an option or found by its rule.
#pragma once

#include <string>

#include <sys/types.h>

#include "common/directory_layout.h"

namespace kd5510::host {

// The option when given, else the rule the tool uses too.
std::string ChooseDeviceDirectory(const std::string& option);

// $KD5510_STATE_DIR; else /var/lib/kd5510 for root; else
// $XDG_STATE_HOME/kd5510; else <home>/.local/state/kd5510. In the System
// layout (installed) /var/lib/kd5510 for every user after the variable. An
// empty variable counts as unset; empty when no home can be found.
std::string StateDirectoryFor(const char* stateDirVariable, uid_t effectiveUid,
                              const char* stateHomeVariable, const char* home,
                              DirectoryLayout layout);
// The rule in words for the help, the built layout's; a line end where the
// help may break it.
const char* StateDirectoryRuleText();
// The option when given, else the rule, with the home from $HOME or the
// user database.
std::string ChooseStateDirectory(const std::string& option);

// Creates the state directory (mode 0700, with missing parents) or checks
// that the existing one is a directory. False with `error` set otherwise.
bool PrepareStateDirectory(const std::string& dir, std::string* error);

}  // namespace kd5510::host
