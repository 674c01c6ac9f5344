/*
 * Serves one device object to programs over a socket. The accept thread gives each admitted
 * connection a thread of its own, which opens the device, answers messages one after another and
 * closes the device at the end. mutex_ guards the flags, the connection list and the two counters;
 * changed_ is signalled when a counter drops or accepting ends. wakeFd_ breaks off every wait on a
 * socket. Teardown must run Withdraw, then Join, and only then close wakeFd_.
 */
#include "platform/ndis/control_endpoint.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/endpoint_protocol.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/events.h"
#include "platform/kernel/io_manager.h"
#include "platform/ndis/endpoint_access.h"

namespace kd5510::ndis {

namespace {

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so
// SendFileRequest still owns it and can read its status and free it.
NTSTATUS SignalRequester(PDEVICE_OBJECT /*DeviceObject*/, PIRP /*Irp*/, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// IRP_MJ_CREATE or IRP_MJ_CLOSE, sent the way the I/O manager opens and
// closes a file on the device; returns the status it completed with.
NTSTATUS SendFileRequest(PDEVICE_OBJECT device, UCHAR majorFunction) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->MajorFunction = majorFunction;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The three TRUE flags run the routine on success, error and cancellation alike, so the wait
  // below ends however the request completes. It must end before returning, because the event
  // lives on this stack frame.
  IoSetCompletionRoutine(irp, SignalRequester, &done, TRUE, TRUE, TRUE);
  IoCallDriver(device, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

struct DeviceControlResult {
  NTSTATUS Status = STATUS_SUCCESS;
  uint32_t Information = 0;
};

// One METHOD_BUFFERED device-control request on `device`; `output` holds
// OutputBufferLength bytes and receives what the device returned.
DeviceControlResult SendDeviceControl(PDEVICE_OBJECT device, const EndpointRequestHeader& header,
                                      const uint8_t* input, std::vector<uint8_t>* output) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // The I/O manager frees an IRP built this way when it completes, so there is no IoFreeIrp here.
  // Completion writes to ioStatus and the event on this stack frame, so a pending request has to
  // be waited for.
  PIRP irp = IoBuildDeviceIoControlRequest(
      header.ioControlCode, device, const_cast<uint8_t*>(input), header.inputBufferLength,
      output->data(), header.outputBufferLength, FALSE, &done, &ioStatus);
  if (irp == nullptr) return {STATUS_INSUFFICIENT_RESOURCES, 0};
  if (IoCallDriver(device, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  DeviceControlResult result;
  result.Status = ioStatus.Status;
  // The reply field has 32 bits. A plain cast would turn 0x100000001 into 1, so larger counts are
  // held at 0xFFFFFFFF.
  result.Information = ioStatus.Information > std::numeric_limits<uint32_t>::max()
                           ? std::numeric_limits<uint32_t>::max()
                           : static_cast<uint32_t>(ioStatus.Information);
  return result;
}

// Sends one reply. A peer that does not read its replies cannot hold the
// thread once the endpoint is withdrawn: the reply is then dropped.
bool SendReply(int fd, int wakeFd, NTSTATUS status, uint32_t information, const uint8_t* output,
               uint32_t outputLength) {
  uint8_t header[ENDPOINT_REPLY_HEADER_SIZE];
  EncodeReplyHeader(status, information, header);
  iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(output), outputLength}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = outputLength != 0 ? 2 : 1;
  for (;;) {
    // A full socket buffer gives EAGAIN instead of blocking, and the waiting is done in poll,
    // where wakeFd can end it. The first attempt comes before any look at wakeFd, so a request
    // finishing after withdrawal is still answered if there is room.
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent == static_cast<ssize_t>(sizeof header + outputLength);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd waits[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return false;
    if (waits[1].revents != 0) return false;
  }
}

// True when the peer has closed or shut down its end.
bool PeerHungUp(int fd) {
  pollfd state{fd, POLLRDHUP, 0};
  if (poll(&state, 1, 0) < 0) return true;
  return (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The low two bits of a control code give its transfer method: 0x222004 & 3 is 0, buffered, while
// 0x222003 & 3 is 3 and is refused.
constexpr uint32_t kTransferMethodMask = 3;
constexpr uint32_t kMethodBuffered = 0;

}  // namespace

// The thread starts last, when all members are set. Its raw pointer stays valid because the
// destructor joins it through Withdraw. Until the object takes over both descriptors, a failure
// has only wakeFd to close.
std::unique_ptr<ControlEndpoint> ControlEndpoint::Open(PDEVICE_OBJECT device,
                                                       const std::string& path,
                                                       const std::string& name,
                                                       std::string* error) {
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    *error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  const int listenFd = ListenAtEndpoint(path, error);
  if (listenFd < 0) {
    close(wakeFd);
    return nullptr;
  }
  std::unique_ptr<ControlEndpoint> endpoint(
      new ControlEndpoint(device, path, name, listenFd, wakeFd));
  endpoint->acceptThread_ = std::thread([raw = endpoint.get()] { raw->AcceptLoop(); });
  return endpoint;
}

ControlEndpoint::ControlEndpoint(PDEVICE_OBJECT device, std::string path, std::string name,
                                 int listenFd, int wakeFd)
    : device_(device),
      path_(std::move(path)),
      name_(std::move(name)),
      listenFd_(listenFd),
      wakeFd_(wakeFd),
      refusals_(name_) {}

// wakeFd_ is closed last because connection threads poll it until they end, and Join is what waits
// for that.
ControlEndpoint::~ControlEndpoint() {
  Withdraw();
  Join();
  close(wakeFd_);
}

// Setting the flag under mutex_ draws a line for ServeMessage: a request already counted in
// insideDevice_ goes on, a later one is turned away.
void ControlEndpoint::Withdraw() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (withdrawn_) return;
    withdrawn_ = true;
  }
  // The name goes first, so nobody new finds the device.
  unlink(path_.c_str());
  // Nobody reads the event descriptor, so one write leaves it readable and wakes every present and
  // later poll on it.
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    EndpointLog("%s: cannot wake the endpoint's threads: %s", name_.c_str(), std::strerror(errno));
  }
  // Joined before listenFd_ is closed, because the loop polls that descriptor; after this no
  // connection can be added.
  acceptThread_.join();
  // Connections still waiting in the backlog are refused now, not left
  // hanging until the endpoint is destroyed.
  close(listenFd_);
  listenFd_ = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // With three connections, one of them inside the device, this waits until the other two have
  // ended and both counters are 1. If the third leaves the device meanwhile, insideDevice_ drops
  // to 0 and its end is waited for too.
  changed_.wait(lock, [this] { return live_ == insideDevice_; });
}

bool ControlEndpoint::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return withdrawn_ && acceptEnded_ && live_ == 0;
}

void ControlEndpoint::Join() {
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return live_ == 0; });
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    if (connection->Thread.joinable()) connection->Thread.join();
  }
}

size_t ControlEndpoint::OpenConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

// The caller holds mutex_. Serve sets Ended under the same mutex as its last step, so a thread
// seen as ended here has released the lock, and joining it cannot deadlock.
void ControlEndpoint::JoinEndedLocked() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->Ended) {
      (*it)->Thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlEndpoint::AcceptLoop() {
  for (;;) {
    pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(waits, 2, refusals_.PollTimeoutMs());
    refusals_.FlushDue();
    if (ready < 0) {
      if (errno == EINTR) continue;
      EndpointLog("%s: cannot wait for connections: %s", name_.c_str(), std::strerror(errno));
      break;
    }
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;

    const int fd = AcceptAllowedPeer(listenFd_, refusals_);
    if (fd < 0) continue;
    // Held to the end of the pass. The new thread may run at once, but it needs this mutex to
    // lower live_, so the increment below comes first and the unsigned count cannot wrap below
    // zero.
    std::lock_guard<std::mutex> lock(mutex_);
    if (withdrawn_) {
      close(fd);
      break;
    }
    JoinEndedLocked();
    if (live_ >= kMaxConnections) {
      refusals_.Refused(": " + std::to_string(live_) + " connections are open already");
      close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->Fd = fd;
    Connection* raw = connection.get();
    // Out of threads the connection is refused; the endpoint and the others go on.
    try {
      raw->Thread = std::thread([this, raw] { Serve(raw); });
    } catch (const std::system_error& error) {
      refusals_.Refused(std::string(": cannot start its thread: ") + error.what());
      close(fd);
      continue;
    }
    connections_.push_back(std::move(connection));
    ++live_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  acceptEnded_ = true;
  changed_.notify_all();
}

// Withdrawal is checked before the socket, so messages still queued at that moment are not served.
bool ControlEndpoint::WaitForMessage(int fd) {
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (waits[1].revents != 0) return false;
    // A hang-up with a message still queued serves the message first.
    if (waits[0].revents & POLLIN) return true;
    if (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
  }
}

// The close request completes before live_ is lowered, so a count of zero means that no connection
// will send the device anything more. A device that refused to open gets no close.
void ControlEndpoint::Serve(Connection* connection) {
  const int fd = connection->Fd;
  const NTSTATUS opened = SendFileRequest(device_, IRP_MJ_CREATE);
  if (NT_SUCCESS(opened)) {
    // One spare byte shows a message longer than any valid request.
    std::vector<uint8_t> message(MAX_ENDPOINT_REQUEST_SIZE + 1);
    while (WaitForMessage(fd)) {
      iovec part{message.data(), message.size()};
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      const ssize_t got = recvmsg(fd, &header, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) break;
      // Nothing read is either the peer's end or an empty message.
      if (got == 0 && PeerHungUp(fd)) break;
      const bool truncated =
          (header.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(got) > MAX_ENDPOINT_REQUEST_SIZE;
      if (!ServeMessage(fd, message.data(), static_cast<size_t>(got), truncated)) break;
    }
    const NTSTATUS closed = SendFileRequest(device_, IRP_MJ_CLOSE);
    if (!NT_SUCCESS(closed)) {
      EndpointLog("%s: the device's close failed with 0x%08X", name_.c_str(),
                  static_cast<unsigned>(closed));
    }
  } else {
    EndpointLog("%s: the device refused to open (0x%08X)", name_.c_str(),
                static_cast<unsigned>(opened));
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  connection->Ended = true;
  --live_;
  changed_.notify_all();
}

bool ControlEndpoint::ServeMessage(int fd, const uint8_t* message, size_t size, bool truncated) {
  EndpointRequestHeader header{};
  if (truncated || !DecodeRequestMessage(message, size, &header)) {
    return SendReply(fd, wakeFd_, STATUS_INVALID_PARAMETER, 0, nullptr, 0);
  }
  if ((header.ioControlCode & kTransferMethodMask) != kMethodBuffered) {
    return SendReply(fd, wakeFd_, STATUS_INVALID_DEVICE_REQUEST, 0, nullptr, 0);
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Withdrawn meanwhile: the device is no longer reached.
    if (withdrawn_) return false;
    // Counted under the same lock as the check, so Withdraw finds this request either turned away
    // or inside the device.
    ++insideDevice_;
  }
  std::vector<uint8_t> output(header.outputBufferLength);
  const DeviceControlResult result = SendDeviceControl(
      device_, header, message + ENDPOINT_REQUEST_HEADER_SIZE, &output);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowered before the reply is sent, so Withdraw waits for the sending as well; SendReply gives
    // up waiting once wakeFd_ is readable, so a peer that does not read cannot hold it up.
    --insideDevice_;
    changed_.notify_all();
  }

  uint32_t returned = 0;
  if (NT_SUCCESS(result.Status)) {
    // The device may report more than fits: with a 16-byte buffer and 40 reported, 16 bytes are
    // sent while the reply header still says 40. A status that is no success sends no output.
    returned = result.Information < header.outputBufferLength ? result.Information
                                                              : header.outputBufferLength;
  }
  return SendReply(fd, wakeFd_, result.Status, result.Information, output.data(), returned);
}

}  // namespace kd5510::ndis
