// The tool's main dialog: the configuration fields, the adapter table and
// the device list, the message area and the result picture.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "platform/mfc/device_dir_watcher.h"
#include "tool/efuse/adapter_device.h"
#include "tool/efuse/run_stop.h"
#include "tool/shell/dialog_texts.h"
#include "tool/shell/job_board.h"
#include "tool/shell/run_outcome.h"
#include "tool/shell/run_progress.h"
#include "tool/shell/settings.h"

namespace kd5510 {

// The dialog's states: a worker whose thread has ended counts as none.
enum class DialogState { Idle, Running, Waiting, Closed };

class CKD5510EfuseDlg : public CDialog {
 public:
  explicit CKD5510EfuseDlg(CWnd* pParent = nullptr);
  // Ends a run still going (stop request and wait) and deletes the
  // worker's thread object; every open adapter handle closes with the
  // adapter table.
  ~CKD5510EfuseDlg() override;

  // The "Search" command: reopens all 16 slots and lists, after "Select
  // All", the MAC text of each slot that opened and read its MAC, in slot
  // order. Runs on the dialog thread.
  void SearchAdapters();
  // NO_ADAPTER, ALL_ADAPTERS for "Select All", or the slot of the selected
  // entry.
  int GetSelectedAdapter() const;
  // The slot the last search listed at device-list position `position`
  // (1..count-1); NO_ADAPTER for "Select All" or a position it did not
  // fill. Entries are resolved by position, never by their text: adapters
  // that report the same MAC are still told apart.
  int SlotOfListEntry(int position) const;
  // The first slot, in slot order, whose last-read MAC text equals `text`
  // ignoring case; NO_ADAPTER when none does. A slot that never read a MAC
  // matches nothing.
  int FindAdapterByMac(LPCTSTR text) const;

  // The fields from and to .\MPConf.ini; neither touches the controls.
  // SaveSettings returns a success flag.
  void LoadSettings();
  int SaveSettings();
  DIALOG_SETTINGS SettingsFields() const;
  // Another tool sharing the working directory may have moved the next
  // address on since this dialog last read or wrote the file: a MAC field
  // still holding what this dialog last saw there follows the file. Call it
  // holding the settings lock.
  void FollowSavedMac();

  // Enables the configuration controls, "Dump" and "Save CFG" in Efuse
  // mode (bmpspi 0) and disables them otherwise.
  void EnableByMode();

  // Idle, Running (a run's thread is going), Waiting (Exit met a running
  // run and the one-second timer is set) or Closed. Dialog thread only.
  DialogState State() const;
  // True from "Program" starting a run until the dialog has seen it end:
  // meanwhile Search, Dump, Save CFG and the mode buttons are held off and
  // device-change searches wait.
  bool RunActive() const { return m_runHeld; }
  // The stop request of the dialog's runs. Whoever starts a run clears it;
  // whoever must end one sets it and waits for the worker.
  RunStopFlag& RunStop() { return m_runStop; }
  const RunStopFlag& RunStop() const { return m_runStop; }
  // How long Exit during a run gives the run before stopping it:
  // EXIT_TIMER_PERIOD_MS, unless a test sets another before that Exit.
  void SetExitTimerPeriod(UINT periodMs) { m_exitTimerPeriodMs = periodMs; }
  UINT ExitTimerPeriod() const { return m_exitTimerPeriodMs; }
  // Set before DoModal: the dialog then hears of control devices coming
  // and going (WM_DEVICECHANGE) from a watcher of the device directory.
  void WatchDeviceChanges(bool watch) { m_watchDevices = watch; }

  // Set, the efuse run reads each adapter's area first and leaves one whose
  // area already sets a MAC as it is (the dialog's own rule burns it again).
  void SkipBurnedAdapters(bool skip) { m_skipBurned = skip; }
  bool SkipsBurnedAdapters() const { return m_skipBurned; }
  // A half-burned board gets the rest of its records, with its own address,
  // instead of being reported.
  void FinishPartialAdapters(bool finish) { m_finishPartial = finish; }
  bool FinishesPartialAdapters() const { return m_finishPartial; }
  // How many chosen adapters a "Select All" run serves at once (1: one
  // after another, as the window's runs always do).
  void SetRunJobs(int jobs) { m_runJobs = jobs < 1 ? 1 : jobs; }
  int RunJobs() const { return m_runJobs; }
  // With "Select All": the slots the run serves, in this order, instead of
  // every listed adapter in list order. Empty: every listed one.
  void SetRunSlots(std::vector<int> slots) { m_runSlots = std::move(slots); }
  const std::vector<int>& RunSlots() const { return m_runSlots; }
  // The adapters a run of several jobs is working on.
  JobBoard& Jobs() { return m_jobs; }
  const JobBoard& Jobs() const { return m_jobs; }
  // The bytes done of the SPI run's phase, for anyone watching the run.
  RunProgress& Progress() { return m_progress; }
  const RunProgress& Progress() const { return m_progress; }

  // Set before the set-up of a command that works the dialog: a mode click
  // or "Save CFG" then only notes the settings it would save, and "Program"
  // saves the last noted ones once it goes on to start a run. A command
  // that only reads, or whose "Program" is refused, so leaves .\MPConf.ini
  // as it found it.
  void DeferSettingsSaves(bool defer) { m_deferSaves = defer; }

  // Whether the last efuse run could not write one of its log lines.
  bool LogLineLost() const { return m_logLineLost; }
  void SetLogLineLost(bool lost) { m_logLineLost = lost; }

  using RunOutcome = kd5510::RunOutcome;
  // Each adapter the last run served, in the order it served them; empty
  // before the first run and for a run that found no adapter. The run fills
  // it on its thread: read it once the run has ended.
  const std::vector<RunOutcome>& LastRunOutcomes() const { return m_lastOutcomes; }
  std::vector<RunOutcome>& RunOutcomes() { return m_lastOutcomes; }
  // What another run held that the last run, or the last save of the
  // settings, needed and did not get. Read it as the outcomes are read.
  HeldBy LastHeldBy() const { return m_heldBy; }
  void NoteHeldBy(HeldBy held) { m_heldBy = held; }

  // Members in declaration order. The configuration fields carry the names
  // of their settings keys.
  HICON m_hIcon = nullptr;
  CAdapterDevice m_adapters[ADAPTER_SLOTS];
  CComboBox m_deviceList;
  CString mac;
  CString macend;  // the last address a run may burn; empty: no end
  // The address ledger the efuse runs take their addresses from (the
  // settings file's), one a command names for its run only (kept out of the
  // file), and the station they are recorded as (empty: the machine's
  // name). No ledger: the MAC field is the counter.
  std::string ledger;
  std::string runLedger;
  std::string station;
  CString led;
  int bspi = 0;
  CString manu;
  CString pros;
  CString vid;
  CString pid;
  CString m_message;
  CWinThread* m_worker = nullptr;
  CStatic m_resultPicture;
  int bmpspi = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCancel() override;

  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnProgram();
  afx_msg void OnSaveCfg();
  afx_msg void OnDump();
  afx_msg void OnModeButton(UINT id);
  afx_msg void OnExit();
  afx_msg void OnClose();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg LRESULT OnRunEnded(WPARAM runId, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  // Which slot each device-list entry stands for: entry p (p >= 1) is
  // m_listSlots[p - 1]; the last search filled m_listedCount of them.
  int m_listSlots[ADAPTER_SLOTS] = {};
  int m_listedCount = 0;

  // The worker's thread body: the run, then word to the dialog that it is
  // over, so the held-off commands come back.
  static UINT RunWorker(LPVOID dialog);
  bool WorkerRunning() const;
  // Ends a running worker (stop request, then a wait that serves the
  // worker's calls to the dialog), deletes it and releases the held-off
  // commands.
  void DisposeWorker();
  void HoldCommands();
  void ReleaseCommands();
  // Closes as a Windows dialog's OK command does: only a full copy of the
  // controls to the fields ends the dialog.
  void CloseDialog();
  void StartDeviceWatcher();
  // Saves `fields` under the settings lock, or notes them while saves are
  // deferred. False when the lock stayed busy (a message box says so).
  bool SaveOrDefer(const DIALOG_SETTINGS& fields);
  bool SaveHeld(const DIALOG_SETTINGS& fields);

  RunStopFlag m_runStop;
  std::vector<RunOutcome> m_lastOutcomes;
  HeldBy m_heldBy = HeldBy::Nothing;
  bool m_skipBurned = false;
  bool m_finishPartial = false;
  bool m_logLineLost = false;
  bool m_deferSaves = false;
  RunProgress m_progress;
  int m_runJobs = 1;
  std::vector<int> m_runSlots;
  JobBoard m_jobs;
  std::optional<DIALOG_SETTINGS> m_owedSave;
  std::string m_macOnFile;  // the MAC this dialog last read from or saved to the file
  AFX_THREADPROC m_runBody = nullptr;
  UINT m_runId = 0;
  bool m_runHeld = false;
  BOOL m_heldEnabled[5] = {};
  bool m_searchDeferred = false;
  bool m_exitTimer = false;
  std::atomic<UINT> m_exitTimerPeriodMs{EXIT_TIMER_PERIOD_MS};
  bool m_closed = false;
  bool m_watchDevices = false;
  std::unique_ptr<mfc::DeviceDirWatcher> m_deviceWatcher;
};

}  // namespace kd5510
