/*
 * Builds the test dialog's template in memory and records what its handlers see. Messages enter
 * through WindowProc, go on to the message map, and end in handlers that note their thread and
 * raise counters. Those counters are atomic and the thread list has a mutex, because the dialog
 * runs on one thread and the test reads from another. The onInit and onGo hooks let a test run its
 * own code on the dialog thread.
 */
#include "tests/mfc/test_dialog.h"

#include "tests/mfc/running_dialog.h"

namespace mfc_test {

using kd5510::mfc::ControlClass;
using kd5510::mfc::DialogItemTemplate;
using kd5510::mfc::DialogTemplate;

DialogTemplate MakeTestTemplate() {
  DialogTemplate t;
  t.caption = "Test dialog";
  t.fontName = "MS Shell Dlg";
  t.fontPointSize = 8;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SHELLFONT;
  t.exStyle = WS_EX_APPWINDOW;
  t.cx = 200;
  t.cy = 120;
  const DWORD child = WS_CHILD | WS_VISIBLE;
  auto add = [&t](int id, ControlClass cls, const char* text, DWORD style, short x, short y,
                  short cx, short cy) {
    DialogItemTemplate item;
    item.id = id;
    item.cls = cls;
    item.text = text;
    item.style = style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    t.items.push_back(item);
  };
  add(kGo, ControlClass::Button, "Go", child | WS_TABSTOP | BS_DEFPUSHBUTTON, 150, 10, 40, 20);
  // kExit is IDCANCEL, so CDialog's own cancel handling ends the modal loop and the map below
  // needs no entry.
  add(kExit, ControlClass::Button, "Exit", child | WS_TABSTOP | BS_PUSHBUTTON, 150, 90, 40, 14);
  add(-1, ControlClass::Static, "Name:", child | SS_LEFT, 5, 10, 30, 8);
  add(kName, ControlClass::Edit, "", child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 40, 10, 60, 14);
  add(kCode, ControlClass::Edit, "", child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 40, 28, 30, 14);
  add(kCheck, ControlClass::Button, "Flag", child | WS_TABSTOP | BS_AUTOCHECKBOX, 80, 28, 40, 10);
  add(kList, ControlClass::ComboBox, "", child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, 40, 46, 80, 60);
  add(kMessage, ControlClass::Edit, "",
      child | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 5, 64, 80, 40);
  add(kPicture, ControlClass::Static, "", child | SS_LEFT, 90, 64, 40, 40);
  // WS_GROUP here opens the radio group and WS_GROUP on kStatus closes it, so DDX_Radio sees A as
  // 0 and B as 1.
  add(kModeA, ControlClass::Button, "A", child | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 130, 40, 20, 10);
  add(kModeB, ControlClass::Button, "B", child | BS_AUTORADIOBUTTON, 130, 52, 20, 10);
  add(kStatus, ControlClass::Static, "", child | WS_GROUP | SS_LEFT, 5, 108, 60, 8);
  return t;
}

// The range entry needs the mode ids to stay consecutive (107 and 108).
BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
  ON_BN_CLICKED(kGo, &CTestDlg::OnGo)
  ON_WM_TIMER()
  ON_CONTROL_RANGE(BN_CLICKED, kModeA, kModeB, &CTestDlg::OnMode)
  ON_CBN_SELCHANGE(kList, &CTestDlg::OnSelChange)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_MESSAGE(kUserCall, &CTestDlg::OnUserCall)
END_MESSAGE_MAP()

void CTestDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, kList, m_list);
  DDX_Text(pDX, kName, m_name);
  // Must directly follow its DDX_Text, since it judges the control exchanged last. On saving, a
  // six-letter name fails here and the fields below keep their old values.
  DDV_MaxChars(pDX, m_name, 5);
  DDX_Check(pDX, kCheck, m_check);
  DDX_Text(pDX, kCode, m_code);
  DDV_MaxChars(pDX, m_code, 3);
  DDX_Text(pDX, kMessage, m_message);
  DDX_Control(pDX, kPicture, m_picture);
  DDX_Radio(pDX, kModeA, m_mode);
}

// The base call comes first because it runs the first exchange, which attaches m_list and
// m_picture before onInit can use them.
BOOL CTestDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  NoteThread();
  if (m_hIcon != nullptr) {
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
  }
  if (onInit) onInit(*this);
  return TRUE;
}

// Counts device changes ahead of the map, then still passes the message on.
LRESULT CTestDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    NoteThread();
    SetStatus(++deviceChanges);
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CTestDlg::NoteThread() {
  std::lock_guard lock(seenMutex);
  handlerThreads.push_back(GetCurrentThreadId());
}

void CTestDlg::SetStatus(int value) {
  CString text;
  text.Format("%d", value);
  SetDlgItemText(kStatus, text);
}

void CTestDlg::OnGo() {
  NoteThread();
  ++goClicks;
  lastExchange = UpdateData(TRUE);
  if (onGo) onGo(*this);
}

// With stopTimerAfter at 3, the third tick kills the timer and still writes 3; 0 lets it run on.
void CTestDlg::OnTimer(UINT_PTR nIDEvent) {
  NoteThread();
  const int ticks = ++timerTicks;
  if (stopTimerAfter != 0 && static_cast<UINT_PTR>(ticks) >= stopTimerAfter) KillTimer(nIDEvent);
  SetStatus(ticks);
}

void CTestDlg::OnMode(UINT id) {
  NoteThread();
  lastModeId = id;
}

void CTestDlg::OnSelChange() {
  NoteThread();
  ++selectionChanges;
}

void CTestDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    // Centres the icon: a width of 37 with a 32 wide icon gives (37 - 32 + 1) / 2 = 3.
    dc.DrawIcon((rect.Width() - cxIcon + 1) / 2, (rect.Height() - cyIcon + 1) / 2, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CTestDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

LRESULT CTestDlg::OnUserCall(WPARAM wParam, LPARAM) {
  NoteThread();
  return static_cast<LRESULT>(wParam) * 2;
}

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
  ON_COMMAND(kAppCommand, &CTestApp::OnAppCommand)
END_MESSAGE_MAP()

void CTestApp::OnAppCommand() {
  // Stored before the count rises, so whoever sees the new count also finds the thread.
  appCommandThread = GetCurrentThreadId();
  ++appCommands;
}

CTestApp theTestApp;

}  // namespace mfc_test
