// The simulated hardware: the chips with their state files and cables, and
// the virtual USB bus they are plugged into (one host controller per chip
// on the bus), with an optional capture of every transfer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/netif/wire_port.h"
#include "platform/kernel/device_object.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/usb_capture.h"
#include "sim/chip.h"

namespace kd5510::host {

struct BenchSetup {
  unsigned chips = 0;
  std::string stateDir;  // chipNN.efuse and chipNN.flash live here
  std::string capture;   // empty: no capture
  std::vector<CablePair> cables;
  std::vector<WireInterface> wires;  // cable ends that are network interfaces
  std::chrono::microseconds controlLatency{0};
};

class ChipBench {
 public:
  // Builds the chips off the bus with their state files loaded, and wires
  // their cables. Null with `error` set when a state file or the capture
  // cannot be used.
  static std::unique_ptr<ChipBench> Create(const BenchSetup& setup, std::string* error);
  // Every controller goes before the chips.
  ~ChipBench();
  ChipBench(const ChipBench&) = delete;
  ChipBench& operator=(const ChipBench&) = delete;

  unsigned Count() const { return static_cast<unsigned>(slots_.size()); }
  sim::Kd5510Chip& Chip(unsigned index) { return *slots_[index].Chip; }
  bool OnBus(unsigned index) const { return slots_[index].Controller != nullptr; }

  // Puts the chip on the bus: it powers up and loads its efuse, and gets a
  // new host controller. Returns the controller's device object, the lower
  // device of whatever binds to the chip. The chip must be off the bus.
  PDEVICE_OBJECT PlugIn(unsigned index);
  // Surprise removal: the chip leaves the bus and every transfer in flight
  // or sent later fails. The controller stays until ReleaseController, so
  // that a driver still holding it can let go first.
  void PullOut(unsigned index);
  // Ends the controller of a pulled chip; nothing may send to it any more.
  void ReleaseController(unsigned index);
  PDEVICE_OBJECT LowerDevice(unsigned index);

  // The chip's cable plug, in its jack or out.
  void SetCablePlugged(unsigned index, bool plugged);

  // The capture every bus of the host records into; null without one.
  usb::UsbCapture* Capture() const { return capture_.get(); }

  // The far end of the chip's cable when it is a network interface (--wire).
  WirePort* Wire(unsigned index) { return slots_[index].Wire.get(); }

  // The first capture write failure, empty when none.
  std::string CaptureError() const;

 private:
  struct Slot {
    std::unique_ptr<sim::Kd5510Chip> Chip;
    std::shared_ptr<sim::LinkPartner> Partner;
    std::unique_ptr<WirePort> Wire;
    std::unique_ptr<usb::UsbHostController> Controller;
  };

  ChipBench() = default;

  std::unique_ptr<usb::UsbCapture> capture_;
  std::vector<std::shared_ptr<sim::Cable>> cables_;
  std::vector<Slot> slots_;
};

}  // namespace kd5510::host
