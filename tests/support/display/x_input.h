// Real input on the virtual screen: xdotool moves the pointer, clicks and
// types through the XTEST extension, as a person's mouse and keyboard do.
#pragma once

#include <string>
#include <vector>

namespace kd5510::testing {

class XInput {
 public:
  explicit XInput(std::string display) : display_(std::move(display)) {}

  // Where xdotool is, empty when it is not installed.
  static std::string ToolPath();

  bool Click(int x, int y);
  bool DoubleClick(int x, int y);
  // Keys by name, as xdotool knows them: "Return", "Escape", "ctrl+a".
  bool Key(const std::string& keys);
  bool Type(const std::string& text);
  // Gives a top-level window the keyboard (there is no window manager).
  bool Focus(unsigned long window);

 private:
  bool Run(const std::vector<std::string>& args);
  std::string display_;
};

}  // namespace kd5510::testing
