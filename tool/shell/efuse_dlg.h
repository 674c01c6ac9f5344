// The tool's main dialog: the configuration fields, the adapter table and
// the device list, the message area and the result picture.
#pragma once

#include "platform/mfc/afxwin.h"
#include "tool/shell/adapter_device.h"
#include "tool/shell/settings.h"

namespace kd5510 {

class CKD5510EfuseDlg : public CDialog {
 public:
  explicit CKD5510EfuseDlg(CWnd* pParent = nullptr);
  // Deletes the worker's thread object; every open adapter handle closes
  // with the adapter table.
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
  void LoadSettings();
  void SaveSettings();
  DIALOG_SETTINGS SettingsFields() const;

  // Enables the configuration controls, "Dump" and "Save CFG" in Efuse
  // mode (bmpspi 0) and disables them otherwise.
  void EnableByMode();

  // Members in declaration order. The configuration fields carry the names
  // of their settings keys.
  HICON m_hIcon = nullptr;
  CAdapterDevice m_adapters[ADAPTER_SLOTS];
  CComboBox m_deviceList;
  CString mac;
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

  // The run, close and paint handlers (OnProgram, OnSaveCfg, OnModeButton,
  // OnExit, OnTimer, OnPaint, OnQueryDragIcon) and WindowProc's search on
  // WM_DEVICECHANGE join this class with the programming runs.

  DECLARE_MESSAGE_MAP()

 private:
  // Which slot each device-list entry stands for: entry p (p >= 1) is
  // m_listSlots[p - 1]; the last search filled m_listedCount of them.
  int m_listSlots[ADAPTER_SLOTS] = {};
  int m_listedCount = 0;
};

}  // namespace kd5510
