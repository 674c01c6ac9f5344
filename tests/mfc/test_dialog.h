// A small dialog in the shape of the tool's: a default button, text fields
// with limits, a check box, a combo box, a message area, a picture and a
// radio group, with its template built here.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/mfc/afxwin.h"

namespace mfc_test {

constexpr UINT kTestDialogId = 900;
constexpr int kGo = 100;
constexpr int kExit = IDCANCEL;
constexpr int kName = 101;     // at most 5
constexpr int kCode = 102;     // at most 3
constexpr int kCheck = 103;
constexpr int kList = 104;
constexpr int kMessage = 105;
constexpr int kPicture = 106;
constexpr int kModeA = 107;
constexpr int kModeB = 108;
constexpr int kStatus = 109;   // a label the handlers write counts into
constexpr UINT kUserCall = WM_USER + 7;
constexpr UINT kIconId = 128;

kd5510::mfc::DialogTemplate MakeTestTemplate();

class CTestDlg : public CDialog {
 public:
  CTestDlg() : CDialog(kTestDialogId) {}

  // Fields, in exchange order.
  CComboBox m_list;
  CString m_name;
  int m_check = 0;
  CString m_code;
  CString m_message;
  CStatic m_picture;
  int m_mode = 0;

  // What the handlers saw; read by the test after the dialog thread ends,
  // or through the status label while it runs.
  std::atomic<int> goClicks{0};
  std::atomic<int> lastExchange{-1};
  std::atomic<int> deviceChanges{0};
  std::atomic<int> timerTicks{0};
  std::atomic<UINT> lastModeId{0};
  std::atomic<int> selectionChanges{0};
  std::mutex seenMutex;
  std::vector<DWORD> handlerThreads;  // thread of every handler run
  HICON m_hIcon = nullptr;
  // Runs on the dialog thread when "Go" is clicked, after the exchange.
  std::function<void(CTestDlg&)> onGo;
  std::function<void(CTestDlg&)> onInit;
  UINT_PTR stopTimerAfter = 0;

  void SetStatus(int value);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  afx_msg void OnGo();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnMode(UINT id);
  afx_msg void OnSelChange();
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg LRESULT OnUserCall(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  void NoteThread();
};

}  // namespace mfc_test
