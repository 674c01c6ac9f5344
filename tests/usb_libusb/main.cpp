// The suites of the libusb backend run under umockdev's preload library,
// which makes up the machine's USB bus; without it they start again with it.
#include <gtest/gtest.h>

#include "tests/support/umockdev_bus/umockdev_bus.h"

int main(int argc, char** argv) {
  kd5510::testing::RunUnderUmockdev(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
