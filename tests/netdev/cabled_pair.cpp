/*
 * Runs one host with two simulated chips joined by a cable and gives each chip's network interface
 * a namespace of its own, so traffic between them has to cross the adapters. The constructor only
 * fixes names and addresses; Start launches the host and calls Settle for each side, and Ping
 * needs both sides settled. After a replug a test calls Settle again for the side that came back.
 * Failed waits and pings add the host's log to the test failure.
 */
#include "tests/netdev/cabled_pair.h"

#include <gtest/gtest.h>

#include <thread>

namespace netdev_test {

using kd5510::testing::HostStart;
using kd5510::testing::LinkExists;
using kd5510::testing::ProcessResult;
using kd5510::testing::UniqueName;

CabledPair::CabledPair() : a_("nda"), b_("ndb"), format_(UniqueName("nd") + "c%u") {
  for (int side = 0; side < 2; ++side) {
    // The last two characters of the format are "%u"; they are cut and the side number is put
    // there. A format ending in "c%u" thus gives names ending in "c0" and "c1", which must match
    // what the host makes from the same format.
    sides_[side].link = format_.substr(0, format_.size() - 2) + std::to_string(side);
    sides_[side].address = "169.254.77." + std::to_string(side + 1);
  }
}

bool CabledPair::Start() {
  HostStart start;
  start.chips = 2;
  start.options = {"--cable", "0:1", "--netdev", "--netdev-name", format_};
  if (!host_.Start(start)) return false;
  for (int side = 0; side < 2; ++side) {
    if (!LinkExists(sides_[side].link)) {
      ADD_FAILURE() << sides_[side].link << " missing; log:\n" << host_.Log();
      return false;
    }
    if (!Settle(side)) return false;
  }
  return true;
}

bool CabledPair::Settle(int side) {
  const auto& ns = Ns(side);
  const Side& s = sides_[side];
  // The interface has to be in the namespace before the address and link commands, which run
  // there. The /16 prefix puts both sides in one subnet, so no route is needed.
  if (!ns.Adopt(s.link) || !ns.Ip({"addr", "add", s.address + "/16", "dev", s.link}) ||
      !ns.Ip({"link", "set", s.link, "up"})) {
    return false;
  }
  if (!ns.WaitLinkAttribute(s.link, "carrier", "1", kLinkWait)) {
    ADD_FAILURE() << s.link << " has no carrier; log:\n" << host_.Log();
    return false;
  }
  // Read anew on each call, so At(side).mac follows an address that changed over a replug.
  sides_[side].mac = LinkAddress(ns, s.link);
  return true;
}

bool CabledPair::Ping(int from, const std::string& to, int count, const std::string& interface) {
  std::vector<std::string> command{"ping", "-c", std::to_string(count), "-i", "0.2", "-W", "2"};
  if (!interface.empty()) command.insert(command.end(), {"-I", interface});
  command.push_back(to);
  const ProcessResult result = Ns(from).Run(command);
  const std::string summary = std::to_string(count) + " received";
  // The exit code alone is not enough, since ping reports success when only some echoes return.
  // For a count of 3 the summary must also contain "3 received".
  const bool all = result.code == 0 && result.out.find(summary) != std::string::npos;
  if (!all) ADD_FAILURE() << "ping " << to << ":\n" << result.out << result.err << "host log:\n" << host_.Log();
  return all;
}

std::string LinkAddress(const kd5510::testing::TestNamespace& ns, const std::string& link) {
  return ns.LinkAttribute(link, "address");
}

}  // namespace netdev_test
