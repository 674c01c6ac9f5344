#include "tool/efuse/dump_configuration.h"

#include <array>
#include <cstdint>

#include "common/chip_access.h"
#include "tool/efuse/efuse_report.h"
#include "tool/efuse/messages.h"
#include "tool/efuse/result_picture.h"
#include "tool/shell/adapter_device.h"
#include "tool/shell/efuse_dlg.h"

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
  std::array<uint8_t, EFUSE_AREA_SIZE> area{};
  if (!ReadEfuse(dialog.m_adapters[slot], 0, EFUSE_AREA_SIZE, area.data())) {
    dialog.m_message = DUMP_READ_ERROR;
    return 0;
  }
  dialog.m_message = FormatEfuseReport(area, DUMP_LINE_END);
  return 1;
}

}  // namespace

void DumpConfiguration(CKD5510EfuseDlg& dialog) {
  ShowResultPicture(dialog, DumpSelected(dialog));
  // Shows the message text; every other control is set from its field too.
  dialog.UpdateData(FALSE);
}

}  // namespace kd5510
