// The tool's dialog started as the application starts it (settings loaded
// from the working directory, adapters searched), on chip models served by
// the test, with a gate that holds a chip's requests so a run stays active
// while the test works the dialog.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/mfc/headless/headless_session.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"

namespace kd5510::testing {

// Holds every request on a chip until it is opened, or until the run asks
// to stop (the request in flight then completes, as a real one would).
class RequestGate {
 public:
  explicit RequestGate(const CKD5510EfuseDlg& dialog) : dialog_(dialog) {}

  void Attach(ChipEndpoint& chip) {
    chip.OnRequest([this](const EndpointRequest&) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      while (!open_ && !dialog_.RunStop().Requested()) changed_.wait_for(lock, std::chrono::milliseconds(5));
    });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until a request is being held.
  bool WaitArrival() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ > 0; });
  }

 private:
  const CKD5510EfuseDlg& dialog_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

class DialogBench : public RunsOnChips {
 protected:
  ~DialogBench() override {
    // The dialog thread ends first, then the dialog with any run it holds.
    session.reset();
    dialog.reset();
  }

  // Shows the dialog and waits until its start-up is done.
  void Show() {
    dialog = std::make_unique<CKD5510EfuseDlg>();
    session = std::make_unique<mfc::HeadlessSession>();
    session->Start([this] { return static_cast<int>(dialog->DoModal()); });
    ASSERT_TRUE(driver().WaitForDialog());
    ASSERT_TRUE(driver().WaitIdle());
  }
  mfc::DialogDriver& driver() { return session->Driver(); }

  // Waits until the input sent so far is handled and the dialog has seen
  // the run end: "Search" comes back.
  bool WaitRunEnd() {
    return driver().WaitIdle() && driver().WaitUntil([](const mfc::DialogView& v) { return v.Enabled(IDC_SEARCH); }) &&
           driver().WaitIdle();
  }
  UINT Picture() {
    const auto picture = driver().Picture(IDC_RESULT_PICTURE);
    return picture ? picture->resourceId : 0;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : driver().MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  std::unique_ptr<CKD5510EfuseDlg> dialog;
  std::unique_ptr<mfc::HeadlessSession> session;
};

// The controls Efuse mode enables and every other mode disables.
constexpr int kConfigurationControls[] = {IDC_MAC, IDC_LED, IDC_SPI_ENABLE, IDC_MANU,
                                          IDC_PROS, IDC_VID, IDC_PID};

}  // namespace kd5510::testing
