// The fuzz harnesses linked into the replay, each under its target's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_replay {

struct FuzzEntry {
  std::string target;  // also the name of its corpus folder
  int (*run)(const uint8_t* data, size_t size);
};

const std::vector<FuzzEntry>& FuzzEntries();

}  // namespace fuzz_replay
