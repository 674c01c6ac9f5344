#include "tool/shell/address_dealer.h"

#include "tool/operations/program_efuse.h"
#include "tool/shell/settings.h"

namespace kd5510 {

AddressDealer::AddressDealer(CKD5510EfuseDlg& dialog, bool inOrder)
    : dialog_(dialog), inOrder_(inOrder), window_(inOrder ? static_cast<size_t>(dialog.RunJobs()) : 1) {}

void AddressDealer::LoadLog() {
  std::lock_guard<std::mutex> hold(mutex_);
  log_.Load();
}

void AddressDealer::WaitTurn(size_t ticket) {
  if (!inOrder_) return;
  std::unique_lock<std::mutex> hold(mutex_);
  turnEnded_.wait(hold, [&] { return turn_ >= ticket; });
}

void AddressDealer::EndTurn(size_t ticket) {
  if (!inOrder_) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ticket < turn_) return;
    endedEarly_.insert(ticket);
    while (endedEarly_.erase(turn_) != 0) ++turn_;
  }
  turnEnded_.notify_all();
}

std::vector<std::string> AddressDealer::PassLoggedAddresses() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> passed;
  std::string address = dialog_.mac.str();
  const std::string end = dialog_.macend.str();
  // A log holds fewer lines than the 2^48 addresses: the count ends.
  while ((end.empty() || MacValue(address) <= MacValue(end)) && log_.Holds(address)) {
    passed.push_back(address);
    address = CountUpMac(address);
  }
  if (!passed.empty()) dialog_.mac = address.c_str();
  return passed;
}

std::string AddressDealer::Next() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dialog_.mac.str();
}

bool AddressDealer::PastRangeEnd(const std::string& address) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !dialog_.macend.IsEmpty() && MacValue(address) > MacValue(dialog_.macend.str());
}

std::string AddressDealer::RangeEnd() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dialog_.macend.str();
}

EFUSE_SETTINGS AddressDealer::Wanted(const std::string& address) const {
  std::lock_guard<std::mutex> hold(mutex_);
  EFUSE_SETTINGS wanted = dialog_.SettingsFields().wanted;
  wanted.mac = address;
  return wanted;
}

// The run's first save writes every setting, as the dialog's fields stand;
// later ones only the MAC, since each key written is a rewrite of the file
// made durable, in the turn every adapter after this one waits for.
bool AddressDealer::SaveMacLocked(const std::string& mac) {
  if (wholeSaved_) return SaveNextMac(mac) != 0;
  DIALOG_SETTINGS fields = dialog_.SettingsFields();
  fields.wanted.mac = mac;
  wholeSaved_ = SaveSettings(fields) != 0;
  return wholeSaved_;
}

// With several adapters at work, one save reserves as many addresses as
// there are jobs: a durable rewrite per adapter, each in the turn the
// others wait for, would serialise the run. A kill then leaves at most the
// addresses of the adapters in flight behind the saved one. The window
// stops at the range end and at the broadcast address: the file's counter
// never wraps.
bool AddressDealer::Reserve(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string next = CountUpMac(address);
  if (reservedUpTo_.empty() || MacValue(next) > MacValue(reservedUpTo_)) {
    std::string upTo = next;
    const std::string end = dialog_.macend.IsEmpty() ? std::string("FFFFFFFFFFFF") : dialog_.macend.str();
    for (size_t k = 1; k < window_ && MacValue(upTo) <= MacValue(end) && upTo != "FFFFFFFFFFFF"; ++k) {
      upTo = CountUpMac(upTo);
    }
    if (!SaveMacLocked(upTo)) return false;
    reservedUpTo_ = upTo;
  }
  dialog_.mac = next.c_str();
  return true;
}

void AddressDealer::ShowUsed(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  dialog_.mac = address.c_str();
}

bool AddressDealer::GiveBack(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (dialog_.mac.str() != CountUpMac(address)) return false;
  dialog_.mac = address.c_str();
  if (SaveMacLocked(address)) reservedUpTo_ = address;
  return true;
}

void AddressDealer::Burned(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  log_.Add(address);
}

bool AddressDealer::Logged(const std::string& mac) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return log_.Holds(mac);
}

}  // namespace kd5510
