// The tool's commands with an adapter pulled out at each of the USB requests
// they make of it: search, dump, the efuse run and the SPI run over three
// adapters, the middle one pulled. Every case ends with a status; the adapter
// before it is served as when nothing is pulled; the runs stop at the pulled
// one, as at any failing adapter; log.txt and MPConf.ini agree with what the
// chips hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/removal/within_bound.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/app/command_line.h"

namespace kd5510 {
namespace {

using removal_test::WithinBound;
using testing::DecodedMac;
using testing::LogLine;

constexpr unsigned kPulled = 1;  // the middle one of three
// The search reads two registers of each adapter; pulled at either, the
// adapter is not listed.
constexpr uint64_t kSearchRequests = 2;
const std::string kFresh = "000000000000";
const std::string kMac1 = "0A1B2C3D4E01", kMac2 = "0A1B2C3D4E02", kMac3 = "0A1B2C3D4E03";

const std::vector<std::string> kEfuseAll = {
    "program", "--mode", "efuse", "--all", "--mac", kMac1, "--manu", "ACME", "--pros", "NET 100",
    "--vid", "6A5D", "--pid", "5510", "--led", "0102", "--bspi", "0"};
const std::vector<std::string> kSpiAll = {"program", "--mode", "spi", "--all"};

struct Outcome {
  int exit = -1;
  std::string out, err;
};

class ToolRemoval : public testing::RunsOnChips {
 protected:
  Outcome Run(const std::vector<std::string>& args, const std::string& what) {
    Outcome outcome;
    WithinBound(what, [&] {
      std::ostringstream out, err;
      outcome.exit = RunCommandLine(args, out, err);
      outcome.out = out.str();
      outcome.err = err.str();
    });
    return outcome;
  }

  // Three fresh chips and a working directory as `files` leaves it.
  void Fresh(const std::function<void()>& files = {}) {
    chips.clear();
    for (int i = 0; i < 3; ++i) AddChip();
    std::filesystem::remove(dir.File("log.txt"));
    std::filesystem::remove(dir.File("MPConf.ini"));
    if (files) files();
  }

  // Runs `args` once untouched, then once pulled at each request it made
  // of the middle adapter; `check` sees each pulled case.
  void Matrix(const std::string& name, const std::vector<std::string>& args,
              const std::function<void()>& files,
              const std::function<void(uint64_t k, const Outcome&)>& check) {
    Fresh(files);
    const Outcome clean = Run(args, name + " untouched");
    ASSERT_EQ(clean.exit, 0) << clean.out << clean.err;
    const uint64_t requests = chips[kPulled]->Removal().Counted();
    ASSERT_GE(requests, kSearchRequests);
    for (uint64_t k = 1; k <= requests; ++k) {
      SCOPED_TRACE(::testing::Message() << name << ": pulled at request " << k << " of "
                                      << requests);
      Fresh(files);
      chips[kPulled]->Removal().Arm(k);
      const Outcome outcome = Run(args, name + " pulled at request " + std::to_string(k));
      EXPECT_TRUE(chips[kPulled]->Removal().Fired());
      check(k, outcome);
    }
  }
};

TEST_F(ToolRemoval, SearchListsTheOthers) {
  Matrix("search", {"search"}, {}, [](uint64_t, const Outcome& o) {
    EXPECT_EQ(o.exit, 0);
    EXPECT_EQ(o.out, "KDUSBNET00 " + kFresh + "\nKDUSBNET02 " + kFresh + "\n");
    EXPECT_EQ(o.err, "");
  });
}

TEST_F(ToolRemoval, DumpOfThePulledAdapterFails) {
  Matrix("dump", {"dump", "--slot", "1"}, {}, [](uint64_t k, const Outcome& o) {
    if (k <= kSearchRequests) {
      EXPECT_EQ(o.exit, 2);
      EXPECT_EQ(o.err, "kd5510efuse: no listed adapter at control device 1\n");
    } else {
      EXPECT_EQ(o.exit, 1);
      EXPECT_EQ(o.out, "Read Efuse Error!");
    }
  });
}

TEST_F(ToolRemoval, EfuseRunRecordsWhatWasBurned) {
  Matrix("efuse run", kEfuseAll, {}, [this](uint64_t k, const Outcome& o) {
    EXPECT_EQ(DecodedMac(chips[0]->Chip().Efuse()), kMac1);
    if (k <= kSearchRequests) {
      // Not listed: the third adapter takes the second address.
      EXPECT_EQ(o.exit, 0);
      EXPECT_EQ(o.out, "Dev:" + kMac1 + "  Program sucess\nDev:" + kMac2 + "  Program sucess\n");
      EXPECT_EQ(Log(), (std::vector<LogLine>{{kMac1, "SUCCESS"}, {kMac2, "SUCCESS"}}));
      EXPECT_EQ(SavedMac(), kMac3);
      EXPECT_EQ(DecodedMac(chips[2]->Chip().Efuse()), kMac2);
      EXPECT_EQ(DecodedMac(chips[kPulled]->Chip().Efuse()), kFresh);
      return;
    }
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out, "Dev:" + kMac1 + "  Program sucess\nDev:" + kMac2 + "  Program Failed\n");
    // The attempt is in the log whether or not its bytes reached the chip.
    EXPECT_EQ(Log(), (std::vector<LogLine>{{kMac1, "SUCCESS"}, {kMac2, "fail"}}));
    // A failed adapter gives its address back only when none of it can have
    // reached the chip: one on the chip is used up, whatever the outcome.
    const std::string pulled = DecodedMac(chips[kPulled]->Chip().Efuse());
    EXPECT_TRUE(pulled == kFresh || pulled.substr(0, 2) == kMac2.substr(0, 2)) << pulled;
    if (pulled == kFresh) {
      EXPECT_TRUE(SavedMac() == kMac2 || SavedMac() == kMac3) << SavedMac();
    } else {
      EXPECT_EQ(SavedMac(), kMac3);
    }
    EXPECT_EQ(DecodedMac(chips[2]->Chip().Efuse()), kFresh) << "the run stops at a failure";
  });
}

TEST_F(ToolRemoval, SpiRunStopsAtThePulledAdapter) {
  const std::string image(300, '\x5A');
  auto files = [&] {
    testing::WriteBytes(dir.File("KD5510.ISO"), image);
    SaveSettings(testing::SettingsWithMac(kMac1, 1));
  };
  auto imageIn = [&](unsigned chip) {
    const std::vector<uint8_t> flash = chips[chip]->Chip().Flash();
    return std::string(flash.begin() + 4096, flash.begin() + 4096 + image.size()) == image;
  };
  const std::string done = "SPI is Erasing...\nSPI is programming...\nread and compare...\n"
                           "Dev:" + kFresh + "  Program sucess\n";
  Matrix("SPI run", kSpiAll, files, [&](uint64_t k, const Outcome& o) {
    EXPECT_TRUE(imageIn(0));
    if (k <= kSearchRequests) {
      EXPECT_EQ(o.exit, 0);
      EXPECT_EQ(o.out, done + done);
      EXPECT_TRUE(imageIn(2));
      return;
    }
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out.rfind(done + "SPI is Erasing...\n", 0), 0u) << o.out;
    EXPECT_TRUE(o.out.ends_with("Dev:" + kFresh + "  Program Failed\n")) << o.out;
    EXPECT_FALSE(imageIn(2)) << "the run stops at a failure";
    EXPECT_EQ(SavedMac(), kMac1) << "an SPI run leaves the address alone";
  });
}

}  // namespace
}  // namespace kd5510
