// The dialog's adapter table and device list: the search that fills the
// list, and the lookups that turn a list entry or a MAC text into a slot.
#include "tool/efuse/hex_text.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/shell_texts.h"

namespace kd5510 {

namespace {

void EnableControl(const CWnd& dialog, int id, BOOL enable) {
  CWnd* control = dialog.GetDlgItem(id);
  if (control != nullptr) control->EnableWindow(enable);
}

}  // namespace

void CKD5510EfuseDlg::SearchAdapters() {
  m_deviceList.ResetContent();
  m_listedCount = 0;
  for (int slot = 0; slot < ADAPTER_SLOTS; ++slot) {
    if (!m_adapters[slot].Open(slot)) continue;
    if (m_deviceList.AddString(m_adapters[slot].GetMacText().c_str()) < 0) continue;
    m_listSlots[m_listedCount++] = slot;
  }

  if (m_listedCount > 0) {
    m_deviceList.InsertString(0, SELECT_ALL_TEXT);
    m_deviceList.SetCurSel(0);
    EnableControl(*this, IDC_PROGRAM, TRUE);
    if (CWnd* program = GetDlgItem(IDC_PROGRAM)) program->SetFocus();
    EnableControl(*this, IDC_DUMP, TRUE);
    return;
  }
  if (CWnd* picture = GetDlgItem(IDC_RESULT_PICTURE)) picture->ShowWindow(SW_HIDE);
  // Only the area is cleared: the message text keeps the last report.
  SetDlgItemText(IDC_MESSAGE, "");
  EnableControl(*this, IDC_PROGRAM, FALSE);
  EnableControl(*this, IDC_DUMP, FALSE);
}

int CKD5510EfuseDlg::GetSelectedAdapter() const {
  const int position = m_deviceList.GetCurSel();
  if (position < 0) return NO_ADAPTER;
  if (position == 0) return ALL_ADAPTERS;
  return SlotOfListEntry(position);
}

int CKD5510EfuseDlg::SlotOfListEntry(int position) const {
  if (position < 1 || position > m_listedCount) return NO_ADAPTER;
  return m_listSlots[position - 1];
}

int CKD5510EfuseDlg::FindAdapterByMac(LPCTSTR text) const {
  if (text == nullptr) return NO_ADAPTER;
  for (int slot = 0; slot < ADAPTER_SLOTS; ++slot) {
    const CAdapterDevice& adapter = m_adapters[slot];
    if (adapter.HasMac() && EqualIgnoringCase(adapter.GetMacText(), text)) return slot;
  }
  return NO_ADAPTER;
}

}  // namespace kd5510
