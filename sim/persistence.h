// The chip's non-volatile memories on disk: the efuse area and the SPI
// flash, each a raw file kept in step with every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kd5510::sim {

struct StatePaths {
  std::filesystem::path efuse;
  std::filesystem::path flash;
};

// `chipNN.efuse` and `chipNN.flash` in `dir`, NN the chip index in two
// decimal digits.
StatePaths ChipStatePaths(const std::filesystem::path& dir, unsigned index);

// One memory image backed by a file of exactly its size.
class StateFile {
 public:
  StateFile() = default;
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Opens `path`. An existing file must be exactly `size` bytes; its content
  // comes back in `loaded`. A missing file is created (with its directory)
  // holding `initial`, which comes back in `loaded`. On failure nothing on
  // disk changes and `error` says why.
  bool Open(const std::filesystem::path& path, const uint8_t* initial, size_t size,
            std::vector<uint8_t>* loaded, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Writes `length` bytes at `offset` through to the file.
  bool WriteAt(size_t offset, const uint8_t* data, size_t length, std::string* error);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace kd5510::sim
