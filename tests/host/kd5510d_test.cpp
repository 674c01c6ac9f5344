// The kd5510d executable end to end: it serves its simulated adapters'
// control devices to a raw client, captures the USB traffic, takes ctl
// commands, and shuts down cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/control_codes.h"
#include "common/ntstatus.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/process/tshark.h"

namespace {

using kd5510::testing::EndpointClient;
using kd5510::testing::HostProcess;
using kd5510::testing::HostStart;
using kd5510::testing::Le32Bytes;
using kd5510::testing::PathExists;
using kd5510::testing::ProcessResult;
using kd5510::testing::ReadBytes;
using kd5510::testing::Reply;
using kd5510::testing::TempDir;

// The setup packets of the submissions of control transfers in a pcap file
// of link type 220.
std::vector<std::vector<uint8_t>> CapturedSetups(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  // Copies the bytes because a record can start at an unaligned offset. The value is read in this
  // machine's byte order, and callers must check the bounds first.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::vector<std::vector<uint8_t>> setups;
  // The file header is 24 bytes, with the magic number at 0 and the link type at 20. The size test
  // stands first so that neither read passes the end. A wrong header gives an empty list, which
  // the test then reports as a packet not found.
  if (bytes.size() < 24 || u32(0) != 0xA1B2C3D4 || u32(20) != 220) return setups;
  for (size_t at = 24; at + 16 <= bytes.size();) {
    // A record header is 16 bytes and holds the captured length at offset 8.
    const uint32_t length = u32(at + 8);
    at += 16;
    // Every packet opens with a 64-byte USB header; a shorter or cut-off record ends the walk with
    // what was found so far.
    if (length < 64 || at + length > bytes.size()) break;
    // Offset 8 tells a submission ('S') from a completion, and offset 9 holds the transfer type,
    // where 2 is control. The 8 setup bytes sit at 40 to 47.
    const bool submission = bytes[at + 8] == 'S';
    const bool control = bytes[at + 9] == 2;
    if (submission && control) {
      setups.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at + 40),
                          bytes.begin() + static_cast<ptrdiff_t>(at + 48));
    }
    at += length;
  }
  return setups;
}

class Kd5510dTest : public ::testing::Test {
 protected:
  // `kd5510d ctl WORDS...`, finding the host as the host found its
  // directories: in the environment.
  int Ctl(const std::vector<std::string>& words) {
    // Keeps the whole result, so that a failing check can print CtlOutput after Ctl has returned
    // only the exit code.
    last_ = host_.RunCtl(words);
    return last_.code;
  }
  std::string CtlOutput() const { return last_.out + last_.err; }

  TempDir work_;  // the capture, kept until the host is gone
  // Members are destroyed in reverse order, so the host goes before work_, where its capture file
  // lies.
  HostProcess host_;
  ProcessResult last_;
};

TEST_F(Kd5510dTest, ServesCapturesTakesCommandsAndStopsCleanly) {
  const std::string capture = work_.File("usb.pcap").string();
  HostStart start;
  start.chips = 3;
  start.capture = capture;
  start.directoriesInEnvironment = true;
  ASSERT_TRUE(host_.Start(start));
  // Fetched while the host runs, to check after the stop that the socket is gone.
  const std::string admin = host_.AdminSocket();
  // Three chips take slots 0 to 2, so slot 3 must have no endpoint.
  EXPECT_FALSE(PathExists(host_.Endpoint(3)));

  EndpointClient client;
  ASSERT_TRUE(client.Connect(host_.Endpoint(0)));
  const Reply reply = client.Request(kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000034), 4);
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 4u);
  EXPECT_EQ(reply.output.size(), 4u);
  client.Close();

  EXPECT_EQ(Ctl({"unplug", "1"}), 0) << CtlOutput();
  // Checked without waiting: the endpoint has to be gone by the time ctl returns, and likewise
  // back after the plug below.
  EXPECT_FALSE(PathExists(host_.Endpoint(1)));
  EXPECT_TRUE(PathExists(host_.Endpoint(0)));
  EXPECT_TRUE(PathExists(host_.Endpoint(2)));
  // Exit code 1 is for a known command that cannot be carried out, here on a chip already
  // unplugged; the unknown word further down gives 2.
  EXPECT_EQ(Ctl({"unplug", "1"}), 1);
  EXPECT_EQ(Ctl({"plug", "1"}), 0) << CtlOutput();
  ASSERT_TRUE(PathExists(host_.Endpoint(1)));
  ASSERT_TRUE(client.Connect(host_.Endpoint(1)));
  EXPECT_EQ(client.Request(kd5510::IOCTL_PROBE, {}, 0).status,
            static_cast<uint32_t>(STATUS_SUCCESS));
  client.Close();
  EXPECT_EQ(Ctl({"link", "2", "down"}), 0);
  EXPECT_EQ(Ctl({"frobnicate", "1"}), 2);

  // The log's last lines and the capture are read only after the host has exited, when nothing
  // more can be written to them.
  EXPECT_EQ(host_.Stop(), 0) << host_.Log();
  const std::string text = host_.Log();
  EXPECT_NE(text.find("pool ledger: empty"), std::string::npos) << text;
  for (unsigned slot = 0; slot < 3; ++slot) EXPECT_FALSE(PathExists(host_.Endpoint(slot)));
  EXPECT_FALSE(PathExists(admin));

  // The setup packet of the register read above, with little-endian fields: the address 0x40000034
  // splits into wValue 0x0034 and wIndex 0x4000, and wLength is 4.
  const std::vector<uint8_t> expected = {0xC0, 0xB8, 0x34, 0x00, 0x00, 0x40, 0x04, 0x00};
  bool found = false;
  for (const std::vector<uint8_t>& setup : CapturedSetups(capture)) found = found || setup == expected;
  EXPECT_TRUE(found);

  if (!kd5510::testing::HaveTshark()) {
    std::cout << "tshark is not installed: the capture's decoding is not checked\n";
    return;
  }
  // The same packet as tshark decodes it, so request 0xB8 shows as 184 and index 0x4000 as 16384.
  EXPECT_TRUE(kd5510::testing::ListingHasFrameWith(
      kd5510::testing::TsharkListing(capture),
      {"URB_SUBMIT", "bmRequestType: 0xc0", "bRequest: 184", "wValue: 0x0034",
       "wIndex: 16384 (0x4000)", "wLength: 4"}));
}

}  // namespace
