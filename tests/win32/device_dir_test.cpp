#include "common/device_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kd5510 {
namespace {

TEST(DeviceDir, RuleInOrder) {
  struct Case {
    const char* deviceDir;
    const char* runtimeDir;
    uid_t uid;
    const char* expected;
  } cases[] = {
      {"/srv/kd", "/run/user/1000", 0, "/srv/kd"},
      {"/srv/kd", nullptr, 1000, "/srv/kd"},
      {nullptr, "/run/user/0", 0, "/run/kd5510"},
      {"", nullptr, 0, "/run/kd5510"},  // empty counts as unset
      {nullptr, "/run/user/1000", 1000, "/run/user/1000/kd5510"},
      {nullptr, "", 1000, "/tmp/kd5510-1000"},
      {nullptr, nullptr, 1234, "/tmp/kd5510-1234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceDirectoryFor(c.deviceDir, c.runtimeDir, c.uid), c.expected);
  }
}

TEST(DeviceDir, EndpointPathUsesTheEnvironment) {
  setenv("KD5510_DEVICE_DIR", "/somewhere/devices", 1);
  EXPECT_EQ(DeviceEndpointPath("KDUSBNET0A"), "/somewhere/devices/KDUSBNET0A");
  unsetenv("KD5510_DEVICE_DIR");
}

}  // namespace
}  // namespace kd5510
