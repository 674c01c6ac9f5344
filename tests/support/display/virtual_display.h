// An X server of the test's own: Xvfb on a free display number, without
// TCP, started once per suite and killed when the object goes; should the
// test process die first, the kernel ends the server with it.
#pragma once

#include <sys/types.h>

#include <string>

namespace kd5510::testing {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Where Xvfb is, empty when it is not installed.
  static std::string ServerPath();

  // Starts the server and waits until it takes clients; false with the
  // reason in *why.
  bool Start(std::string* why);
  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

}  // namespace kd5510::testing
