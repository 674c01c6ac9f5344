/*
 * Looks at the image in a fixed order: existence, kind of file, opening, size, a first byte, and
 * the room for it. The first test that fails sets the reason and ends the check. The content
 * itself is not judged.
 */
#include "tool/app/spi_image_check.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "tool/app/check_messages.h"
#include "tool/operations/spi_flash.h"

namespace kd5510 {

std::filesystem::path SpiImagePath() { return "KD5510.ISO"; }

bool CheckSpiImage(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = std::string(MSG_IMAGE_MISSING) +
            (ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = MSG_IMAGE_NOT_REGULAR;
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  char first = 0;
  if (!file.is_open()) {
    error = std::string(MSG_IMAGE_UNREADABLE) + std::generic_category().message(errno);
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = std::string(MSG_IMAGE_UNREADABLE) + ec.message();
    return false;
  }
  if (size == 0) {
    error = MSG_IMAGE_EMPTY;
    return false;
  }
  // Opening can succeed where reading fails, so one byte is really read. If the failure left no
  // errno, EIO is reported, because code 0 would read as success.
  if (!file.read(&first, 1)) {
    error = std::string(MSG_IMAGE_UNREADABLE) + std::generic_category().message(errno == 0 ? EIO : errno);
    return false;
  }
  const uint64_t room = SPI_IMAGE_ROOM;
  // An image of exactly `room` bytes still fits.
  if (size > room) {
    error = std::string(MSG_IMAGE_TOO_LARGE_1) + std::to_string(size) + MSG_IMAGE_TOO_LARGE_2 +
            std::to_string(room) + MSG_IMAGE_TOO_LARGE_3;
    return false;
  }
  return true;
}

}  // namespace kd5510
