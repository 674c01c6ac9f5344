// The efuse run's next address, handed to one adapter at a time. Turns come
// in the run's order (the order its adapters are served in), so addresses go
// to boards in that order even when several boards are worked on at once:
// an adapter waits for its turn only between reading its area and its first
// write, and ends it once its address is reserved in the settings file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tool/efuse/efuse_config.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/log_index.h"

namespace kd5510 {

class AddressDealer {
 public:
  // `inOrder`: several adapters at once; a turn waits for every earlier one.
  AddressDealer(CKD5510EfuseDlg& dialog, bool inOrder);

  // Reads log.txt's burned addresses.
  void LoadLog();

  // Waits until every earlier ticket's turn has ended.
  void WaitTurn(size_t ticket);
  // Ends the turn of `ticket`; again is harmless. Every ticket handed out
  // must end, on every path.
  void EndTurn(size_t ticket);

  // In a turn. The counter goes past every address log.txt holds as burned,
  // no further than the range end; returns those it passed.
  std::vector<std::string> PassLoggedAddresses();
  // The address the counter stands at.
  std::string Next() const;
  bool PastRangeEnd(const std::string& address) const;
  std::string RangeEnd() const;
  // The settings the dialog burns, with `address` as their MAC.
  EFUSE_SETTINGS Wanted(const std::string& address) const;
  // Saves the settings file with the address after `address` as the next
  // one: from then on the address is this adapter's. False when the file
  // could not be written; the counter then stays.
  bool Reserve(const std::string& address);

  // With a ledger handing out the addresses: the MAC field (and, saved at
  // the run's end, the settings file) shows the last address this station
  // used, for the operator.
  void ShowUsed(const std::string& address);

  // After the attempt. An address no byte of which reached the chip goes
  // back to the counter, unless a later one was handed out since: then it
  // stays unused (false).
  bool GiveBack(const std::string& address);
  // A board now holds `address`.
  void Burned(const std::string& address);
  // Whether log.txt (or this run) records `mac` as burned.
  bool Logged(const std::string& mac) const;

 private:
  CKD5510EfuseDlg& dialog_;
  const bool inOrder_;
  mutable std::mutex mutex_;
  std::condition_variable turnEnded_;
  size_t turn_ = 0;             // the ticket whose turn it is
  std::set<size_t> endedEarly_;  // tickets ended before their turn came
  LogIndex log_;
  bool wholeSaved_ = false;  // every setting saved once this run
  const size_t window_;      // addresses one save reserves
  std::string reservedUpTo_;  // the counter as the settings file has it since the last save

  bool SaveMacLocked(const std::string& mac);
};

}  // namespace kd5510
