// The tool killed at request indices spread over a batch that takes its
// addresses from a SQLite ledger named in MPConf.ini, each batch run again
// as an operator would: no address goes on two boards, and the address each
// board holds is one the ledger keeps from every other board.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "tests/support/process/run_program.h"
#include "tests/support/tool/ledger_record.h"
#include "tests/support/tool/reruns.h"
#include "tests/support/tool/kill_at_request.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/efuse/efuse_completeness.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

const std::string kUnburned = "000000000000";

class LedgerKill : public testing::RunsOnChips {
 protected:
  // Fresh chips whose requests are counted together.
  void KillingChips(unsigned count) {
    chips.clear();
    for (unsigned k = 0; k < count; ++k) AddChip().OnRequest(killer.Hook());
  }

  testing::KillAtRequest killer;
};

TEST_F(LedgerKill, NoAddressGoesOnTwoBoardsAndEachBoardsAddressStaysUsedInTheLedger) {
  const std::string url = "sqlite:" + dir.File("ledger.db").string();
  ASSERT_TRUE(testing::InitLedger(KD5510EFUSE_PATH, url, "0A1B2C3D4E00", "0A1B2C3D4EFF"));
  // The ledger is the settings file's: the reruns of a half-burned board
  // (--slot N --reburn, no --ledger) take their addresses from it too.
  DIALOG_SETTINGS settings = testing::SettingsWithMac("0A1B2C3D4E00");
  settings.ledger = url;
  SaveSettings(settings);
  const std::vector<std::string> batch{"program", "--mode", "efuse", "--all"};
  const std::vector<std::string> batchJson{"program", "--mode", "efuse", "--all", "--json"};

  std::set<std::string> onBoards;  // across every batch
  // Three boards take some 170 requests; a kill every 9 lands in each
  // phase of each board: the search, the read, between the reservation
  // and the first write, inside the burn, between the burn and its outcome.
  constexpr size_t kStride = 9;
  size_t kills = 0;
  for (size_t index = 2; index < 400; index += kStride) {
    SCOPED_TRACE(index);
    KillingChips(3);
    const bool killed = killer.Run(KD5510EFUSE_PATH, batch, index);
    kills += killed ? 1 : 0;

    std::string report;
    const int settled = testing::RerunUntilSettled(KD5510EFUSE_PATH, batchJson, report);
    EXPECT_TRUE(settled == 0 || settled == 3) << settled << '\n' << report;

    const nlohmann::json ledger = testing::ReadLedgerReport(KD5510EFUSE_PATH, url);
    const auto byAddress = testing::AttemptsByAddress(ledger);
    // An address handed out twice would show two attempts that keep it.
    for (const auto& [mac, attempts] : byAddress) {
      int using_ = 0;
      for (const auto& attempt : attempts) using_ += testing::UsesItsAddress(attempt) ? 1 : 0;
      EXPECT_LE(using_, 1) << mac << " was handed out twice: " << ledger.dump();
    }
    for (size_t k = 0; k < chips.size(); ++k) {
      const auto area = chips[k]->Chip().Efuse();
      const std::string mac = testing::DecodedMac(area);
      ASSERT_NE(mac, kUnburned) << report;
      EXPECT_TRUE(onBoards.insert(mac).second) << mac << " is on two boards";
      EXPECT_EQ(JudgeEfuseArea(area, testing::SettingsWithMac(mac).wanted).state, AreaCompleteness::State::Whole)
          << mac << ": " << report;
      const auto found = byAddress.find(mac);
      ASSERT_NE(found, byAddress.end()) << mac << " is not in the ledger: " << ledger.dump();
      const std::string outcome = found->second.back()["outcome"];
      // Burned; or, when the kill came between its reservation and its
      // outcome, left reserved (unresolved), never free.
      if (killed) {
        EXPECT_TRUE(outcome == "burned" || outcome == "reserved") << mac << ": " << outcome;
      } else {
        EXPECT_EQ(outcome, "burned") << mac;
      }
    }
    uint64_t reserved = 0;
    for (const auto& [mac, attempts] : byAddress) {
      for (const auto& attempt : attempts) reserved += attempt["outcome"] == "reserved" ? 1 : 0;
    }
    EXPECT_EQ(ledger["summary"]["unresolved"], reserved);
    EXPECT_EQ(ledger["summary"]["used"].get<uint64_t>() + ledger["summary"]["free"].get<uint64_t>(), 256u);
    if (!killed) break;  // the batch ended before this request
  }
  EXPECT_GT(kills, 12u);  // the kills spread over the whole batch
  std::printf("killed a batch with a ledger at %zu request indices\n", kills);
}

}  // namespace
}  // namespace kd5510
