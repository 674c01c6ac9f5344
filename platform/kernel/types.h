// Basic kernel types with the names driver code expects. Widths follow the
// 64-bit kernel: LONG and ULONG are 32 bits, pointers and *_PTR 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ntstatus.h"

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;

typedef char CHAR;
typedef CHAR* PCHAR;
typedef const CHAR* PCSTR;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef int16_t SHORT;
typedef int16_t CSHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int64_t LONGLONG;
typedef LONGLONG* PLONGLONG;
typedef uint64_t ULONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef CHAR CCHAR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
typedef NTSTATUS* PNTSTATUS;

// Wide characters are 16 bits as on Windows, so that string
// lengths in bytes (Length, MaximumLength) match what the driver computes.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;

typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;
typedef ULONG ACCESS_MASK;

constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001F03FF;

union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

// Interrupt request level. Threads of this layer run at PASSIVE_LEVEL unless
// they raise; spin locks and completion threads run at DISPATCH_LEVEL.
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

typedef CHAR KPROCESSOR_MODE;
enum MODE : KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };

enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

typedef LONG KPRIORITY;
constexpr KPRIORITY IO_NO_INCREMENT = 0;
constexpr KPRIORITY EVENT_INCREMENT = 1;

// Opaque records the thread and object calls accept only as null or as
// handed out by this layer.
struct OBJECT_ATTRIBUTES;
typedef OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;
struct CLIENT_ID;
typedef CLIENT_ID* PCLIENT_ID;
struct OBJECT_TYPE;
typedef OBJECT_TYPE* POBJECT_TYPE;
struct FILE_OBJECT;
typedef FILE_OBJECT* PFILE_OBJECT;

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

#define CONTAINING_RECORD(address, type, field) \
  ((type*)((PCHAR)(address) - offsetof(type, field)))

#define UNREFERENCED_PARAMETER(P) ((void)(P))
