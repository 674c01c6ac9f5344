// The dialog thread owns every control: calls from other threads, timers,
// worker threads and device-change notifications all end up there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/mfc/device_dir_watcher.h"
#include "tests/mfc/running_dialog.h"
#include "tests/support/process/temp_dir.h"

namespace mfc_test {
namespace {

using kd5510::mfc::DialogView;

// An edit that notes the thread of every text change it is asked for.
class CRecordingEdit : public CEdit {
 public:
  // Guards threads: WindowProc fills it on whichever thread runs it, and the test locks the mutex
  // before reading the list from its own thread.
  std::mutex mutex;
  std::vector<DWORD> threads;

  // The thread id is noted before the base class handles the text change, so by the time a
  // caller's SetDlgItemText returns its entry is in the list. The lock ends with the if block and
  // is not held while CEdit works.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SETTEXT) {
      std::lock_guard lock(mutex);
      threads.push_back(GetCurrentThreadId());
    }
    return CEdit::WindowProc(message, wParam, lParam);
  }
};

// ASSERT_EQ leaves only this helper at the first mismatch; the calling test is marked failed but
// goes on. An empty list passes, so a caller that needs proof of activity must check the size as
// well.
void ExpectAllOn(const std::vector<DWORD>& threads, DWORD expected) {
  for (DWORD id : threads) ASSERT_EQ(id, expected);
}

TEST(CrossThreadTest, CallsFromOtherThreadsAreCarriedOutOnTheDialogThread) {
  CRecordingEdit recorder;  // outlives the dialog
  // Subclassing has to wait for onInit, because the edit control has no window to take over until
  // the dialog has been created.
  RunningDialog run([&recorder](CTestDlg& d) {
    d.onInit = [&recorder](CTestDlg& dlg) { recorder.SubclassDlgItem(kMessage, &dlg); };
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  HWND dialog = drv.Dialog();
  const DWORD dialogThread = drv.DialogThreadId();
  // Were both ids equal, the thread checks below would hold without any call having crossed
  // threads.
  ASSERT_NE(dialogThread, GetCurrentThreadId());

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The handler answers with twice wParam, so round 7 must give 14. Round 0 expects 0, which
        // a call that did nothing could also return; the later rounds are the ones that tell the
        // two apart.
        if (SendMessage(dialog, kUserCall, static_cast<WPARAM>(i), 0) != 2 * i) ++wrongAnswers;
        CString text;
        text.Format("worker %d round %d", t, i);
        SetDlgItemText(dialog, kMessage, text);
        CString back;
        run.dlg.GetDlgItemText(kMessage, back);
        // Just the prefix can be relied on: four workers write the same control, so another one
        // may have replaced this worker's text between the set and the get.
        if (back.Find("worker ") != 0) ++wrongAnswers;
      }
    });
  }
  // The operator types meanwhile.
  for (int i = 0; i < 50; ++i) drv.TypeText(kName, std::to_string(i));
  // Joining comes before WaitIdle: after it no worker can send anything more, so the idle state is
  // the final one.
  for (auto& w : workers) w.join();
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(wrongAnswers.load(), 0);
  // TypeText replaces what the field holds. Had the numbers been appended, the limit of five
  // characters would have left "01234" instead of the last one typed.
  EXPECT_EQ(drv.Text(kName), "49");
  {
    std::lock_guard lock(recorder.mutex);
    // A lower bound of 4 * 200 = 800, one text change for each round of each worker. Changes the
    // dialog makes to the control itself may add to it.
    EXPECT_GE(recorder.threads.size(), static_cast<std::size_t>(kThreads * kRounds));
    ExpectAllOn(recorder.threads, dialogThread);
  }
  {
    std::lock_guard lock(run.dlg.seenMutex);
    EXPECT_GE(run.dlg.handlerThreads.size(), static_cast<std::size_t>(kThreads * kRounds));
    ExpectAllOn(run.dlg.handlerThreads, dialogThread);
  }
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST(CrossThreadTest, TimersFireOnTheDialogThreadUntilKilled) {
  RunningDialog run([](CTestDlg& d) {
    d.stopTimerAfter = 3;
    d.onInit = [](CTestDlg& dlg) { dlg.SetTimer(1, 5); };
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  // The timer handler shows its tick count in kStatus, so the test can wait for a tick through the
  // screen instead of sleeping.
  ASSERT_TRUE(drv.WaitUntil([](const DialogView& v) { return v.Text(kStatus) == "3"; }));
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(run.dlg.timerTicks.load(), 3);  // killed in its third tick

  // A timer set from another thread also fires on the dialog thread.
  ASSERT_EQ(SetTimer(drv.Dialog(), 2, 1), 2u);
  ASSERT_TRUE(drv.WaitUntil([](const DialogView& v) { return v.Text(kStatus) == "4"; }));
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(run.dlg.timerTicks.load(), 4);
  {
    std::lock_guard lock(run.dlg.seenMutex);
    ExpectAllOn(run.dlg.handlerThreads, drv.DialogThreadId());
  }
  EXPECT_FALSE(KillTimer(drv.Dialog(), 2));  // already gone
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

// Handed to the worker by address, so it must live until the thread has ended. The two results
// start out as the opposite of what the test expects, which makes a body that never ran show up as
// a failure.
struct Exchange {
  CTestDlg* dlg;
  BOOL toControls = FALSE;
  BOOL fromControls = TRUE;
};

// UpdateData(FALSE) copies the fields to the controls and succeeds even with the 11-character
// name. UpdateData(TRUE) reads them back and stops at that name, since the limit is 5.
UINT ExchangeBody(LPVOID param) {
  auto* exchange = static_cast<Exchange*>(param);
  exchange->dlg->m_message = "from the worker";
  exchange->dlg->m_name = "TooLongName";
  exchange->toControls = exchange->dlg->UpdateData(FALSE);
  exchange->fromControls = exchange->dlg->UpdateData(TRUE);
  return 0;
}

TEST(CrossThreadTest, AWorkerExchangesDataThroughTheDialogThread) {
  RunningDialog run;
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  // The worker writes the dialog's fields without a lock, so the dialog must have finished its own
  // start-up exchange first.
  ASSERT_TRUE(drv.WaitIdle());
  // Set before the worker exists and cleared after it has ended, because run.dlg is gone when this
  // test returns while the application object lives on.
  theTestApp.m_pMainWnd = &run.dlg;
  Exchange exchange{&run.dlg};
  CWinThread* worker = AfxBeginThread(&ExchangeBody, &exchange, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(worker, nullptr);
  // Must be done while the thread is still suspended. A running thread with auto-delete on could
  // end and destroy the object before the test reads its id or waits on its handle.
  worker->m_bAutoDelete = FALSE;
  const DWORD workerId = worker->m_nThreadID;
  worker->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(worker->m_hThread, INFINITE), WAIT_OBJECT_0);
  // With auto-delete off the object belongs to the test, which may delete it only now that the
  // wait has shown the thread to be finished.
  delete worker;
  theTestApp.m_pMainWnd = nullptr;

  EXPECT_TRUE(exchange.toControls);
  EXPECT_FALSE(exchange.fromControls);
  EXPECT_EQ(drv.Text(kMessage), "from the worker");
  EXPECT_EQ(drv.Text(kName), "TooLongName");  // set by program, past the typing limit
  const auto boxes = drv.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Enter no more than 5 characters.");
  // The warning box comes up on the thread that called UpdateData, although its owner is the
  // dialog and the focus moves inside the dialog.
  EXPECT_EQ(boxes[0].threadId, workerId);
  EXPECT_EQ(boxes[0].owner, drv.Dialog());
  EXPECT_EQ(drv.FocusId(), kName);
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

// Lets test and worker wait for each other: the worker sets started, the test sets open, both
// under the mutex and announced through the one condition variable. threadId is meaningful once
// started is true.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool open = false;
  DWORD threadId = 0;
};

UINT GatedBody(LPVOID param) {
  auto* gate = static_cast<Gate*>(param);
  std::unique_lock lock(gate->mutex);
  gate->started = true;
  gate->threadId = GetCurrentThreadId();
  gate->changed.notify_all();
  // Waiting releases the mutex, which lets the test look at started and set open. The predicate
  // covers a wake-up without cause and a gate that was opened before the wait began.
  gate->changed.wait(lock, [gate] { return gate->open; });
  return 42;
}

TEST(WorkerThreadTest, SuspendedStartResumeExitCodeAndWait) {
  for (int round = 0; round < 20; ++round) {
    Gate gate;
    CWinThread* worker = AfxBeginThread(&GatedBody, &gate, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    worker->m_bAutoDelete = FALSE;
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(worker->m_hThread, &code));
    // A suspended thread counts as running: its exit code is STILL_ACTIVE and a wait with timeout
    // 0 times out. The body returns 42 because a result of 259 could not be told from a thread
    // still at work.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(STILL_ACTIVE, 259u);
    EXPECT_EQ(WaitForSingleObject(worker->m_hThread, 0), WAIT_TIMEOUT);
    {
      std::lock_guard lock(gate.mutex);
      EXPECT_FALSE(gate.started) << "ran while suspended";
    }
    // ResumeThread returns the suspend count from before the call: 1 for the suspended start, then
    // 0 when there was nothing left to resume.
    EXPECT_EQ(worker->ResumeThread(), 1u);
    EXPECT_EQ(ResumeThread(worker->m_hThread), 0u);  // not suspended any more
    {
      std::unique_lock lock(gate.mutex);
      gate.changed.wait(lock, [&] { return gate.started; });
      EXPECT_EQ(gate.threadId, worker->m_nThreadID);
    }
    ASSERT_TRUE(GetExitCodeThread(worker->m_hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    {
      std::lock_guard lock(gate.mutex);
      gate.open = true;
    }
    gate.changed.notify_all();
    EXPECT_EQ(WaitForSingleObject(*worker, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(worker->m_hThread, &code));
    EXPECT_EQ(code, 42u);
    // The handle value is copied because the object is gone after the delete. Deleting closes the
    // handle, so each later call on it must report its own kind of failure.
    HANDLE closed = worker->m_hThread;
    delete worker;  // the dialog owns and deletes its worker
    EXPECT_FALSE(GetExitCodeThread(closed, &code));
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(ResumeThread(closed), 0xFFFFFFFFu);
  }
}

UINT QuickBody(LPVOID) { return 0; }

TEST(WorkerThreadTest, SelfDeletingThreadsCloseTheirHandlesWhenTheyEnd) {
  constexpr int kThreads = 50;
  std::vector<HANDLE> handles;
  for (int i = 0; i < kThreads; ++i) {
    // Suspended, so the handle can be read before the object may go.
    CWinThread* worker = AfxBeginThread(&QuickBody, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(worker->m_bAutoDelete);
    handles.push_back(worker->m_hThread);
    // From here on the worker pointer must not be used: the thread may end and delete its object
    // at any moment. That is why the handle was stored first.
    worker->ResumeThread();
  }
  // GetExitCodeThread also succeeds for a finished thread as long as its handle is open, so the
  // loop ends when the object has closed the handle, not merely when the body has returned.
  for (HANDLE handle : handles) {
    DWORD code = 0;
    while (GetExitCodeThread(handle, &code)) std::this_thread::yield();
  }
  for (HANDLE handle : handles) EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
}

// dialog stays null until the click handler fills it in, just before it starts the worker.
struct Chatter {
  HWND dialog;
  int rounds;
};

UINT ChattyBody(LPVOID param) {
  auto* chatter = static_cast<Chatter*>(param);
  for (int i = 0; i < chatter->rounds; ++i) {
    CString text;
    text.Format("progress %d\r\n", i);
    SetDlgItemText(chatter->dialog, kMessage, text);
  }
  return 7;
}

TEST(WorkerThreadTest, DialogWaitingForAWorkerStillServesItsCalls) {
  std::atomic<int> finishedRuns{0};
  std::atomic<int> wrong{0};
  Chatter chatter{nullptr, 50};
  RunningDialog run([&](CTestDlg& d) {
    d.onGo = [&](CTestDlg& dlg) {
      chatter.dialog = dlg.m_hWnd;
      CWinThread* worker = AfxBeginThread(&ChattyBody, &chatter, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
      worker->m_bAutoDelete = FALSE;
      worker->ResumeThread();
      // The worker's SetDlgItemText calls need this very thread. A wait that did not serve them
      // would leave the handler waiting for the worker and the worker for the handler.
      if (MsgWaitForSingleObject(worker->m_hThread, INFINITE) != WAIT_OBJECT_0) ++wrong;
      DWORD code = 0;
      if (!GetExitCodeThread(worker->m_hThread, &code) || code != 7) ++wrong;
      delete worker;
      // Counted last, so a run adds to the total only after its wait has returned and its worker
      // has been deleted.
      ++finishedRuns;
    };
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  for (int i = 0; i < 10; ++i) drv.Click(kGo);
  // Each click's handler waits for its worker, so idle means all ten ran.
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(finishedRuns.load(), 10);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(drv.Text(kMessage), "progress 49\r\n");
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST(CrossThreadTest, CallsToAClosedDialogFailInsteadOfWaiting) {
  for (int round = 0; round < 20; ++round) {
    RunningDialog run;
    ASSERT_TRUE(run.shown);
    HWND dialog = run.driver().Dialog();
    // The right answer to wParam 1 is 2, and anything else ends the worker's loop. The test closes
    // the dialog after three answers, so the close falls among calls still being made.
    std::atomic<int> answered{0};
    std::thread worker([&] {
      // Goes on until the dialog is gone; then every call fails at once.
      while (SendMessage(dialog, kUserCall, 1, 0) == 2) ++answered;
      EXPECT_EQ(SetDlgItemText(dialog, kMessage, "late"), FALSE);
      EXPECT_EQ(GetDlgItem(dialog, kMessage), nullptr);
    });
    while (answered.load() < 3) std::this_thread::yield();
    run.driver().Close();
    EXPECT_EQ(run.Finish(), IDCANCEL);
    // Joining returns only if a call caught by the closing dialog comes back too; one left waiting
    // would hang the test here.
    worker.join();
    EXPECT_FALSE(IsWindow(dialog));
  }
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means there is no directory to work in. A fatal failure in SetUp keeps the
    // test body from running.
    ASSERT_FALSE(temp_.Path().empty());
    root_ = temp_.Path();
  }
  kd5510::testing::TempDir temp_;
  std::filesystem::path root_;
};

TEST_F(WatcherTest, EndpointsAppearingAndGoingReachTheDialogAsDeviceChanges) {
  RunningDialog run;
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  const std::filesystem::path devices = root_ / "devices";
  kd5510::mfc::DeviceDirWatcher watcher(devices.string(), "KDUSBNET");
  std::string error;
  ASSERT_TRUE(watcher.Start(drv.Dialog(), &error)) << error;

  // kStatus shows how many device changes the dialog has seen and is empty before the first. The
  // comparison is >=, since one event in the directory may be told more than once.
  auto changesReach = [&](int n) {
    return drv.WaitUntil([n](const DialogView& v) {
      const auto text = v.Text(kStatus);
      return text && !text->empty() && std::stoi(*text) >= n;
    });
  };
  // The directory is made after the watch began: the host came up.
  ASSERT_TRUE(std::filesystem::create_directory(devices));
  ASSERT_TRUE(changesReach(1));
  // The count is read afresh after each step and the next step waits for one more, so the test
  // need not know how many notices a step caused.
  const int afterDir = run.dlg.deviceChanges;
  std::ofstream(devices / "KDUSBNET00").put('x');
  ASSERT_TRUE(changesReach(afterDir + 1));
  const int afterPlug = run.dlg.deviceChanges;
  std::filesystem::remove(devices / "KDUSBNET00");
  ASSERT_TRUE(changesReach(afterPlug + 1));
  const int afterUnplug = run.dlg.deviceChanges;
  std::filesystem::remove(devices);
  ASSERT_TRUE(changesReach(afterUnplug + 1));

  watcher.Stop();
  {
    std::lock_guard lock(run.dlg.seenMutex);
    ExpectAllOn(run.dlg.handlerThreads, drv.DialogThreadId());
  }
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

// A search made as an endpoint appears may come before its adapter serves
// requests; the arrival is told once more after half a second of quiet, a
// departure only once.
TEST_F(WatcherTest, AnArrivalIsToldAgainOnceTheDirectoryIsQuiet) {
  RunningDialog run;
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  const std::filesystem::path devices = root_ / "devices";
  // Made before the watch starts, so that the counts below begin with the endpoint file and not
  // with the directory.
  ASSERT_TRUE(std::filesystem::create_directory(devices));
  kd5510::mfc::DeviceDirWatcher watcher(devices.string(), "KDUSBNET");
  std::string error;
  ASSERT_TRUE(watcher.Start(drv.Dialog(), &error)) << error;
  auto changes = [&] {
    return drv.Read([](const DialogView& v) {
      const auto text = v.Text(kStatus);
      return text && !text->empty() ? std::stoi(*text) : 0;
    });
  };
  auto changesReach = [&](int n) {
    return drv.WaitUntil([n](const DialogView& v) {
      const auto text = v.Text(kStatus);
      return text && !text->empty() && std::stoi(*text) >= n;
    });
  };

  // Taken before the file is made. The half second of quiet cannot begin earlier than this, so the
  // lower limit of 500 ms holds however slow the machine is.
  const auto plugged = std::chrono::steady_clock::now();
  std::ofstream(devices / "KDUSBNET00").put('x');
  ASSERT_TRUE(changesReach(1));
  ASSERT_TRUE(changesReach(2));
  EXPECT_GE(std::chrono::steady_clock::now() - plugged, std::chrono::milliseconds(500));

  std::filesystem::remove(devices / "KDUSBNET00");
  ASSERT_TRUE(changesReach(3));
  // Longer than the 500 ms of quiet after which an arrival is repeated; a repeated departure would
  // have raised the count to 4 by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(changes(), 3);

  watcher.Stop();
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

// A missing directory can be watched if its parent exists, as the first watcher test does. Here
// the parent, root_/no/such, is missing too, so Start must fail and explain itself in error.
TEST_F(WatcherTest, ADirectoryWithoutAParentCannotBeWatched) {
  kd5510::mfc::DeviceDirWatcher watcher((root_ / "no" / "such" / "dir").string());
  std::string error;
  EXPECT_FALSE(watcher.Start(nullptr, &error));
  EXPECT_NE(error.find("cannot watch"), std::string::npos) << error;
}

}  // namespace
}  // namespace mfc_test
