// A control endpoint: one device object served at a socket, the way the
// I/O manager serves a named device to user programs.
//
// - Connecting opens the device: an IRP_MJ_CREATE reaches it before the
//   first request; when the connection ends, an IRP_MJ_CLOSE follows.
// - Each request message (common/endpoint_protocol.h) becomes one
//   IRP_MJ_DEVICE_CONTROL with a METHOD_BUFFERED system buffer built by the
//   kernel layer's I/O manager; the reply carries the completion status,
//   the bytes returned and, for a success, the output.
// - A malformed message is answered STATUS_INVALID_PARAMETER and reaches no
//   device; a code of another transfer method, which this I/O manager does
//   not build, is answered STATUS_INVALID_DEVICE_REQUEST.
// - One thread per connection; requests on a connection are served one at a
//   time, connections run side by side, at most kMaxConnections of them.
// - Peers are checked at accept (endpoint_access.h).
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/device_object.h"
#include "platform/ndis/refusal_log.h"

namespace kd5510::ndis {

class ControlEndpoint {
 public:
  // Serves `device` at `path` (its directory prepared beforehand); `name`
  // labels the log lines. Null with `error` set when the socket cannot be
  // made.
  static std::unique_ptr<ControlEndpoint> Open(PDEVICE_OBJECT device, const std::string& path,
                                               const std::string& name, std::string* error);
  // Withdraws and joins.
  ~ControlEndpoint();
  ControlEndpoint(const ControlEndpoint&) = delete;
  ControlEndpoint& operator=(const ControlEndpoint&) = delete;

  // Stops serving: the socket file goes, no connection is accepted and no
  // new request reaches the device; idle connections are closed (their
  // close reaches the device). A request the device is serving goes on: it
  // is answered, then its connection closes. Returns when every connection
  // has ended except those still inside the device. Later calls do nothing.
  void Withdraw();
  // True when every connection has ended; the device is no longer used.
  bool Finished();
  // After Withdraw: waits until every connection has ended and joins the
  // threads.
  void Join();

  // Connections open now (for tests and logs).
  size_t OpenConnections();

  // Connections served at once; one more is refused (closed at once and
  // logged), as is one whose thread cannot be started.
  static constexpr size_t kMaxConnections = 32;

 private:
  struct Connection {
    int Fd = -1;
    bool Ended = false;
    std::thread Thread;
  };

  ControlEndpoint(PDEVICE_OBJECT device, std::string path, std::string name, int listenFd,
                  int wakeFd);

  void AcceptLoop();
  void Serve(Connection* connection);
  // Serves one received message; false when the reply cannot be sent.
  bool ServeMessage(int fd, const uint8_t* message, size_t size, bool truncated);
  // Waits for the next message or for the endpoint's withdrawal; false when
  // the connection should end.
  bool WaitForMessage(int fd);
  void JoinEndedLocked();

  PDEVICE_OBJECT const device_;
  const std::string path_;
  const std::string name_;
  int listenFd_;      // closed at withdrawal
  const int wakeFd_;  // readable once the endpoint is withdrawn
  RefusalLog refusals_;  // the accept loop's own

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Connection>> connections_;
  size_t live_ = 0;             // connection threads not yet ended
  size_t insideDevice_ = 0;     // of them, inside a device-control request
  bool withdrawn_ = false;
  bool acceptEnded_ = false;
  std::thread acceptThread_;
};

}  // namespace kd5510::ndis
