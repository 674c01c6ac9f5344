/*
 * Loads an efuse area from a raw file, checking in turn that it opens, reads and has the right
 * size. The caller's area is written only after all three checks, so a failure leaves it as it
 * was.
 */
#include "tool/app/area_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "tool/app/messages.h"

namespace kd5510 {
namespace {

std::string Unreadable(const std::string& path, int error) {
  std::string text = std::string(MSG_AREA_UNREADABLE) + path;
  if (error != 0) text += ": " + std::generic_category().message(error);
  return text;
}

}  // namespace

bool ReadAreaFile(const std::string& path, EfuseArea& area, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    error = Unreadable(path, errno);
    return false;
  }
  // One byte more than an area tells a longer file from a fitting one.
  char buffer[EFUSE_AREA_SIZE + 1];
  file.read(buffer, sizeof buffer);
  // A file of fitting size also ends the read early, setting fail and eof together, so fail counts
  // as an error only without eof.
  if (file.bad() || (file.fail() && !file.eof())) {
    error = Unreadable(path, errno);
    return false;
  }
  // With an area of 192 bytes the read asks for 193: a count of 191 is too short, 193 too long.
  if (file.gcount() != static_cast<std::streamsize>(EFUSE_AREA_SIZE)) {
    error = std::string(MSG_AREA_WRONG_SIZE) + path;
    return false;
  }
  for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(buffer[i]);
  return true;
}

}  // namespace kd5510
