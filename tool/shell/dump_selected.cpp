#include "tool/shell/dump_selected.h"

#include <string>

#include "tool/efuse/adapter_device.h"
#include "tool/operations/dump_configuration.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/result_picture.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {

namespace {

// "Select All" and one adapter: the dump may take that adapter.
constexpr int LIST_WITH_ONE_ADAPTER = 2;

int DumpSelected(CKD5510EfuseDlg& dialog) {
  int slot = dialog.GetSelectedAdapter();
  if (slot == ALL_ADAPTERS) {
    if (dialog.m_deviceList.GetCount() != LIST_WITH_ONE_ADAPTER) {
      dialog.m_message = DUMP_SELECT_ONE;
      return 0;
    }
    slot = dialog.SlotOfListEntry(1);
  }
  if (slot < 0 || slot >= ADAPTER_SLOTS) {
    dialog.m_message = DUMP_NO_DEVICE;
    return 0;
  }
  std::string report;
  const int dumped = DumpConfiguration(dialog.m_adapters[slot], report);
  dialog.m_message = CString(report);
  return dumped;
}

}  // namespace

void DumpSelectedAdapter(CKD5510EfuseDlg& dialog) {
  ShowResultPicture(dialog, DumpSelected(dialog));
  // Shows the message text; every other control is set from its field too.
  dialog.UpdateData(FALSE);
}

}  // namespace kd5510
