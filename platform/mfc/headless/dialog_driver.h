// Drives a dialog on the headless screen the way an operator would, for the
// tests and the command line: input goes to the dialog's thread in order,
// as posted messages; reading looks at the screen and never waits on the
// dialog thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mfc/headless/headless_backend.h"
#include "platform/mfc/message_queue.h"
#include "platform/mfc/win_messages.h"

namespace kd5510::mfc {

constexpr std::chrono::milliseconds kDriverWait{30000};

// One dialog on the screen, as last drawn.
class DialogView {
 public:
  DialogView(const Screen& screen, HWND dialog) : screen_(screen), dialog_(dialog) {}

  bool Open() const { return Dialog() != nullptr; }
  const WindowSnapshot* Dialog() const { return screen_.Find(dialog_); }
  const WindowSnapshot* Control(int id) const { return screen_.Control(dialog_, id); }

  std::optional<std::string> Text(int id) const;
  bool Enabled(int id) const;
  bool Visible(int id) const;
  int Check(int id) const;
  std::vector<std::string> Entries(int id) const;
  int Selection(int id) const;
  // The bitmap a static shows on screen: none while it is hidden.
  std::optional<PictureInfo> Picture(int id) const;
  // The id of the control with the focus, 0 for none.
  int FocusId() const;
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return screen_.messageBoxes; }

 private:
  const Screen& screen_;
  HWND dialog_;
};

class DialogDriver {
 public:
  explicit DialogDriver(HeadlessBackend& backend) : backend_(backend) {}

  // Binds to the newest dialog once one is on the screen.
  bool WaitForDialog(std::chrono::milliseconds timeout = kDriverWait);
  HWND Dialog() const { return dialog_; }
  DWORD DialogThreadId() const;

  // Input. Each returns false when the dialog or the control is not there;
  // the dialog thread carries it out in turn, and a grey or hidden control
  // ignores what a user could not do to it.
  bool Click(int id);
  bool SetText(int id, const std::string& text);   // as WM_SETTEXT: no typing limit
  bool TypeText(int id, const std::string& text);  // typed over the whole text, up to the limit
  bool SelectEntry(int id, int position);          // picks a combo box entry
  bool PressEnter();
  bool PressEscape();
  bool Close();
  bool DeviceChange(WPARAM event = DBT_DEVNODES_CHANGED);
  bool Minimize();
  bool Restore();
  void QueueMessageBoxAnswer(int answer) { backend_.QueueMessageBoxAnswer(answer); }

  // Waiting. Idle: the dialog thread waits with nothing left to do.
  bool WaitIdle(std::chrono::milliseconds timeout = kDriverWait) const;
  bool WaitUntil(const std::function<bool(const DialogView&)>& done,
                 std::chrono::milliseconds timeout = kDriverWait) const;
  bool WaitClosed(std::chrono::milliseconds timeout = kDriverWait) const;

  // Reading.
  template <typename Fn>
  auto Read(Fn fn) const {
    std::optional<decltype(fn(std::declval<const DialogView&>()))> out;
    backend_.Read([&](const Screen& screen) { out.emplace(fn(DialogView(screen, dialog_))); });
    return std::move(*out);
  }
  bool IsOpen() const;
  std::optional<std::string> Text(int id) const;
  bool Enabled(int id) const;
  bool Visible(int id) const;
  int Check(int id) const;
  std::vector<std::string> Entries(int id) const;
  int Selection(int id) const;
  std::optional<PictureInfo> Picture(int id) const;
  int FocusId() const;
  std::vector<MessageBoxRecord> MessageBoxes() const;

 private:
  HWND ControlHandle(int id) const;
  bool PostKey(WPARAM key);

  HeadlessBackend& backend_;
  HWND dialog_ = nullptr;
  std::shared_ptr<ThreadQueue> queue_;
};

}  // namespace kd5510::mfc
