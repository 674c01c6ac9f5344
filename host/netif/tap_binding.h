// The protocol side of one chip's adapter as a Linux network interface: a
// TAP device named after the chip. Frames the kernel sends out of the
// interface go to the miniport's send handler in arrays, as NDIS hands
// them over; packets the miniport indicates are written to the interface
// and returned. The interface carries the adapter's current address and
// its maximum frame size, its carrier follows the media state the driver
// indicates, and its promiscuous and all-multicast state reach the driver
// as the packet filter. The link changes are logged as for any chip.
//
//   TapBinding binding(chip, "kd0");       // setup.Protocol = &binding
//   host.AddAdapter(setup, &adapter);
//   binding.Bind(host, adapter, &error);   // the interface appears
//   binding.StopTraffic();                 // before Halt
//   host.HaltAdapter(adapter);
//   binding.Unbind();                      // the interface goes
//
// Sends are bounded by a fixed set of send packets: while the miniport
// holds all of them the interface is not read, so the kernel's own queue
// takes the pressure. The binding outlives every adapter of its chip and
// binds each in turn, under the same interface name.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/netif/chip_status_binding.h"
#include "host/netif/tap_offload.h"
#include "platform/ndis/miniport_host.h"
#include "platform/tap/frame_headers.h"
#include "platform/tap/link_flags.h"
#include "platform/tap/tap_device.h"
#include "platform/tap/vnet_header.h"

namespace kd5510::host {

// What crossed the interface, counted over the binding's life.
struct TapCounters {
  uint64_t framesSent = 0;        // read from the interface, sent by the adapter
  uint64_t sendFailures = 0;      // read, but the adapter failed them (link down, halting)
  uint64_t framesTooLong = 0;     // read, longer than the adapter's largest frame: dropped
  uint64_t framesMalformed = 0;   // read with a header the interface never asked for: dropped
  uint64_t checksumsByAdapter = 0;  // checksums the kernel left, filled in by the adapter
  uint64_t checksumsHere = 0;       // checksums the kernel left, filled in here
  uint64_t framesReceived = 0;    // indicated by the adapter, written to the interface
  uint64_t writeFailures = 0;     // indicated, but the interface refused them
  uint64_t framesUnbound = 0;     // indicated while the adapter had no interface
};

class TapBinding : public ChipStatusBinding {
 public:
  // The send packets the binding owns: what the miniport may hold at once.
  static constexpr unsigned kSendPackets = 64;

  TapBinding(unsigned chip, std::string interfaceName);
  ~TapBinding() override;
  TapBinding(const TapBinding&) = delete;
  TapBinding& operator=(const TapBinding&) = delete;

  // After a successful Initialize: makes the interface for `adapter` and
  // starts passing frames. False with `error` set, nothing left behind,
  // when the interface or the packets cannot be had.
  bool Bind(ndis::MiniportHost& host, ndis::MiniportAdapter* adapter, std::string* error);
  // Before Halt: stops reading the interface and watching its flags.
  void StopTraffic();
  // After Halt (every packet is back): removes the interface and logs what
  // it carried.
  void Unbind();

  const std::string& InterfaceName() const { return name_; }
  bool Bound() const;
  // The kernel closed the bound interface (deleted from outside): it is
  // bound no more in fact, and stays gone until the next adapter binds.
  bool Gone() const { return gone_.load(); }
  TapCounters Counters() const;

  void ReceivePackets(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET Packets,
                      UINT Count) override;
  void SendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet,
                    NDIS_STATUS Status) override;
  void StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                        PVOID StatusBuffer, UINT StatusBufferSize) override;

 private:
  struct SendSlot {
    PNDIS_PACKET Packet = nullptr;
    uint8_t Bytes[tap::kVnetHeaderSize + tap::kMaxEthernetFrame];
  };
  struct Counts {
    std::atomic<uint64_t> framesSent{0};
    std::atomic<uint64_t> sendFailures{0};
    std::atomic<uint64_t> framesTooLong{0};
    std::atomic<uint64_t> framesMalformed{0};
    std::atomic<uint64_t> checksumsByAdapter{0};
    std::atomic<uint64_t> checksumsHere{0};
    std::atomic<uint64_t> framesReceived{0};
    std::atomic<uint64_t> writeFailures{0};
    std::atomic<uint64_t> framesUnbound{0};
  };

  bool Query(NDIS_OID oid, void* buffer, ULONG length, std::string* error);
  bool Set(NDIS_OID oid, void* buffer, ULONG length, std::string* error);
  // A packet and a buffer for each slot, the buffer at `frameOffset` in it.
  bool MakePackets(size_t frameOffset, std::string* error);
  void FreePackets();
  bool EnableTransmitChecksums(const TransmitChecksums& offered);
  void SetCarrierLocked(bool connected);

  void Run();
  void WatchInterface();
  // Reads what waits on the interface, as long as send packets are free,
  // and hands it to the miniport.
  void ReadAndSend(std::vector<uint8_t>& overflow);
  // Takes a frame read into `slot` as a packet to send; false when dropped.
  bool PrepareFrame(SendSlot& slot, size_t length);
  void ReleaseSlot(unsigned index);

  const std::string name_;

  // Set by Bind, cleared by Unbind; the miniport's threads read them.
  ndis::MiniportHost* host_ = nullptr;
  ndis::MiniportAdapter* adapter_ = nullptr;
  NDIS_HANDLE handle_ = nullptr;
  std::atomic<tap::TapDevice*> tap_{nullptr};
  std::unique_ptr<tap::TapDevice> ownedTap_;
  TransmitChecksums offered_;

  mutable std::mutex mutex_;  // guards the free list, the carrier and `stopping_`
  std::condition_variable slotFreed_;
  std::vector<SendSlot> slots_;
  std::vector<unsigned> free_;
  NDIS_HANDLE packetPool_ = nullptr;
  NDIS_HANDLE bufferPool_ = nullptr;
  bool stopping_ = false;
  bool connected_ = false;

  int wake_ = -1;  // eventfd: wakes the thread out of poll
  std::thread thread_;
  tap::LinkQuery linkQuery_;
  ULONG packetFilter_ = 0;
  bool watchFailed_ = false;
  bool readFailed_ = false;
  std::atomic<bool> gone_{false};  // read from `ctl list`, set by Run

  Counts counts_;
};

}  // namespace kd5510::host
