#include "host/options.h"

#include <cstring>

#include "common/chip_access.h"

namespace kd5510::host {

namespace {

constexpr char kUsage[] =
    "usage: kd5510d [--simulate N] [--device-dir DIR] [--state DIR] [--capture FILE]\n"
    "               [--cable A:B]... [--bind VID:PID]... [--usb-latency-us N]\n"
    "       kd5510d ctl [--device-dir DIR] plug|unplug|replug N\n"
    "       kd5510d ctl [--device-dir DIR] link N up|down\n"
    "       kd5510d ctl [--device-dir DIR] query N OID [--length L]\n"
    "       kd5510d ctl [--device-dir DIR] set N OID HEXBYTES\n"
    "\n"
    "Runs the KD5510 driver on N simulated adapters and serves their control\n"
    "devices until SIGINT or SIGTERM.\n"
    "  --simulate N        simulated chips, 0 to 100 (default 1)\n"
    "  --device-dir DIR    control endpoints and kd5510d.ctl (default:\n"
    "                      $KD5510_DEVICE_DIR, /run/kd5510 for root,\n"
    "                      $XDG_RUNTIME_DIR/kd5510, /tmp/kd5510-<uid>)\n"
    "  --state DIR         chip state and registry keys (default:\n"
    "                      $KD5510_STATE_DIR, /var/lib/kd5510 for root,\n"
    "                      $XDG_STATE_HOME/kd5510, ~/.local/state/kd5510)\n"
    "  --capture FILE      every USB transfer as pcap (link type 220)\n"
    "  --cable A:B         wire chips A and B to each other (default: each\n"
    "                      chip to an idle 10/100 link partner)\n"
    "  --bind VID:PID      bind devices with these hex ids (default 6A5D:5510)\n"
    "  --usb-latency-us N  every control transfer takes at least N us\n"
    "\n"
    "ctl commands, to the running host (N is the chip index):\n"
    "  plug N              put chip N on the bus\n"
    "  unplug N            surprise removal of chip N\n"
    "  replug N            power cycle: chip N loads its efuse again\n"
    "  link N up|down      plug chip N's cable in, or pull it out\n"
    "  query N OID [--length L]\n"
    "                      query OID (hex) of chip N's adapter with an\n"
    "                      information buffer of L bytes (default 4096)\n"
    "  set N OID HEXBYTES  set OID of chip N's adapter to the bytes given as\n"
    "                      hex pairs\n";

bool HexDigits(const std::string& text, uint16_t* value) {
  if (text.size() != 4) return false;
  uint32_t result = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    result = result * 16 + digit;
  }
  *value = static_cast<uint16_t>(result);
  return true;
}

bool ParseCable(const std::string& text, CablePair* pair) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  uint32_t a = 0;
  uint32_t b = 0;
  if (!ParseDecimal(text.substr(0, colon), kMaxChips - 1, &a) ||
      !ParseDecimal(text.substr(colon + 1), kMaxChips - 1, &b)) {
    return false;
  }
  pair->a = a;
  pair->b = b;
  return true;
}

// Walks "--name value" and "--name=value" options.
class OptionReader {
 public:
  OptionReader(int argc, const char* const* argv, int first) : argc_(argc), argv_(argv), at_(first) {}

  bool Done() const { return at_ >= argc_; }
  std::string Peek() const { return argv_[at_]; }

  // Takes the next option; `value` gets its value when it has one.
  bool Next(std::string* name, std::string* value, bool* hasValue) {
    std::string word = argv_[at_++];
    const size_t equals = word.find('=');
    *hasValue = false;
    if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
      *name = word.substr(0, equals);
      *value = word.substr(equals + 1);
      *hasValue = true;
    } else {
      *name = word;
    }
    return true;
  }
  bool TakeValue(std::string* value) {
    if (at_ >= argc_) return false;
    *value = argv_[at_++];
    return true;
  }
  void Rest(std::vector<std::string>* words) {
    while (at_ < argc_) words->push_back(argv_[at_++]);
  }

 private:
  int argc_;
  const char* const* argv_;
  int at_;
};

bool Value(OptionReader& reader, const std::string& name, bool hasValue, std::string* value,
           std::string* error) {
  if (hasValue || reader.TakeValue(value)) return true;
  *error = name + " needs a value";
  return false;
}

bool ParseCtl(OptionReader& reader, CtlOptions* ctl, std::string* error) {
  while (!reader.Done() && reader.Peek().rfind("--", 0) == 0) {
    std::string name;
    std::string value;
    bool hasValue = false;
    reader.Next(&name, &value, &hasValue);
    if (name != "--device-dir") {
      *error = "unknown ctl option " + name;
      return false;
    }
    if (!Value(reader, name, hasValue, &value, error)) return false;
    ctl->deviceDir = value;
  }
  reader.Rest(&ctl->words);
  if (ctl->words.empty()) {
    *error = "ctl needs a command";
    return false;
  }
  return true;
}

bool CheckCables(const HostOptions& host, std::string* error) {
  std::vector<bool> wired(host.simulate, false);
  for (const CablePair& pair : host.cables) {
    if (pair.a >= host.simulate || pair.b >= host.simulate) {
      *error = "--cable " + std::to_string(pair.a) + ":" + std::to_string(pair.b) +
               " names a chip beyond --simulate " + std::to_string(host.simulate);
      return false;
    }
    if (pair.a == pair.b || wired[pair.a] || wired[pair.b]) {
      *error = "--cable " + std::to_string(pair.a) + ":" + std::to_string(pair.b) +
               ": each chip has one jack, wired once, to another chip";
      return false;
    }
    wired[pair.a] = true;
    wired[pair.b] = true;
  }
  return true;
}

bool ParseServe(OptionReader& reader, HostOptions* host, bool* help, std::string* error) {
  while (!reader.Done()) {
    std::string name;
    std::string value;
    bool hasValue = false;
    reader.Next(&name, &value, &hasValue);
    if (name == "--help" || name == "-h") {
      *help = true;
      return true;
    }
    if (name != "--simulate" && name != "--device-dir" && name != "--state" &&
        name != "--capture" && name != "--cable" && name != "--bind" &&
        name != "--usb-latency-us") {
      *error = "unknown option " + name;
      return false;
    }
    if (!Value(reader, name, hasValue, &value, error)) return false;
    if (name == "--simulate") {
      uint32_t n = 0;
      if (!ParseDecimal(value, kMaxChips, &n)) {
        *error = "--simulate takes a number from 0 to " + std::to_string(kMaxChips);
        return false;
      }
      host->simulate = n;
    } else if (name == "--device-dir" || name == "--state" || name == "--capture") {
      if (value.empty()) {
        *error = name + " needs a non-empty value";
        return false;
      }
      (name == "--device-dir" ? host->deviceDir : name == "--state" ? host->stateDir
                                                                     : host->capture) = value;
    } else if (name == "--cable") {
      CablePair pair;
      if (!ParseCable(value, &pair)) {
        *error = "--cable takes A:B, two chip indices";
        return false;
      }
      host->cables.push_back(pair);
    } else if (name == "--bind") {
      DeviceId id;
      if (!ParseDeviceId(value, &id)) {
        *error = "--bind takes VID:PID, four hex digits each";
        return false;
      }
      host->binds.push_back(id);
    } else {
      uint32_t us = 0;
      if (!ParseDecimal(value, kMaxUsbLatencyUs, &us)) {
        *error = "--usb-latency-us takes a number from 0 to " + std::to_string(kMaxUsbLatencyUs);
        return false;
      }
      host->usbLatencyUs = us;
    }
  }
  if (host->binds.empty()) host->binds.push_back(DefaultBinding());
  return CheckCables(*host, error);
}

}  // namespace

DeviceId DefaultBinding() { return DeviceId{DEFAULT_VENDOR_ID, DEFAULT_PRODUCT_ID}; }

bool ParseDecimal(const std::string& text, uint32_t limit, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > limit) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

bool ParseDeviceId(const std::string& text, DeviceId* id) {
  if (text.size() != 9 || text[4] != ':') return false;
  return HexDigits(text.substr(0, 4), &id->vendor) && HexDigits(text.substr(5), &id->product);
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error) {
  *line = CommandLine{};
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) {
    line->mode = Mode::Ctl;
    OptionReader reader(argc, argv, 2);
    return ParseCtl(reader, &line->ctl, error);
  }
  OptionReader reader(argc, argv, 1);
  bool help = false;
  if (!ParseServe(reader, &line->host, &help, error)) return false;
  if (help) line->mode = Mode::Help;
  return true;
}

const char* UsageText() { return kUsage; }

}  // namespace kd5510::host
