// SIGINT and SIGTERM end the host. They are blocked in every thread (block
// them before the first thread starts) and taken by the main thread alone,
// which then shuts down in order. SIGPIPE is ignored: a peer that goes away
// shows as a failed send.
#pragma once

namespace kd5510::host {

void BlockTerminationSignals();
// Waits for SIGINT or SIGTERM and returns its number.
int WaitForTerminationSignal();

}  // namespace kd5510::host
