// Message boxes. The backend shows them; the headless one answers with the
// box's first button unless a test queued another answer.
#pragma once

#include "platform/mfc/win_types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;

int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type);

namespace kd5510::mfc {

// The first button of a box of this type: what Enter would choose.
int FirstButtonOf(UINT type);

}  // namespace kd5510::mfc
