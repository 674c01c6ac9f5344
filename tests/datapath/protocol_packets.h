// The suite's protocol packets: the shared ones, with a pool or buffer
// that cannot be had failing the test.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/driver/protocol_packets.h"

namespace datapath_test {

inline void FailTest(const char* what) { ADD_FAILURE() << what; }

class ProtocolPackets : public kd5510::testing::ProtocolPackets {
 public:
  ProtocolPackets() : kd5510::testing::ProtocolPackets(&FailTest) {}
};

}  // namespace datapath_test
