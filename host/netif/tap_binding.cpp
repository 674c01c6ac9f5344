/*
 * Moves Ethernet frames between a TAP interface and a miniport. Bind asks the adapter for its
 * address, frame size and checksum offload, builds the send packets, creates the interface and
 * starts one thread. That thread polls the interface, reads frames into free slots and sends them
 * in batches; SendComplete gives each slot back. Packets from the adapter go the other way in
 * ReceivePackets, on the caller's thread. StopTraffic must come before the adapter halts and
 * Unbind after it, when no packet is still out.
 */
#include "host/netif/tap_binding.h"

#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/log/host_log.h"
#include "platform/ndis/oid_records.h"
#include "platform/ndis/oids.h"
#include "platform/ndis/packet_filter.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"
#include "platform/ndis/protocol_binding.h"
#include "platform/tap/internet_checksum.h"

namespace kd5510::host {

namespace {

// How often the interface's flags are read (its namespace may change at
// any time, so they are asked for rather than subscribed to).
constexpr std::chrono::milliseconds kWatchPeriod{200};
// Frames read before they go to the miniport in one call.
constexpr unsigned kReadBatch = 16;
// A read buffer for the tail of a frame too long for a send packet.
constexpr size_t kOverflowBytes = 65536;
// The filter a protocol sets at bind, as a Linux NIC receives.
constexpr ULONG kBaseFilter =
    NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
constexpr ULONG kMediaConnected = 0;  // NdisMediaStateConnected

// The slot a send packet belongs to, kept in its ProtocolReserved bytes.
void SetSlotIndex(PNDIS_PACKET packet, unsigned index) {
  // Copied bytewise, so the reserved bytes need no particular alignment; MakePackets asks the pool
  // for sizeof(unsigned) of them per packet.
  std::memcpy(packet->ProtocolReserved, &index, sizeof index);
}

unsigned SlotIndex(PNDIS_PACKET packet) {
  unsigned index = 0;
  std::memcpy(&index, packet->ProtocolReserved, sizeof index);
  return index;
}

std::string StatusText(NDIS_STATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

TapBinding::TapBinding(unsigned chip, std::string interfaceName)
    : ChipStatusBinding(chip), name_(std::move(interfaceName)), slots_(kSendPackets) {}

TapBinding::~TapBinding() {
  // The thread uses the device and the slots, so it is joined before Unbind frees them. Both calls
  // may follow earlier ones: a joined thread is not joined again, and Unbind returns when no
  // interface is owned.
  StopTraffic();
  Unbind();
}

bool TapBinding::Bound() const { return tap_.load() != nullptr; }

TapCounters TapBinding::Counters() const {
  TapCounters counters;
  counters.framesSent = counts_.framesSent;
  counters.sendFailures = counts_.sendFailures;
  counters.framesTooLong = counts_.framesTooLong;
  counters.framesMalformed = counts_.framesMalformed;
  counters.checksumsByAdapter = counts_.checksumsByAdapter;
  counters.checksumsHere = counts_.checksumsHere;
  counters.framesReceived = counts_.framesReceived;
  counters.writeFailures = counts_.writeFailures;
  counters.framesUnbound = counts_.framesUnbound;
  return counters;
}

// Goes through host_ and adapter_, so it works only between the start of Bind and Unbind; `error`
// is written on failure alone.
bool TapBinding::Query(NDIS_OID oid, void* buffer, ULONG length, std::string* error) {
  ULONG written = 0;
  ULONG needed = 0;
  const NDIS_STATUS status =
      host_->QueryInformation(adapter_, oid, buffer, length, &written, &needed);
  if (status == NDIS_STATUS_SUCCESS) return true;
  *error = "the adapter answered " + StatusText(status) + " to query " + StatusText(oid);
  return false;
}

bool TapBinding::Set(NDIS_OID oid, void* buffer, ULONG length, std::string* error) {
  ULONG read = 0;
  ULONG needed = 0;
  const NDIS_STATUS status = host_->SetInformation(adapter_, oid, buffer, length, &read, &needed);
  if (status == NDIS_STATUS_SUCCESS) return true;
  *error = "the adapter answered " + StatusText(status) + " to set " + StatusText(oid);
  return false;
}

namespace {

// NdisAdjustBufferLength: a buffer descriptor made once for a slot's
// whole room describes each frame sent from it.
void AdjustBufferLength(PNDIS_BUFFER buffer, UINT length) { buffer->ByteCount = length; }

}  // namespace

// Each slot keeps one packet with one buffer chained to it, and only the buffer's length changes
// per frame. With a virtio-net header, frameOffset is that header's size, so the miniport sees the
// frame alone. What a failure halfway leaves behind is released by FreePackets, through Bind's
// `fail`.
bool TapBinding::MakePackets(size_t frameOffset, std::string* error) {
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  NdisAllocatePacketPool(&status, &packetPool_, kSendPackets, sizeof(unsigned));
  if (status != NDIS_STATUS_SUCCESS) {
    packetPool_ = nullptr;
    *error = "no send packet pool";
    return false;
  }
  NdisAllocateBufferPool(&status, &bufferPool_, kSendPackets);
  if (status != NDIS_STATUS_SUCCESS) {
    bufferPool_ = nullptr;
    *error = "no send buffer pool";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  free_.clear();
  for (unsigned i = 0; i < kSendPackets; ++i) {
    NdisAllocatePacket(&status, &slots_[i].Packet, packetPool_);
    if (status != NDIS_STATUS_SUCCESS) {
      *error = "no send packets";
      return false;
    }
    SetSlotIndex(slots_[i].Packet, i);
    PNDIS_BUFFER buffer = nullptr;
    NdisAllocateBuffer(&status, &buffer, bufferPool_, slots_[i].Bytes + frameOffset,
                       static_cast<UINT>(tap::kMaxEthernetFrame));
    if (status != NDIS_STATUS_SUCCESS) {
      *error = "no send buffers";
      return false;
    }
    NdisChainBufferAtFront(slots_[i].Packet, buffer);
    free_.push_back(i);
  }
  return true;
}

// Copes with a half-built set: slots without a packet and null pools are skipped. Buffers and
// packets go back before the pools they came from are freed. The miniport may hold no packet at
// this point.
void TapBinding::FreePackets() {
  for (SendSlot& slot : slots_) {
    if (slot.Packet == nullptr) continue;
    PNDIS_BUFFER buffer = nullptr;
    NdisUnchainBufferAtFront(slot.Packet, &buffer);
    if (buffer != nullptr) NdisFreeBuffer(buffer);
    NdisFreePacket(slot.Packet);
    slot.Packet = nullptr;
  }
  free_.clear();
  if (bufferPool_ != nullptr) NdisFreeBufferPool(bufferPool_);
  if (packetPool_ != nullptr) NdisFreePacketPool(packetPool_);
  bufferPool_ = nullptr;
  packetPool_ = nullptr;
}

// Asks for the transmit checksums the adapter offers, as a protocol turns
// on the tasks it will use.
bool TapBinding::EnableTransmitChecksums(const TransmitChecksums& offered) {
  // The header, one task record, its checksum task buffer: 28 + 20 + 16.
  constexpr size_t kTaskAt = sizeof(NDIS_TASK_OFFLOAD_HEADER);
  // offsetof rather than sizeof, since the record ends in a placeholder TaskBuffer that the
  // checksum record overlays: 28 + 20 puts it at byte 48 of 64.
  constexpr size_t kBufferAt = kTaskAt + offsetof(NDIS_TASK_OFFLOAD, TaskBuffer);
  UCHAR request[kBufferAt + sizeof(NDIS_TASK_TCP_IP_CHECKSUM)] = {};
  NDIS_TASK_OFFLOAD_HEADER header{};
  header.Version = NDIS_TASK_OFFLOAD_VERSION;
  header.Size = sizeof(NDIS_TASK_OFFLOAD_HEADER);
  header.OffsetFirstTask = kTaskAt;
  header.EncapsulationFormat.Encapsulation = IEEE_802_3_Encapsulation;
  std::memcpy(request, &header, sizeof header);
  const ULONG task[] = {NDIS_TASK_OFFLOAD_VERSION, sizeof(NDIS_TASK_OFFLOAD), TcpIpChecksumNdisTask,
                        0, sizeof(NDIS_TASK_TCP_IP_CHECKSUM)};
  std::memcpy(request + kTaskAt, task, sizeof task);
  NDIS_TASK_TCP_IP_CHECKSUM wanted{};
  if (offered.tcp4) wanted.V4Transmit |= CHECKSUM_CAPABILITY_TCP;
  if (offered.udp4) wanted.V4Transmit |= CHECKSUM_CAPABILITY_UDP;
  if (offered.tcp6) wanted.V6Transmit |= CHECKSUM_CAPABILITY_TCP;
  if (offered.udp6) wanted.V6Transmit |= CHECKSUM_CAPABILITY_UDP;
  std::memcpy(request + kBufferAt, &wanted, sizeof wanted);
  std::string error;
  // A refusal is not fatal: Bind then clears offered_ and makes the interface without a virtio-net
  // header.
  if (!Set(OID_TCP_TASK_OFFLOAD, request, sizeof request, &error)) {
    ChipError(Chip(), "%s: checksum offload stays off: %s", name_.c_str(), error.c_str());
    return false;
  }
  return true;
}

// The steps follow what each needs: the offload answer decides the slot layout, and the packets
// must exist before the thread can send. Each exit through `fail` comes before tap_ is published
// and the thread starts, so only the device, the packets and the pointers need undoing.
bool TapBinding::Bind(ndis::MiniportHost& host, ndis::MiniportAdapter* adapter,
                      std::string* error) {
  host_ = &host;
  adapter_ = adapter;
  handle_ = adapter->MiniportAdapterHandle();
  auto fail = [&](const std::string& why) {
    *error = "interface " + name_ + ": " + why;
    ownedTap_.reset();
    FreePackets();
    host_ = nullptr;
    adapter_ = nullptr;
    handle_ = nullptr;
    return false;
  };

  std::string why;
  uint8_t address[6] = {};
  ULONG maximumFrame = 0;
  if (!Query(OID_802_3_CURRENT_ADDRESS, address, sizeof address, &why) ||
      !Query(OID_GEN_MAXIMUM_FRAME_SIZE, &maximumFrame, sizeof maximumFrame, &why)) {
    return fail(why);
  }
  // The checksums the driver's offload state lets the adapter fill in; an
  // adapter that offers none gets no virtio-net header at all.
  struct {
    NDIS_TASK_OFFLOAD_HEADER Header;
    UCHAR Tasks[64];
  } offload{};
  offload.Header.Version = NDIS_TASK_OFFLOAD_VERSION;
  offload.Header.Size = sizeof(NDIS_TASK_OFFLOAD_HEADER);
  offload.Header.EncapsulationFormat.Encapsulation = IEEE_802_3_Encapsulation;
  offered_ = TransmitChecksums{};
  // Only a task record directly behind the header is read. A failed query or another offset leaves
  // no checksums offered, and Bind goes on.
  if (Query(OID_TCP_TASK_OFFLOAD, &offload, sizeof offload, &why) &&
      offload.Header.OffsetFirstTask == sizeof(NDIS_TASK_OFFLOAD_HEADER)) {
    NDIS_TASK_TCP_IP_CHECKSUM capabilities{};
    std::memcpy(&capabilities,
                offload.Tasks + offsetof(NDIS_TASK_OFFLOAD, TaskBuffer), sizeof capabilities);
    offered_ = TransmitChecksumsOf(capabilities);
  }
  if (offered_.Any() && !EnableTransmitChecksums(offered_)) offered_ = TransmitChecksums{};

  // The offset has to agree with the vnetHeader option below, which makes the kernel put that
  // header before each frame read.
  if (!MakePackets(offered_.Any() ? tap::kVnetHeaderSize : 0, &why)) return fail(why);
  tap::TapOptions options;
  options.name = name_;
  options.vnetHeader = offered_.Any();
  ownedTap_ = tap::TapDevice::Create(options, &why);
  if (ownedTap_ == nullptr) return fail(why);
  // TUN_F_CSUM lets the kernel leave checksums unfinished. No segmentation flag is passed, so
  // PrepareFrame counts a GSO frame as malformed.
  if (!ownedTap_->SetHardwareAddress(address, &why) || !ownedTap_->SetMtu(maximumFrame, &why) ||
      (offered_.Any() && !ownedTap_->SetOffload(TUN_F_CSUM, &why))) {
    return fail(why);
  }
  ULONG filter = kBaseFilter;
  // Once the filter is set packets may be indicated; until tap_ is set ReceivePackets counts them
  // as unbound and returns them.
  if (!Set(OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter, &why)) return fail(why);
  packetFilter_ = filter;

  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return fail(std::string("eventfd: ") + strerror(errno));
  {
    // The media state now, and from here on every indication, under one
    // lock: an indication cannot slip in between.
    std::lock_guard<std::mutex> lock(mutex_);
    ULONG media = 1;
    // Anything but 0 counts as disconnected, so a failed query starts the interface with its
    // carrier off.
    if (!Query(OID_GEN_MEDIA_CONNECT_STATUS, &media, sizeof media, &why)) media = 1;
    tap_ = ownedTap_.get();
    stopping_ = false;
    SetCarrierLocked(media == kMediaConnected);
  }
  watchFailed_ = false;
  readFailed_ = false;
  gone_ = false;
  thread_ = std::thread([this] { Run(); });
  ChipLog(Chip(),
          "interface %s: %02x:%02x:%02x:%02x:%02x:%02x, mtu %u, checksum offload %s",
          name_.c_str(), address[0], address[1], address[2], address[3], address[4], address[5],
          static_cast<unsigned>(maximumFrame), offered_.Any() ? "on" : "off");
  return true;
}

// Ends the thread wherever it waits: notify_all reaches the condition variable, the eventfd write
// reaches poll. Packets already with the miniport are not waited for; they come back through
// SendComplete.
void TapBinding::StopTraffic() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the thread cannot test the flag, miss the notify and then fall
    // asleep.
    stopping_ = true;
  }
  slotFreed_.notify_all();
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

void TapBinding::Unbind() {
  if (ownedTap_ == nullptr) return;
  // Cleared before the device is destroyed, so a later ReceivePackets or carrier change finds null
  // and leaves it alone.
  tap_ = nullptr;
  ownedTap_.reset();
  FreePackets();
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
  host_ = nullptr;
  adapter_ = nullptr;
  handle_ = nullptr;
  const TapCounters c = Counters();
  ChipLog(Chip(),
          "interface %s removed; frames sent %llu, received %llu; dropped: too long %llu, "
          "malformed %llu, send failed %llu, not written %llu",
          name_.c_str(), static_cast<unsigned long long>(c.framesSent),
          static_cast<unsigned long long>(c.framesReceived),
          static_cast<unsigned long long>(c.framesTooLong),
          static_cast<unsigned long long>(c.framesMalformed),
          static_cast<unsigned long long>(c.sendFailures),
          static_cast<unsigned long long>(c.writeFailures + c.framesUnbound));
}

// The caller holds mutex_, which keeps the state queried by Bind and the states indicated later in
// order. Without a device the state is only recorded.
void TapBinding::SetCarrierLocked(bool connected) {
  connected_ = connected;
  tap::TapDevice* tap = tap_.load();
  std::string error;
  if (tap != nullptr && !tap->SetCarrier(connected, &error)) ChipError(Chip(), "%s", error.c_str());
}

void TapBinding::StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                                  PVOID StatusBuffer, UINT StatusBufferSize) {
  ChipStatusBinding::StatusIndication(MiniportAdapterHandle, GeneralStatus, StatusBuffer,
                                      StatusBufferSize);
  if (GeneralStatus != NDIS_STATUS_MEDIA_CONNECT && GeneralStatus != NDIS_STATUS_MEDIA_DISCONNECT) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  SetCarrierLocked(GeneralStatus == NDIS_STATUS_MEDIA_CONNECT);
}

// Writes each packet's buffers to the interface in one gathered call. The whole array is returned
// after the loop, whatever became of each packet, because the parts point into packet memory until
// Write is done.
void TapBinding::ReceivePackets(NDIS_HANDLE /*MiniportAdapterHandle*/, PPNDIS_PACKET Packets,
                                UINT Count) {
  tap::TapDevice* tap = tap_.load();
  // The kernel checks every received checksum itself: the driver passes no
  // verdict of the chip's up with its packets.
  uint8_t header[tap::kVnetHeaderSize] = {};
  constexpr int kMaxParts = 16;
  for (UINT i = 0; i < Count; ++i) {
    if (tap == nullptr) {
      ++counts_.framesUnbound;
      continue;
    }
    iovec parts[kMaxParts];
    int count = 0;
    // The interface expects the header on writes too; all zero, it asks for no checksum work and
    // no segmentation.
    if (tap->VnetHeader()) parts[count++] = {header, sizeof header};
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(Packets[i], nullptr, nullptr, &buffer, nullptr);
    for (; buffer != nullptr && count < kMaxParts; NdisGetNextBuffer(buffer, &buffer)) {
      PVOID address = nullptr;
      UINT length = 0;
      NdisQueryBufferSafe(buffer, &address, &length, NormalPagePriority);
      if (address != nullptr && length != 0) parts[count++] = {address, length};
    }
    // A buffer left over means the packet has more parts than fit, so it is dropped rather than
    // written cut short. With a header in parts[0], 15 parts remain for data; empty buffers take
    // none.
    if (buffer != nullptr || tap->Write(parts, count) < 0) {
      ++counts_.writeFailures;
    } else {
      ++counts_.framesReceived;
    }
  }
  NdisReturnPackets(Packets, Count);
}

void TapBinding::SendComplete(NDIS_HANDLE /*MiniportAdapterHandle*/, PNDIS_PACKET Packet,
                              NDIS_STATUS Status) {
  if (Status == NDIS_STATUS_SUCCESS) {
    ++counts_.framesSent;
  } else {
    ++counts_.sendFailures;
  }
  // Success and failure alike free the slot, or the thread would run out of packets to send.
  ReleaseSlot(SlotIndex(Packet));
}

void TapBinding::ReleaseSlot(unsigned index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(index);
  }
  slotFreed_.notify_one();
}

// Each turn reads the flags if that is due, waits for a free slot, then waits for a frame. The
// waits end at about nextWatch, so the flags are still followed with no traffic or no free slot.
void TapBinding::Run() {
  std::vector<uint8_t> overflow(kOverflowBytes);
  auto nextWatch = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextWatch) {
      WatchInterface();
      nextWatch = now + kWatchPeriod;
    }
    {
      // Backpressure: while the miniport holds every send packet, the
      // interface is not read.
      std::unique_lock<std::mutex> lock(mutex_);
      slotFreed_.wait_until(lock, nextWatch, [this] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      if (free_.empty()) continue;
    }
    // A lasting error would make poll return at once and spin the loop, so the interface is polled
    // no more; the thread keeps watching the flags until it is stopped.
    if (readFailed_) {
      std::unique_lock<std::mutex> lock(mutex_);
      slotFreed_.wait_until(lock, nextWatch, [this] { return stopping_; });
      continue;
    }
    pollfd waits[2] = {{tap_.load()->Fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextWatch - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.4 ms left becomes 0; the added 1 ms keeps poll from spinning
    // until the watch is due. A time already past is clamped to 0.
    const int ready = poll(waits, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1);
    if (ready <= 0 || (waits[1].revents & POLLIN) != 0) continue;
    if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      ChipError(Chip(), "interface %s: the kernel closed it; its traffic stops", name_.c_str());
      readFailed_ = true;
      gone_ = true;
      continue;
    }
    if (waits[0].revents & POLLIN) ReadAndSend(overflow);
  }
}

// Reads until the queue is empty, a read fails, the slots run out or a stop is asked for. A
// partial batch is sent on the way out: with enough free slots, 20 waiting frames make one call
// with 16 packets and one with 4.
void TapBinding::ReadAndSend(std::vector<uint8_t>& overflow) {
  tap::TapDevice* tap = tap_.load();
  const size_t header = tap->VnetHeader() ? tap::kVnetHeaderSize : 0;
  PNDIS_PACKET batch[kReadBatch];
  UINT batched = 0;
  for (;;) {
    unsigned index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.empty() || stopping_) break;
      index = free_.back();
      free_.pop_back();
    }
    SendSlot& slot = slots_[index];
    // The second part takes what a frame exceeds the slot by, so its full length shows and it can
    // be dropped instead of sent cut off.
    iovec parts[2] = {{slot.Bytes, header + tap::kMaxEthernetFrame},
                      {overflow.data(), overflow.size()}};
    const ssize_t got = tap->Read(parts, 2);
    if (got < 0) {
      // Saved first, as the lock below may change errno.
      const int code = errno;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(index);
      }
      // EAGAIN is the usual end, the queue being empty; after EINTR the read is tried again on a
      // later turn.
      if (code != EAGAIN && code != EINTR) {
        ChipError(Chip(), "interface %s: read: %s; its traffic stops", name_.c_str(),
                  strerror(code));
        readFailed_ = true;
        // The device's interface was taken away under the descriptor.
        if (code == EBADFD) gone_ = true;
      }
      break;
    }
    const size_t length = static_cast<size_t>(got);
    bool keep = false;
    if (length > header + tap::kMaxEthernetFrame) {
      ++counts_.framesTooLong;
    } else if (length > header) {
      keep = PrepareFrame(slot, length);
    }
    // Too long, malformed, or no longer than the header: the slot goes straight back, in the last
    // case uncounted.
    if (!keep) {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(index);
      continue;
    }
    batch[batched++] = slot.Packet;
    if (batched == kReadBatch) {
      NdisSendPackets(handle_, batch, batched);
      batched = 0;
    }
  }
  if (batched > 0) NdisSendPackets(handle_, batch, batched);
}

// Finishes what the kernel left undone in the frame, then sets the slot's buffer to the frame's
// length without the header. On false the caller still owns the slot and puts it back.
bool TapBinding::PrepareFrame(SendSlot& slot, size_t length) {
  size_t offset = 0;
  if (tap_.load()->VnetHeader()) {
    tap::VnetHeader vnet;
    tap::ParseVnetHeader(slot.Bytes, length, &vnet);
    offset = tap::kVnetHeaderSize;
    uint8_t* frame = slot.Bytes + offset;
    const size_t frameLength = length - offset;
    if (vnet.gsoType != tap::kVnetGsoNone) {
      ++counts_.framesMalformed;  // segmentation was never offered
      return false;
    }
    if (vnet.flags & tap::kVnetNeedsChecksum) {
      // The adapter's offload is preferred; a checksum it does not cover is computed here. If that
      // fails too, the frame is dropped as malformed.
      if (AdapterCompletesChecksum(offered_, frame, frameLength, vnet.csumStart, vnet.csumOffset)) {
        ++counts_.checksumsByAdapter;
      } else if (tap::CompleteChecksum(frame, frameLength, vnet.csumStart, vnet.csumOffset)) {
        ++counts_.checksumsHere;
      } else {
        ++counts_.framesMalformed;
        return false;
      }
    }
  }
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(slot.Packet, nullptr, nullptr, &buffer, nullptr);
  AdjustBufferLength(buffer, static_cast<UINT>(length - offset));
  return true;
}

// Runs on Run's thread and turns the interface's flags into the packet filter. The filter is
// rebuilt from kBaseFilter each time, so leaving promiscuous mode drops its bit again: 0x0B
// becomes 0x2B and then 0x0B.
void TapBinding::WatchInterface() {
  tap::TapDevice* tap = tap_.load();
  if (tap == nullptr) return;
  tap::LinkFlags flags;
  std::string error;
  const tap::NetNamespace where = tap->Namespace();
  if (!linkQuery_.Read(where, tap->CurrentName(), &flags, &error)) {
    // Logged once per run of failures; a good read clears the flag.
    if (!watchFailed_) ChipError(Chip(), "interface %s: %s", name_.c_str(), error.c_str());
    watchFailed_ = true;
    return;
  }
  watchFailed_ = false;
  if (!flags.exists) return;
  ULONG filter = kBaseFilter;
  if (flags.promiscuous) filter |= NDIS_PACKET_TYPE_PROMISCUOUS;
  if (flags.allMulticast) filter |= NDIS_PACKET_TYPE_ALL_MULTICAST;
  if (filter == packetFilter_) return;
  if (!Set(OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter, &error)) {
    ChipError(Chip(), "interface %s: %s", name_.c_str(), error.c_str());
    return;
  }
  // Recorded only after the adapter accepted it, so a refused filter is tried again at the next
  // watch.
  packetFilter_ = filter;
  ChipLog(Chip(), "interface %s: packet filter 0x%02X%s%s", name_.c_str(),
          static_cast<unsigned>(filter), flags.promiscuous ? ", promiscuous" : "",
          flags.allMulticast ? ", all multicast" : "");
}

}  // namespace kd5510::host
