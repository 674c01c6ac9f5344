// One adapter's efuse burn within a run: the same steps whether the run
// serves its adapters one after another or several at once.
#pragma once

#include <mutex>

#include "tool/shell/adapter_turn.h"
#include "tool/shell/address_dealer.h"
#include "tool/shell/run_ledger.h"

namespace kd5510 {

// What the efuse run keeps from adapter to adapter.
struct EfuseRunBook {
  explicit EfuseRunBook(CKD5510EfuseDlg& dialog, bool together) : addresses(dialog, together) {}
  AddressDealer addresses;
  RunLedger ledger;  // open: the addresses come from it, not from the counter
  std::mutex logFile;  // log.txt is opened unshared: one line at a time
};

// Burns the adapter of `turn`. One run at a time takes its address before
// the adapter is touched; several at once take theirs in turn order once
// each area is read, so the reads go on side by side.
Outcome ProgramEfuseAt(AdapterTurn& turn, EfuseRunBook& book);

}  // namespace kd5510
