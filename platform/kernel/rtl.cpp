/*
 * Compares bytes up to the first mismatch, and makes counted strings that point at the caller's
 * text instead of copying it, so the text must outlive the string.
 */
#include "platform/kernel/rtl.h"

SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  const auto* a = static_cast<const UCHAR*>(Source1);
  const auto* b = static_cast<const UCHAR*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  return i;
}

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  if (SourceString == nullptr) {
    DestinationString->Length = 0;
    DestinationString->MaximumLength = 0;
    return;
  }
  SIZE_T chars = 0;
  while (SourceString[chars] != 0) ++chars;
  // Counted strings hold at most 0xFFFE bytes; longer texts are cut there.
  SIZE_T bytes = chars * sizeof(WCHAR);
  // With two-byte characters, a text of 40000 gives 80000 bytes, cut to 0xFFFC; MaximumLength is
  // then 0xFFFE and still fits a USHORT.
  if (bytes > 0xFFFC) bytes = 0xFFFC;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}
