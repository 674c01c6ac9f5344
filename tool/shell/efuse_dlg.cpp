#include "tool/shell/efuse_dlg.h"

#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dialog_template.h"
#include "tool/shell/ini_file.h"
#include "tool/shell/shell_texts.h"
#include "tool/shell/shell_pictures.h"

namespace kd5510 {

namespace {

// The controls that only Efuse mode uses, in the order they are switched.
constexpr int kEfuseModeControls[] = {
    IDC_MAC, IDC_LED, IDC_SPI_ENABLE, IDC_MANU, IDC_PROS, IDC_VID, IDC_PID, IDC_DUMP, IDC_SAVE_CFG,
};

}  // namespace

CKD5510EfuseDlg::CKD5510EfuseDlg(CWnd* pParent) : CDialog(IDD_KD5510EFUSE_DIALOG, pParent) {
  RegisterEfuseDialogTemplate();
  RegisterShellPictures();
  m_hIcon = ::LoadIcon(AfxGetInstanceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
}

CKD5510EfuseDlg::~CKD5510EfuseDlg() {
  m_deviceWatcher.reset();
  if (m_worker != nullptr && WorkerRunning()) {
    // The window is gone, so the run's calls to it fail at once and it
    // reaches its next stop check.
    m_runStop.Request();
    WaitForSingleObject(m_worker->m_hThread, INFINITE);
  }
  delete m_worker;
}

void CKD5510EfuseDlg::DoDataExchange(CDataExchange* pDX) {
  // The order is fixed: a failed step ends the exchange there.
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DEVICE_LIST, m_deviceList);
  DDX_Text(pDX, IDC_MAC, mac);
  DDV_MaxChars(pDX, mac, MAC_TEXT_LIMIT);
  DDX_Text(pDX, IDC_LED, led);
  DDV_MaxChars(pDX, led, LED_TEXT_LIMIT);
  DDX_Check(pDX, IDC_SPI_ENABLE, bspi);
  DDX_Text(pDX, IDC_MANU, manu);
  DDV_MaxChars(pDX, manu, MANU_TEXT_LIMIT);
  DDX_Text(pDX, IDC_PROS, pros);
  DDV_MaxChars(pDX, pros, PROS_TEXT_LIMIT);
  DDX_Text(pDX, IDC_VID, vid);
  DDV_MaxChars(pDX, vid, VID_TEXT_LIMIT);
  DDX_Text(pDX, IDC_PID, pid);
  DDV_MaxChars(pDX, pid, PID_TEXT_LIMIT);
  DDX_Text(pDX, IDC_MESSAGE, m_message);
  DDX_Control(pDX, IDC_RESULT_PICTURE, m_resultPicture);
  DDX_Radio(pDX, IDC_MODE_EFUSE, bmpspi);
}

BOOL CKD5510EfuseDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  StartDeviceWatcher();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SearchAdapters();
  LoadSettings();
  EnableByMode();
  // The controls show the loaded settings only from here on.
  UpdateData(FALSE);
  return TRUE;
}

void CKD5510EfuseDlg::LoadSettings() {
  const DIALOG_SETTINGS fields = kd5510::LoadSettings();
  mac = fields.wanted.mac;
  macend = fields.macend;
  ledger = fields.ledger;
  m_macOnFile = fields.wanted.mac;
  manu = fields.wanted.manu;
  pros = fields.wanted.pros;
  vid = fields.wanted.vid;
  pid = fields.wanted.pid;
  led = fields.wanted.led;
  bspi = fields.wanted.bspi;
  bmpspi = fields.bmpspi;
}

int CKD5510EfuseDlg::SaveSettings() {
  const DIALOG_SETTINGS fields = SettingsFields();
  const int saved = kd5510::SaveSettings(fields);
  if (saved) m_macOnFile = fields.wanted.mac;
  return saved;
}

void CKD5510EfuseDlg::FollowSavedMac() {
  // Only the address: a save takes this look under the lock every time.
  const std::string onFile = CIniFile(SETTINGS_FILE_NAME).GetString(SETTINGS_SECTION, SETTINGS_KEY_MAC);
  if (onFile.empty() || onFile == m_macOnFile) return;
  if (mac.str() == m_macOnFile) mac = onFile;
  m_macOnFile = onFile;
}

DIALOG_SETTINGS CKD5510EfuseDlg::SettingsFields() const {
  DIALOG_SETTINGS fields;
  fields.wanted.mac = mac.str();
  fields.wanted.manu = manu.str();
  fields.wanted.pros = pros.str();
  fields.wanted.vid = vid.str();
  fields.wanted.pid = pid.str();
  fields.wanted.led = led.str();
  fields.wanted.bspi = bspi;
  fields.bmpspi = bmpspi;
  fields.macend = macend.str();
  fields.ledger = ledger;
  return fields;
}

void CKD5510EfuseDlg::EnableByMode() {
  const BOOL enable = bmpspi == 0 ? TRUE : FALSE;
  for (int id : kEfuseModeControls) {
    CWnd* control = GetDlgItem(id);
    if (control != nullptr) control->EnableWindow(enable);
  }
}

}  // namespace kd5510
