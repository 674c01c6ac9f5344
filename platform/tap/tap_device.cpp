/*
 * Creates a TAP interface through /dev/net/tun and drives it with ioctls on the descriptor that
 * keeps it alive. Create attaches the descriptor inside the requested namespace and then turns
 * carrier off; the other methods need the object it returns. SetMtu does not use that descriptor
 * for its request: it makes a socket in the interface's present namespace and addresses the
 * interface by its present name.
 */
#include "platform/tap/tap_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tap/vnet_header.h"

namespace kd5510::tap {

namespace {

constexpr char kCloneDevice[] = "/dev/net/tun";

std::string Failure(const std::string& what, int error) { return what + ": " + strerror(error); }

}  // namespace

std::unique_ptr<TapDevice> TapDevice::Create(const TapOptions& options, std::string* error) {
  if (options.name.empty() || options.name.size() >= IFNAMSIZ) {
    *error = "bad interface name '" + options.name + "'";
    return nullptr;
  }
  int fd = -1;
  std::string failure;
  // May run on a thread of its own, so errno is turned into text here, before that thread ends.
  // Failure shows outside as fd still being -1.
  auto make = [&] {
    fd = open(kCloneDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      failure = Failure(kCloneDevice, errno);
      return;
    }
    ifreq request{};
    // The request starts zeroed and the name is at most IFNAMSIZ - 1 bytes, so it ends in a zero
    // without one being copied.
    std::memcpy(request.ifr_name, options.name.c_str(), options.name.size());
    // IFF_TUN_EXCL: never take over an interface that exists already.
    request.ifr_flags =
        static_cast<short>(IFF_TAP | IFF_NO_PI | IFF_TUN_EXCL | (options.vnetHeader ? IFF_VNET_HDR : 0));
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
      const int code = errno;
      failure = code == EBUSY ? "an interface named " + options.name + " exists already"
                              : Failure("cannot create interface " + options.name, code);
      close(fd);
      fd = -1;
      return;
    }
    if (options.vnetHeader) {
      // Asks for the 10-byte header that ParseVnetHeader and WriteVnetHeader work with.
      int size = static_cast<int>(kVnetHeaderSize);
      ioctl(fd, TUNSETVNETHDRSZ, &size);
    }
  };
  if (options.inNamespace != nullptr) {
    // Here the namespace could not be entered: `make` did not run and Run has set `error` itself.
    if (!options.inNamespace->Run(make, error)) return nullptr;
  } else {
    make();
  }
  if (fd < 0) {
    *error = failure;
    return nullptr;
  }
  // The object owns the descriptor from here on, so a failure to turn carrier off closes it and
  // takes the new interface away again.
  std::unique_ptr<TapDevice> device(new TapDevice(fd, options.name, options.vnetHeader));
  // A TAP device has carrier as soon as it is attached; the owner turns it
  // on when its link is up.
  if (!device->SetCarrier(false, error)) return nullptr;
  return device;
}

TapDevice::~TapDevice() {
  if (fd_ >= 0) close(fd_);
}

std::string TapDevice::CurrentName() const {
  ifreq request{};
  // Falls back on the name given at creation when the kernel does not answer.
  if (ioctl(fd_, TUNGETIFF, &request) != 0) return name_;
  return std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
}

bool TapDevice::SetHardwareAddress(const uint8_t address[6], std::string* error) {
  ifreq request{};
  request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(request.ifr_hwaddr.sa_data, address, 6);
  if (ioctl(fd_, SIOCSIFHWADDR, &request) != 0) {
    *error = Failure("cannot set the hardware address of " + name_, errno);
    return false;
  }
  return true;
}

bool TapDevice::SetMtu(unsigned mtu, std::string* error) {
  // SIOCSIFMTU looks the interface up by name in the namespace of the socket, so name and
  // namespace are both fetched anew on each call, in case the interface was renamed or moved.
  const std::string name = CurrentName();
  int code = 0;
  const NetNamespace where = Namespace();
  if (!where.Run(
          [&] {
            const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (control < 0) {
              code = errno;
              return;
            }
            ifreq request{};
            std::memcpy(request.ifr_name, name.c_str(), name.size());
            request.ifr_mtu = static_cast<int>(mtu);
            // The code is saved before close, which could overwrite errno.
            if (ioctl(control, SIOCSIFMTU, &request) != 0) code = errno;
            close(control);
          },
          error)) {
    return false;
  }
  if (code != 0) {
    *error = Failure("cannot set the MTU of " + name, code);
    return false;
  }
  return true;
}

bool TapDevice::SetCarrier(bool on, std::string* error) {
  int value = on ? 1 : 0;
  if (ioctl(fd_, TUNSETCARRIER, &value) != 0) {
    *error = Failure("cannot set the carrier of " + name_, errno);
    return false;
  }
  return true;
}

bool TapDevice::SetOffload(unsigned flags, std::string* error) {
  if (ioctl(fd_, TUNSETOFFLOAD, static_cast<unsigned long>(flags)) != 0) {
    *error = Failure("cannot set the offloads of " + name_, errno);
    return false;
  }
  return true;
}

NetNamespace TapDevice::Namespace() const {
  // The ioctl returns a new descriptor as its result, and the NetNamespace built from it closes
  // it.
  const int fd = ioctl(fd_, TUNGETDEVNETNS);
  return fd >= 0 ? NetNamespace(fd) : NetNamespace();
}

// With vnetHeader set the header comes first in the bytes, so it can have an iovec of its own
// ahead of the frame's.
ssize_t TapDevice::Read(const iovec* parts, int count) { return readv(fd_, parts, count); }

ssize_t TapDevice::Write(const iovec* parts, int count) { return writev(fd_, parts, count); }

}  // namespace kd5510::tap
