// Memory descriptor lists, reduced to what buffer descriptors need: a
// virtual range and its system address (null when it cannot be mapped).
#pragma once

#include "platform/kernel/types.h"

struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID StartVa;
  PVOID MappedSystemVa;  // null until mapped
  ULONG ByteCount;
  ULONG ByteOffset;
};
typedef MDL* PMDL;

enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

// Describes Length bytes at BaseVa, not yet mapped.
inline VOID MmInitializeMdl(PMDL Mdl, PVOID BaseVa, SIZE_T Length) {
  Mdl->Next = nullptr;
  Mdl->Size = static_cast<CSHORT>(sizeof(MDL));
  Mdl->MdlFlags = 0;
  Mdl->StartVa = BaseVa;
  Mdl->MappedSystemVa = nullptr;
  Mdl->ByteCount = static_cast<ULONG>(Length);
  Mdl->ByteOffset = 0;
}
// Non-paged memory is always mapped: its system address is its own.
inline VOID MmBuildMdlForNonPagedPool(PMDL Mdl) {
  Mdl->MappedSystemVa = Mdl->StartVa;
  Mdl->MdlFlags = static_cast<CSHORT>(Mdl->MdlFlags | MDL_SOURCE_IS_NONPAGED_POOL);
}
inline PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, MM_PAGE_PRIORITY /*Priority*/) {
  return Mdl->MappedSystemVa;
}
inline PVOID MmGetMdlVirtualAddress(PMDL Mdl) { return Mdl->StartVa; }
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }
