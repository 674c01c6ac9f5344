// kd5510d's command line: the host's options, or a `ctl` command for a
// running host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/log/host_log.h"

namespace kd5510::host {

// Chip state files carry the chip index in two decimal digits.
constexpr unsigned kMaxChips = 100;
constexpr unsigned kDefaultChips = 1;
constexpr uint32_t kMaxUsbLatencyUs = 10'000'000;

struct CablePair {
  unsigned a = 0;
  unsigned b = 0;
};

struct DeviceId {
  uint16_t vendor = 0;
  uint16_t product = 0;
  bool operator==(const DeviceId&) const = default;
};

// The far end of a chip's cable as a network interface (--wire N[:NAME]).
struct WireInterface {
  unsigned chip = 0;
  std::string name;
  bool operator==(const WireInterface&) const = default;
};

// Interface names: the adapters' (a format with the chip index) and the
// wires' when none is given.
constexpr char kDefaultNetdevName[] = "kd%u";
constexpr char kDefaultWireName[] = "kdw%u";

// 6A5D:5510, the ids of a chip whose efuse sets none.
DeviceId DefaultBinding();

struct HostOptions {
  unsigned simulate = kDefaultChips;
  std::string deviceDir;  // empty: by the rule
  std::string stateDir;   // empty: by the rule
  std::string capture;    // empty: no capture
  std::vector<CablePair> cables;
  std::vector<DeviceId> binds;  // never empty after parsing
  uint32_t usbLatencyUs = 0;
  // --usb: the bound devices on the machine's own USB bus instead of
  // simulated chips (simulate is then 0).
  bool usb = false;
  bool netdev = false;                         // every adapter a network interface
  std::string netdevName = kDefaultNetdevName;  // its name, from the chip index
  std::vector<WireInterface> wires;
  LogLevel logLevel = LogLevel::Normal;  // -q, -v
};

// ctl's own options (--device-dir, --help) are taken wherever they stand;
// the command's options (--length L) are passed on after its arguments.
struct CtlOptions {
  std::string deviceDir;           // empty: by the rule
  std::vector<std::string> words;  // the command, its arguments, then its options
};

enum class Mode { Serve, Ctl, Help, CtlHelp, Version };

struct CommandLine {
  Mode mode = Mode::Serve;
  HostOptions host;
  CtlOptions ctl;
};

// False with `error` set, one line naming the word that is wrong, for an
// unknown option, a missing or malformed value, or options that contradict
// each other.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error);

// The help of `kd5510d --help` and of `kd5510d ctl --help`.
const char* UsageText();
const char* CtlUsageText();
// "kd5510d 1.0.0"
const char* VersionText();

// Strict forms: decimal digits only; four hex digits, a colon, four hex
// digits.
bool ParseDecimal(const std::string& text, uint32_t limit, uint32_t* value);
bool ParseDeviceId(const std::string& text, DeviceId* id);

}  // namespace kd5510::host
