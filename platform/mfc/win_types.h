// Basic types and helpers of the Windows API that the dialog framework and
// the tool's code are written in. Kept identical in every layer that declares
// them: redeclaring a typedef with the same type is harmless, so the Win32
// file layer may declare the same names.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef unsigned int UINT;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t INT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef char CHAR;
typedef char TCHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char* LPTSTR;
typedef const char* LPCTSTR;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Window-system handles. Each is an opaque pointer type of its own so that a
// bitmap can never be passed where a window is expected.
struct HWND__;
struct HICON__;
struct HBITMAP__;
struct HDC__;
struct HINSTANCE__;
struct HGDIOBJ__;
typedef HWND__* HWND;
typedef HICON__* HICON;
typedef HICON HCURSOR;
typedef HBITMAP__* HBITMAP;
typedef HDC__* HDC;
typedef HINSTANCE__* HINSTANCE;
typedef void* HGDIOBJ;

inline WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
inline WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

// A resource named by number travels in a name pointer, as on Windows.
inline LPCTSTR MAKEINTRESOURCE(UINT id) {
  return reinterpret_cast<LPCTSTR>(static_cast<std::uintptr_t>(id & 0xFFFF));
}
inline bool IS_INTRESOURCE(LPCTSTR name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

constexpr DWORD INFINITE = 0xFFFFFFFF;
