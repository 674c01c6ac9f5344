/*
 * Builds and holds the simulated hardware: the chips, what their network side is connected to, and
 * a USB host controller for each chip that has been plugged in. Create makes the whole bench or
 * returns null with an error; after that PlugIn, PullOut and ReleaseController take one slot
 * through a plug cycle. The methods index the slots unchecked, so callers must pass an index below
 * setup.chips.
 */
#include "host/chip_bench.h"

#include <cstdio>

#include "sim/persistence.h"

namespace kd5510::host {

namespace {

constexpr uint16_t kBusNumber = 1;

}  // namespace

std::unique_ptr<ChipBench> ChipBench::Create(const BenchSetup& setup, std::string* error) {
  std::unique_ptr<ChipBench> bench(new ChipBench());
  if (!setup.capture.empty()) {
    bench->capture_ = usb::UsbCapture::Create(setup.capture, error);
    // An early return destroys the partly built bench through its destructor, which copes with
    // empty slots.
    if (bench->capture_ == nullptr) return nullptr;
  }

  sim::ChipOptions options;
  options.controlLatency = setup.controlLatency;
  bench->slots_.resize(setup.chips);
  for (unsigned i = 0; i < setup.chips; ++i) {
    auto chip = std::make_unique<sim::Kd5510Chip>(options);
    std::string fileError;
    if (!chip->AttachStateFiles(sim::ChipStatePaths(setup.stateDir, i), &fileError)) {
      *error = "chip " + std::to_string(i) + ": " + fileError;
      return nullptr;
    }
    bench->slots_[i].Chip = std::move(chip);
  }

  // Marks chips that got a cable or a wire, so that only the rest receive a simulated partner
  // below.
  std::vector<bool> wired(setup.chips, false);
  for (const CablePair& pair : setup.cables) {
    bench->cables_.push_back(sim::ConnectChips(bench->Chip(pair.a), bench->Chip(pair.b)));
    wired[pair.a] = true;
    wired[pair.b] = true;
  }
  for (const WireInterface& wire : setup.wires) {
    std::string wireError;
    std::unique_ptr<WirePort> port = WirePort::Create(wire.chip, wire.name, &wireError);
    if (port == nullptr) {
      *error = "chip " + std::to_string(wire.chip) + ": " + wireError;
      return nullptr;
    }
    auto cable = std::make_shared<sim::Cable>();
    // The chip takes end 0 of the cable and the port end 1.
    bench->Chip(wire.chip).AttachCable(cable, 0);
    port->Plug(cable, 1);
    bench->cables_.push_back(std::move(cable));
    bench->slots_[wire.chip].Wire = std::move(port);
    wired[wire.chip] = true;
  }
  for (unsigned i = 0; i < setup.chips; ++i) {
    if (!wired[i]) bench->slots_[i].Partner = sim::ConnectPartner(bench->Chip(i));
  }
  return bench;
}

ChipBench::~ChipBench() {
  // Controllers go first, because each was built on a reference to its slot's chip. Every loop
  // finishes for all slots before the next kind is released.
  for (Slot& slot : slots_) slot.Controller.reset();
  for (Slot& slot : slots_) slot.Chip.reset();
  for (Slot& slot : slots_) slot.Partner.reset();
  for (Slot& slot : slots_) slot.Wire.reset();
  cables_.clear();
}

PDEVICE_OBJECT ChipBench::PlugIn(unsigned index) {
  Slot& slot = slots_[index];
  slot.Chip->PowerOn();
  usb::HostControllerOptions options;
  char name[16];
  std::snprintf(name, sizeof name, "usb%02u", index);
  options.name = name;
  options.bus = kBusNumber;
  // Addresses 1 to 100, one per chip, so a capture tells the chips apart.
  options.deviceAddress = static_cast<uint8_t>(index + 1);
  // A borrowed pointer, null when no capture was asked for; the destructor releases the
  // controllers while capture_ still exists.
  options.capture = capture_.get();
  slot.Controller = std::make_unique<usb::UsbHostController>(*slot.Chip, options);
  return slot.Controller->DeviceObject();
}

void ChipBench::PullOut(unsigned index) {
  Slot& slot = slots_[index];
  slot.Chip->Unplug();
  // Null when the chip was never plugged in or its controller was released. The controller itself
  // stays, so LowerDevice still returns its device until ReleaseController.
  if (slot.Controller != nullptr) slot.Controller->SurpriseRemove();
}

void ChipBench::ReleaseController(unsigned index) { slots_[index].Controller.reset(); }

PDEVICE_OBJECT ChipBench::LowerDevice(unsigned index) {
  Slot& slot = slots_[index];
  return slot.Controller != nullptr ? slot.Controller->DeviceObject() : nullptr;
}

void ChipBench::SetCablePlugged(unsigned index, bool plugged) {
  slots_[index].Chip->SetCablePlugged(plugged);
}

std::string ChipBench::CaptureError() const {
  return capture_ != nullptr ? capture_->Error() : std::string();
}

}  // namespace kd5510::host
