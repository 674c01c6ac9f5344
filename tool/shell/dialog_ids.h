// Resource and control numbers of the tool's dialog.
#pragma once

#include "platform/mfc/win_types.h"

namespace kd5510 {

constexpr UINT IDD_KD5510EFUSE_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;  // the application icon
constexpr UINT IDB_PASS = 150;       // green check mark
constexpr UINT IDB_FAIL = 151;       // red cross

constexpr int IDC_PROGRAM = 1000;
constexpr int IDC_DEVICE_LIST = 1001;
constexpr int IDC_SEARCH = 1002;
constexpr int IDC_MAC = 1003;
constexpr int IDC_VID = 1004;
constexpr int IDC_PID = 1005;
constexpr int IDC_MANU = 1006;
constexpr int IDC_PROS = 1007;
constexpr int IDC_DUMP = 1008;
constexpr int IDC_SPI_ENABLE = 1009;
constexpr int IDC_LED = 1010;
constexpr int IDC_SAVE_CFG = 1011;
constexpr int IDC_MESSAGE = 1012;
constexpr int IDC_RESULT_PICTURE = 1013;
constexpr int IDC_MODE_EFUSE = 1014;
constexpr int IDC_MODE_SPI = 1015;
constexpr int IDC_EXIT = 2;  // IDCANCEL: Escape presses it too

// Typing limits of the configuration fields.
constexpr int MAC_TEXT_LIMIT = 12;
constexpr int LED_TEXT_LIMIT = 4;
constexpr int MANU_TEXT_LIMIT = 16;
constexpr int PROS_TEXT_LIMIT = 24;
constexpr int VID_TEXT_LIMIT = 4;
constexpr int PID_TEXT_LIMIT = 4;

}  // namespace kd5510
