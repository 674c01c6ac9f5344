// The host as a service: systemd connects its stderr to the journal and
// names that stream in $JOURNAL_STREAM ("<device>:<inode>"). Lines written
// there may start with their syslog priority ("<3>"), which the journal
// takes as the entry's priority and strips (SyslogLevelPrefix), so
// `journalctl -p warning` finds the host's warnings and errors.
#pragma once

#include <string_view>

#include "host/log/host_log.h"

namespace kd5510::host {

// True when `fd` is the stream `journalStreamVariable` names (null or
// empty: unset). A stderr redirected elsewhere (a by-hand run under the
// service's environment, a pipe to a file) is not.
bool IsJournalStream(const char* journalStreamVariable, int fd);

// The host's levels as syslog priorities: errors 3, warnings (an error
// line whose text starts "warning:") 4, events 6 (informational), the
// driver's debug lines 7.
int SyslogPriority(Severity severity, std::string_view text);

}  // namespace kd5510::host
