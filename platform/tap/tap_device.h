// A TAP interface: an Ethernet interface of the kernel whose "hardware" is
// this process. Frames the kernel sends out of it are read here; frames
// written here are received by the kernel. The interface exists while its
// descriptor is open: closing it (or the process ending in any way)
// removes the interface, so none is ever left behind.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/tap/net_namespace.h"

namespace kd5510::tap {

struct TapOptions {
  std::string name;
  // Every frame read or written carries a virtio-net header (vnet_header.h).
  bool vnetHeader = false;
  // Made inside this namespace; null: the process's own.
  const NetNamespace* inNamespace = nullptr;
};

class TapDevice {
 public:
  // Creates the interface (down, carrier off). Null with `error` set when
  // it cannot be made, an interface of that name already exists among them.
  static std::unique_ptr<TapDevice> Create(const TapOptions& options, std::string* error);
  ~TapDevice();
  TapDevice(const TapDevice&) = delete;
  TapDevice& operator=(const TapDevice&) = delete;

  // The name it was made with, and the one it has now (it may be renamed).
  const std::string& Name() const { return name_; }
  std::string CurrentName() const;
  int Fd() const { return fd_; }
  bool VnetHeader() const { return vnetHeader_; }

  // Each false with `error` set when the kernel refuses.
  bool SetHardwareAddress(const uint8_t address[6], std::string* error);
  bool SetMtu(unsigned mtu, std::string* error);
  bool SetCarrier(bool on, std::string* error);
  // TUN_F_* flags: what the kernel may leave to this device.
  bool SetOffload(unsigned flags, std::string* error);

  // The namespace the interface lives in now; unset when it cannot be had.
  NetNamespace Namespace() const;

  // One frame per call, non-blocking: -1 with errno EAGAIN when none waits.
  ssize_t Read(const iovec* parts, int count);
  ssize_t Write(const iovec* parts, int count);

 private:
  TapDevice(int fd, std::string name, bool vnetHeader)
      : fd_(fd), name_(std::move(name)), vnetHeader_(vnetHeader) {}

  int fd_;
  std::string name_;
  bool vnetHeader_;
};

}  // namespace kd5510::tap
