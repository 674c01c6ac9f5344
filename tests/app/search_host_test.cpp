// `kd5510efuse search`, the executable, against kd5510d with simulated chips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/host/host_process.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/tool/efuse_area.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

using testing::HostProcess;
using testing::ProcessResult;
using testing::RunProgram;

class SearchOnHost : public ::testing::Test {
 protected:
  // The tool is run without a directory argument, so this variable is what leads it to the host.
  // The member host is already built when this body runs.
  SearchOnHost() { setenv("KD5510_DEVICE_DIR", host.DeviceDir().c_str(), 1); }
  ~SearchOnHost() override { unsetenv("KD5510_DEVICE_DIR"); }

  ProcessResult Search() { return RunProgram(KD5510EFUSE_PATH, {"search"}); }

  testing::TempDir dir{testing::WorkingDirectory::kInside};  // also the working directory
  HostProcess host;
};

TEST_F(SearchOnHost, ThreeFreshAdapters) {
  ASSERT_TRUE(host.Start(3));
  const ProcessResult r = Search();
  EXPECT_EQ(r.code, 0) << r.err;
  // The whole output is compared, so the slots must come in ascending order with no other line.
  EXPECT_EQ(r.out, "KDUSBNET00 000000000000\nKDUSBNET01 000000000000\nKDUSBNET02 000000000000\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(SearchOnHost, ABurnedMacIsListedAsItsText) {
  // The state has to be written before Start, so that the chip comes up with the address already
  // burned.
  host.WriteEfuseState(0, testing::EfuseAreaWithMac("001122334455"));
  ASSERT_TRUE(host.Start(1));
  const ProcessResult r = Search();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "KDUSBNET00 001122334455\n");
}

TEST_F(SearchOnHost, NoAdapterLeft) {
  ASSERT_TRUE(host.Start(1));
  ASSERT_TRUE(host.Ctl({"unplug", "0"}));
  // Without this wait the search could still find the endpoint of the adapter just unplugged.
  ASSERT_TRUE(host.WaitEndpoint(0, false));
  const ProcessResult r = Search();
  EXPECT_EQ(r.code, 3);  // nothing listed, nothing done
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kd5510
