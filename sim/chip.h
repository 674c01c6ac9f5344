// The KD5510 chip model: a USB device with vendor requests on its default
// pipe, bulk endpoints for the Ethernet data path, an efuse, an SPI flash
// behind a flash engine, a PHY and a cable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/usb_device/pending_in_queue.h"
#include "platform/usb_device/usb_device.h"
#include "sim/cable.h"
#include "sim/chip_options.h"
#include "sim/efuse.h"
#include "sim/fault_knobs.h"
#include "sim/flash_engine.h"
#include "sim/link_partner.h"
#include "sim/nor_flash.h"
#include "sim/persistence.h"
#include "sim/phy.h"

namespace kd5510::sim {

struct ChipStats {
  uint64_t framesSent = 0;          // put on the cable
  uint64_t framesNotSent = 0;      // sent while halted or without link
  uint64_t malformedTransfers = 0;  // bulk OUT transfers cut short by a bad header
  uint64_t framesReceived = 0;      // taken into the receive FIFO
  uint64_t framesFiltered = 0;      // not addressed to this station
  uint64_t framesDropped = 0;       // halted, FIFO full, or larger than the read
  uint64_t framesBad = 0;           // runt, giant or bad check sequence
  uint64_t framesDelivered = 0;     // handed to the host in receive records
  uint64_t rawTransfersDelivered = 0;
  uint64_t holdOffs = 0;            // times the receive FIFO held the sender off
  uint64_t macControlFrames = 0;   // MAC control frames (PAUSE) taken by the MAC, never handed up
  uint64_t pausesHonoured = 0;      // PAUSE frames that stopped the transmitter on a link with flow control
};

// One control transfer as the chip saw it.
struct ControlRecord {
  kd5510::UsbSetupPacket setup;
  std::vector<uint8_t> data;  // OUT data, or the IN data returned
  kd5510::usb_device::UsbResult result;
};

class Kd5510Chip : public kd5510::usb_device::UsbDevice, private LinkPort {
 public:
  // The chip starts off the bus; load its state files, then PowerOn.
  // Throws std::invalid_argument for a flash size that is not a nonzero
  // multiple of 4096 or a layout endpoint the chip does not have.
  explicit Kd5510Chip(ChipOptions options = {});
  ~Kd5510Chip() override;
  Kd5510Chip(const Kd5510Chip&) = delete;
  Kd5510Chip& operator=(const Kd5510Chip&) = delete;

  // --- Bus presence -------------------------------------------------------
  // Plugs the chip in: it powers up, its ROM loads the efuse configuration,
  // and every register, the PHY and the flash engine start from reset.
  void PowerOn();
  // Surprise removal: every request fails with DeviceGone from now on and
  // pending IN transfers complete with DeviceGone. The link drops.
  void Unplug();
  // A power cycle: Unplug, then PowerOn.
  void Replug();
  bool Present() const;

  // --- Ethernet side ------------------------------------------------------
  void AttachCable(std::shared_ptr<Cable> cable, int end);
  void DetachCable();
  // Pulls the cable's plug out of the chip's jack (or puts it back).
  void SetCablePlugged(bool plugged);
  LinkState Link() const;

  // --- Non-volatile state -------------------------------------------------
  // Loads the efuse and flash from their files (creating missing ones from
  // the current content) and writes every later change through to them.
  bool AttachStateFiles(const StatePaths& paths, std::string* error);
  // The first write-through failure since the files were attached, if any.
  std::string PersistError() const;
  EfuseBytes Efuse() const;
  void SetEfuse(const EfuseBytes& bytes);  // as if the part came burned so
  std::vector<uint8_t> Flash() const;
  void SetFlash(const std::vector<uint8_t>& bytes);

  // --- What the chip runs with --------------------------------------------
  ChipConfig Config() const;  // as loaded at the last power-on
  ChipStats Stats() const;
  uint32_t WakeOnMagic() const;
  uint32_t Register(uint16_t number) const;  // a plain register's content

  // --- Fault knobs --------------------------------------------------------
  void AddStallRule(const StallRule& rule);
  void ClearStallRules();
  void SetFlashAlwaysBusy(bool busy);
  void SetEfuseReadFlip(ReadFlip flip);  // address = efuse byte offset
  void SetFlashReadFlip(ReadFlip flip);  // address = flash address
  // The next bulk-in read gets exactly these bytes (cut to its length),
  // queued behind the frames already waiting.
  void QueueRawInTransfer(std::vector<uint8_t> bytes);
  void SetControlLatency(std::chrono::microseconds latency);
  void SetControlLog(bool enabled);
  std::vector<ControlRecord> TakeControlLog();

  // --- UsbDevice ----------------------------------------------------------
  kd5510::usb_device::UsbResult Control(const kd5510::UsbSetupPacket& setup,
                                        uint8_t* data) override;
  kd5510::usb_device::UsbResult BulkOut(uint8_t endpoint, const uint8_t* data,
                                        uint32_t length) override;
  uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                    kd5510::usb_device::InCompletion completion) override;
  bool CancelIn(uint64_t id) override;
  // Completions run on the completer thread, without the chip's lock.
  bool CompletesInOnAThreadOfItsOwn() const override { return true; }

 private:
  struct Completion {
    kd5510::usb_device::PendingIn transfer;
    kd5510::usb_device::UsbResult result;
  };
  struct ReceiveItem {
    bool raw;  // a test's raw transfer rather than a frame
    std::vector<uint8_t> bytes;
  };

  void Deliver(std::vector<uint8_t> frame) override;

  // Everything below runs with mu_ held.
  kd5510::usb_device::UsbResult ControlLocked(const kd5510::UsbSetupPacket& setup, uint8_t* data);
  kd5510::usb_device::UsbResult StandardRequest(const kd5510::UsbSetupPacket& setup, uint8_t* data);
  kd5510::usb_device::UsbResult VendorRequest(const kd5510::UsbSetupPacket& setup, uint8_t* data);
  kd5510::usb_device::UsbResult RegisterRead(const kd5510::UsbSetupPacket& setup, uint8_t* data);
  kd5510::usb_device::UsbResult RegisterWrite(const kd5510::UsbSetupPacket& setup,
                                              const uint8_t* data);
  kd5510::usb_device::UsbResult EfuseAccess(const kd5510::UsbSetupPacket& setup, uint8_t* data);
  kd5510::usb_device::UsbResult VendorAccess(const kd5510::UsbSetupPacket& setup, uint8_t* data);
  uint32_t ReadRegisterLocked(uint16_t number);
  void WriteRegisterLocked(uint16_t number, uint32_t value);
  bool HasEndpoint(uint8_t address) const;
  bool MacRunning() const;
  bool AcceptsLocked(const std::vector<uint8_t>& frame) const;
  LinkState LinkLocked() const;
  void PublishLocked();
  void FailPendingLocked(kd5510::usb_device::UsbStatus status);
  void FillReadsLocked();
  void FlushFramesLocked();
  void UpdateHoldOffLocked();
  void TakeMacControlLocked(const std::vector<uint8_t>& frame);
  void WaitOutPause();
  void PersistEfuseLocked(size_t offset, size_t length);
  void PersistFlashLocked(uint32_t offset, uint32_t length);

  void CompleterLoop();

  const ChipOptions options_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::mutex attachMu_;  // serialises cable attach and detach
  std::mutex sendMu_;    // keeps each send transfer's frames together on the wire

  bool present_ = false;
  bool stopping_ = false;
  bool configured_ = false;
  bool remoteWakeup_ = false;
  ChipConfig config_ = ChipConfig::Defaults();
  EfuseArea efuse_;
  NorFlash flash_;
  FlashEngine engine_;
  Phy phy_;
  uint8_t phyRegister_ = 0;
  uint16_t phyData_ = 0;
  std::unordered_map<uint16_t, uint32_t> registers_;
  std::unordered_map<uint32_t, uint32_t> vendor_;

  std::shared_ptr<Cable> cable_;
  int cableEnd_ = 0;
  bool cablePlugged_ = true;

  std::deque<ReceiveItem> receiveFifo_;
  size_t receiveFifoBytes_ = 0;
  bool holdingOff_ = false;  // the sender at the cable's other end is held off
  // A PAUSE frame from the other end holds this chip's transmitter until
  // then; a PAUSE of zero quanta lets it go.
  Clock::time_point pausedUntil_{};
  std::condition_variable pauseChanged_;
  kd5510::usb_device::PendingInQueue pendingIn_;
  std::vector<Completion> completing_;

  ChipStats stats_;
  StallRules stallRules_;
  ReadFlip efuseFlip_;
  ReadFlip flashFlip_;
  std::chrono::microseconds controlLatency_;
  bool logEnabled_ = false;
  std::vector<ControlRecord> log_;

  StateFile efuseFile_;
  StateFile flashFile_;
  std::string persistError_;

  std::thread completer_;
};

// Wires two chips to each other with a new cable.
std::shared_ptr<Cable> ConnectChips(Kd5510Chip& a, Kd5510Chip& b);
// Wires a chip to a new link partner; an idle one unless `options` records.
std::shared_ptr<LinkPartner> ConnectPartner(Kd5510Chip& chip, LinkPartnerOptions options = {});

}  // namespace kd5510::sim
