/*
 * Probes a directory step by step and words the first obstacle it meets.
 */
#include "platform/usb_libusb/bus_presence.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace kd5510::usb_libusb {

std::string UsbBusProblem(const std::string& root) {
  struct stat info {};
  if (stat(root.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return root + " is missing";
    return root + " cannot be reached: " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return root + " is not a directory";
  // Opening the directory tests the permission to read it, which stat does not need.
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return root + " cannot be read: " + std::strerror(errno);
  closedir(dir);
  return "";
}

}  // namespace kd5510::usb_libusb
