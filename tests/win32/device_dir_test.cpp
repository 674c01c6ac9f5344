#include "common/device_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kd5510 {
namespace {

TEST(DeviceDir, RuleInOrder) {
  constexpr DirectoryLayout perUser = DirectoryLayout::PerUser;
  constexpr DirectoryLayout system = DirectoryLayout::System;
  struct Case {
    const char* deviceDir;
    const char* runtimeDir;
    uid_t uid;
    DirectoryLayout layout;
    const char* expected;
  } cases[] = {
      {"/srv/kd", "/run/user/1000", 0, perUser, "/srv/kd"},
      {"/srv/kd", nullptr, 1000, perUser, "/srv/kd"},
      {nullptr, "/run/user/0", 0, perUser, "/run/kd5510"},
      {"", nullptr, 0, perUser, "/run/kd5510"},  // empty counts as unset
      {nullptr, "/run/user/1000", 1000, perUser, "/run/user/1000/kd5510"},
      {nullptr, "", 1000, perUser, "/tmp/kd5510-1000"},
      {nullptr, nullptr, 1234, perUser, "/tmp/kd5510-1234"},
      // Installed: the system's place for every user, the variable first.
      {"/srv/kd", "/run/user/1000", 1000, system, "/srv/kd"},
      {nullptr, "/run/user/1000", 1000, system, "/run/kd5510"},
      {"", nullptr, 1234, system, "/run/kd5510"},
      {nullptr, nullptr, 0, system, "/run/kd5510"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceDirectoryFor(c.deviceDir, c.runtimeDir, c.uid, c.layout), c.expected)
        << (c.deviceDir ? c.deviceDir : "(unset)") << ' ' << (c.runtimeDir ? c.runtimeDir : "(unset)")
        << ' ' << c.uid << (c.layout == system ? " system" : " per user");
  }
}

// The help's words follow the layout the build was configured with; a
// build tree (this one) keeps the per-user rule.
TEST(DeviceDir, BuildTreeKeepsThePerUserRule) {
  EXPECT_EQ(BuiltDirectoryLayout(), DirectoryLayout::PerUser);
  EXPECT_NE(std::string(DeviceDirectoryRuleText()).find("$XDG_RUNTIME_DIR/kd5510"), std::string::npos);
}

TEST(DeviceDir, EndpointPathUsesTheEnvironment) {
  setenv("KD5510_DEVICE_DIR", "/somewhere/devices", 1);
  EXPECT_EQ(DeviceEndpointPath("KDUSBNET0A"), "/somewhere/devices/KDUSBNET0A");
  unsetenv("KD5510_DEVICE_DIR");
}

}  // namespace
}  // namespace kd5510
