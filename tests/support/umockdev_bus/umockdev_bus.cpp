/*
 * Puts model devices on a made-up USB bus that libusb takes for the machine's own. The bus shows
 * only through umockdev's preload library, so the program first runs itself again with it.
 * Plugging in then reads the model's descriptors, puts a UsbdevfsServer behind a device node and
 * adds a matching device record. Unplugging makes that server fail its requests before the removal
 * is announced. Servers are kept by address and stay after an unplug, so their counts can still be
 * read.
 */
#include "tests/support/umockdev_bus/umockdev_bus.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kd5510::testing {

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";
// Marks that the second start was tried: if the library is still absent then, the program goes on
// instead of starting itself for ever.
constexpr char kTriedVariable[] = "KD5510_UMOCKDEV_REEXEC";

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// GET_DESCRIPTOR of `type`, `length` bytes; empty when the device refuses.
std::vector<uint8_t> Descriptor(usb_device::UsbDevice& device, uint8_t type, uint16_t length) {
  std::vector<uint8_t> bytes(length);
  const UsbSetupPacket setup{0x80, 0x06, static_cast<uint16_t>(type << 8), 0, length};
  const usb_device::UsbResult result = device.Control(setup, bytes.data());
  if (result.status != usb_device::UsbStatus::Done) return {};
  // The device may send less than was asked for; callers check the size that is left.
  bytes.resize(result.length);
  return bytes;
}

}  // namespace

bool UmockdevActive() {
  // Loaded already, as LD_PRELOAD does it; never loaded here.
  void* library = dlopen(kPreload, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  // RTLD_NOLOAD still takes a reference when it finds the library; this gives it back.
  dlclose(library);
  return true;
}

void RunUnderUmockdev(int /*argc*/, char** argv) {
  if (UmockdevActive() || std::getenv(kTriedVariable) != nullptr) return;
  setenv(kTriedVariable, "1", 1);
  const char* preload = std::getenv("LD_PRELOAD");
  std::string libraries = kPreload;
  if (preload != nullptr && *preload != '\0') libraries += std::string(":") + preload;
  setenv("LD_PRELOAD", libraries.c_str(), 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr ? asan : "";
  options += std::string(options.empty() ? "" : ":") + "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  const char* tsan = std::getenv("TSAN_OPTIONS");
  std::string threads = tsan != nullptr ? tsan : "";
  threads += std::string(threads.empty() ? "" : ":") +
             "suppressions=" KD_UMOCKDEV_TSAN_SUPPRESSIONS;
  setenv("TSAN_OPTIONS", threads.c_str(), 1);
  // Runs the same binary whatever argv[0] says, with its arguments kept. It returns only on
  // failure, and the program then goes on without the library.
  execv("/proc/self/exe", argv);
  std::perror("cannot run again with umockdev's preload library");
}

UmockdevBus::UmockdevBus() : testbed_(umockdev_testbed_new()) {}

UmockdevBus::~UmockdevBus() {
  // The test bed goes first, since its nodes hold handlers that call into the servers.
  g_object_unref(testbed_);
  servers_.clear();
}

std::string UmockdevBus::SysPath(uint8_t address) {
  return "/sys/devices/usb1/1-" + std::to_string(address);
}

bool UmockdevBus::Plug(usb_device::UsbDevice& device, uint8_t address,
                       const std::string& kernelDriver) {
  const std::vector<uint8_t> deviceDescriptor = Descriptor(device, 1, 18);
  const std::vector<uint8_t> header = Descriptor(device, 2, 9);
  if (deviceDescriptor.size() != 18 || header.size() != 9) return false;
  // Bytes 2 and 3 of the header give the whole configuration's length, low byte first: 0x20 0x00
  // asks for 32 bytes.
  const std::vector<uint8_t> configuration =
      Descriptor(device, 2, static_cast<uint16_t>(header[2] | header[3] << 8));
  if (configuration.size() < 9) return false;

  char node[32];
  // Address 5 gives bus/usb/001/005; the record's DEVNUM is the text from offset 12 on, 005.
  std::snprintf(node, sizeof node, "bus/usb/001/%03u", address);
  auto server = std::make_unique<UsbdevfsServer>(device, kernelDriver);
  if (umockdev_testbed_attach_ioctl(testbed_, (std::string("/dev/") + node).c_str(),
                                    server->Handler(), nullptr) == FALSE) {
    return false;
  }
  std::vector<uint8_t> descriptors = deviceDescriptor;
  descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
  // The kernel configured the device when it enumerated it.
  const std::string record = "P: /devices/usb1/1-" + std::to_string(address) +
                             "\nN: " + node +
                             "\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" +
                             std::string(node + 12) + "\nE: DEVNAME=/dev/" + node +
                             "\nE: DEVTYPE=usb_device\nA: bConfigurationValue=1\\n\nA: busnum=1\\n"
                             "\nA: devnum=" + std::to_string(address) +
                             "\\n\nA: speed=480\\n\nH: descriptors=" + Hex(descriptors) + "\n";
  if (umockdev_testbed_add_from_string(testbed_, record.c_str(), nullptr) == FALSE) return false;
  servers_[address] = std::move(server);
  return true;
}

void UmockdevBus::Unplug(uint8_t address) {
  auto it = servers_.find(address);
  if (it == servers_.end()) return;
  // The order matters: requests fail before anyone hears of the removal, and the uevent goes out
  // while the device is still in the test bed.
  it->second->Disconnect();
  umockdev_testbed_uevent(testbed_, SysPath(address).c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, SysPath(address).c_str());
}

UsbdevfsCounts UmockdevBus::Counts(uint8_t address) const {
  auto it = servers_.find(address);
  return it != servers_.end() ? it->second->Counts() : UsbdevfsCounts{};
}

}  // namespace kd5510::testing
