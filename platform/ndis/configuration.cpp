/*
 * Serves an adapter's settings to miniport code out of a text key file. Opening checks the
 * caller's context, then allocates a handle with the file's path stored behind it. A read loads
 * the file, finds and parses the keyword, and copies the converted result into a pool block
 * chained to the handle. A write first checks that keyword and text would survive the trip through
 * the file. The block chain is the state that reads on one handle share, and closing walks it to
 * release everything.
 */
#include "platform/ndis/configuration.h"

#include <cstring>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/pool_tags.h"
#include "platform/ndis/registry_file.h"
#include "platform/ndis/registry_value.h"
#include "platform/ndis/text_conversion.h"

namespace detail = kd5510::ndis::detail;
using detail::HandleKind;
using kd5510::ndis::kConfigurationTag;

namespace {

constexpr std::string_view kNetworkAddressKeyword = "NetworkAddress";
// Counted strings hold at most 0xFFFE bytes with their terminator.
constexpr SIZE_T kMaxStringChars = 0xFFFC / sizeof(WCHAR);

// Every block a read hands out starts with this header, which chains it to
// its configuration handle.
struct alignas(16) ConfigurationAllocation {
  // The alignment pads this header to 16 bytes, so the data behind it starts on a 16-byte step of
  // the block.
  ConfigurationAllocation* Next;
};

// The handle; the key file's path follows it, zero-terminated.
struct alignas(16) ConfigurationHandle {
  KSPIN_LOCK Lock;
  ConfigurationAllocation* Allocations;
};

// handle + 1 is the first byte after the struct, where NdisOpenConfiguration copies the path.
const char* PathOf(const ConfigurationHandle* handle) {
  return reinterpret_cast<const char*>(handle + 1);
}

// Gate for the calls that take a configuration handle: the pointer is looked up among live handles
// before it is dereferenced, so a closed or foreign one yields null and a report naming the call.
ConfigurationHandle* LiveConfiguration(NDIS_HANDLE handle, const char* call) {
  if (detail::IsLiveHandle(handle, HandleKind::Configuration)) {
    return static_cast<ConfigurationHandle*>(handle);
  }
  detail::Failf("%s with %p, which is not an open configuration handle", call, handle);
  return nullptr;
}

// Returns the bytes behind the header, uninitialised, or null when the pool is exhausted. Callers
// do not free them; ownership rests with the handle from the moment the block is linked.
PVOID AllocateFor(ConfigurationHandle* handle, SIZE_T bytes) {
  auto* block = static_cast<ConfigurationAllocation*>(ExAllocatePoolWithTag(
      NonPagedPool, sizeof(ConfigurationAllocation) + bytes, kConfigurationTag));
  if (block == nullptr) return nullptr;
  KIRQL old;
  // The allocation is done before the lock is taken, so the lock covers just the two pointer
  // writes.
  KeAcquireSpinLock(&handle->Lock, &old);
  block->Next = handle->Allocations;
  handle->Allocations = block;
  KeReleaseSpinLock(&handle->Lock, old);
  return block + 1;
}

// Length counts bytes, so an odd one would cut a UTF-16 unit in half and is refused. Zero length
// with a null Buffer passes as empty text.
bool CountedText(const NDIS_STRING* text, std::string* out) {
  if (text == nullptr || text->Length % sizeof(WCHAR) != 0) return false;
  if (text->Length != 0 && text->Buffer == nullptr) return false;
  return kd5510::ndis::Utf16ToUtf8(text->Buffer, text->Length / sizeof(WCHAR), out);
}

NDIS_STATUS ReadRawValue(const ConfigurationHandle* handle, std::string_view keyword,
                         std::string* raw) {
  std::string contents;
  NDIS_STATUS status = kd5510::ndis::ReadRegistryFile(PathOf(handle), &contents);
  if (status != NDIS_STATUS_SUCCESS) return status;
  return kd5510::ndis::FindRegistryValue(contents, keyword, raw) ? NDIS_STATUS_SUCCESS
                                                                  : NDIS_STATUS_FAILURE;
}

// A value there but not of the type asked for: the log names the key file
// and the keyword, so a damaged key can be found without a debugger.
void LogUnreadableValue(const ConfigurationHandle* handle, const std::string& keyword,
                        const char* wanted) {
  DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_ERROR_LEVEL,
             "NDIS: registry key %s: the value of %s is not %s\n", PathOf(handle), keyword.c_str(),
             wanted);
}

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; a view built from the literal alone
  // would stop before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool HasOuterBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// What the key file can hold as a keyword and read back as the same one.
bool IsWritableKeyword(std::string_view keyword) {
  if (keyword.empty() || HasLineBreakOrNul(keyword) || HasOuterBlanks(keyword)) return false;
  if (keyword.find('=') != std::string_view::npos) return false;
  return keyword.front() != '[' && keyword.front() != ';' && keyword.front() != '#';
}

bool IsWritableString(std::string_view text) {
  return !HasLineBreakOrNul(text) && !HasOuterBlanks(text) &&
         !kd5510::ndis::ParseRegistryValue(text).Numeric;
}

}  // namespace

VOID NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandleOut,
                           NDIS_HANDLE WrapperConfigurationContext) {
  *ConfigurationHandleOut = nullptr;
  *Status = NDIS_STATUS_FAILURE;
  // The outputs already hold the failure result, so the early exits below can simply return.
  if (!detail::RequirePassive("NdisOpenConfiguration")) return;
  if (!detail::IsLiveHandle(WrapperConfigurationContext, HandleKind::ConfigurationContext)) {
    detail::Failf(
        "NdisOpenConfiguration with %p, which is not the configuration context of an "
        "adapter being initialised",
        WrapperConfigurationContext);
    return;
  }
  auto* context = static_cast<detail::ConfigurationContext*>(WrapperConfigurationContext);
  const std::string& path = context->Miniport->RegistryFile;
  std::string contents;
  // Proves the key readable before a handle exists; the contents are dropped, since each read
  // loads the file afresh.
  if (kd5510::ndis::ReadRegistryFile(path, &contents) != NDIS_STATUS_SUCCESS) return;

  // One block holds the struct and the path with its terminator, hence the + 1.
  auto* handle = static_cast<ConfigurationHandle*>(ExAllocatePoolWithTag(
      NonPagedPool, sizeof(ConfigurationHandle) + path.size() + 1, kConfigurationTag));
  if (handle == nullptr) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  KeInitializeSpinLock(&handle->Lock);
  handle->Allocations = nullptr;
  std::memcpy(handle + 1, path.c_str(), path.size() + 1);
  // Registered last: once the handle counts as live, its lock, list and path are ready.
  detail::TrackHandle(handle, HandleKind::Configuration);
  *ConfigurationHandleOut = handle;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandleIn, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType) {
  *ParameterValue = nullptr;
  *Status = NDIS_STATUS_FAILURE;
  if (!detail::RequirePassive("NdisReadConfiguration")) return;
  ConfigurationHandle* handle = LiveConfiguration(ConfigurationHandleIn, "NdisReadConfiguration");
  if (handle == nullptr) return;
  if (ParameterType != NdisParameterInteger && ParameterType != NdisParameterHexInteger &&
      ParameterType != NdisParameterString) {
    *Status = NDIS_STATUS_NOT_SUPPORTED;
    return;
  }
  std::string keyword;
  if (!CountedText(Keyword, &keyword)) return;
  std::string raw;
  if (ReadRawValue(handle, keyword, &raw) != NDIS_STATUS_SUCCESS) return;

  kd5510::ndis::RegistryValue value = kd5510::ndis::ParseRegistryValue(raw);
  // The stored form can override the request: a numeric value asked for as a string sets type to
  // NdisParameterInteger, and the steps after the conversion follow type, not ParameterType.
  NDIS_PARAMETER_TYPE type = ParameterType;
  ULONG number = 0;
  std::u16string text;
  if (value.Numeric) {
    type = NdisParameterInteger;
    number = value.Number;
  } else if (ParameterType == NdisParameterInteger) {
    if (!kd5510::ndis::ParseDecimal(value.Text, &number)) {
      LogUnreadableValue(handle, keyword, "a decimal number");
      return;
    }
  } else if (ParameterType == NdisParameterHexInteger) {
    if (!kd5510::ndis::ParseHex(value.Text, &number)) {
      LogUnreadableValue(handle, keyword, "a hexadecimal number");
      return;
    }
  } else if (!kd5510::ndis::Utf8ToUtf16(value.Text, &text) || text.size() > kMaxStringChars) {
    return;
  }

  // Record and string share one allocation. For two characters textBytes is (2 + 1) * 2 = 6,
  // giving Length 4 and MaximumLength 6; an integer needs no extra bytes.
  SIZE_T textBytes = type == NdisParameterString ? (text.size() + 1) * sizeof(WCHAR) : 0;
  auto* parameter = static_cast<PNDIS_CONFIGURATION_PARAMETER>(
      AllocateFor(handle, sizeof(NDIS_CONFIGURATION_PARAMETER) + textBytes));
  if (parameter == nullptr) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  // Pool memory comes uninitialised; clearing the record leaves no stale bytes in the unused part
  // of the union.
  std::memset(parameter, 0, sizeof(*parameter));
  parameter->ParameterType = type;
  if (type == NdisParameterString) {
    auto* buffer = reinterpret_cast<PWCHAR>(parameter + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    parameter->ParameterData.StringData.Buffer = buffer;
    // kMaxStringChars is 32766, so the longest text gives Length 65532 and MaximumLength 65534,
    // and both fit a USHORT.
    parameter->ParameterData.StringData.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    parameter->ParameterData.StringData.MaximumLength = static_cast<USHORT>(textBytes);
  } else {
    parameter->ParameterData.IntegerData = number;
  }
  *ParameterValue = parameter;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress,
                            PUINT NetworkAddressLength, NDIS_HANDLE ConfigurationHandleIn) {
  *NetworkAddress = nullptr;
  *NetworkAddressLength = 0;
  *Status = NDIS_STATUS_FAILURE;
  if (!detail::RequirePassive("NdisReadNetworkAddress")) return;
  ConfigurationHandle* handle = LiveConfiguration(ConfigurationHandleIn, "NdisReadNetworkAddress");
  if (handle == nullptr) return;
  std::string raw;
  if (ReadRawValue(handle, kNetworkAddressKeyword, &raw) != NDIS_STATUS_SUCCESS) return;
  kd5510::ndis::RegistryValue value = kd5510::ndis::ParseRegistryValue(raw);
  if (value.Numeric) return;
  // Parsed on the stack first, so a malformed address allocates nothing and the block is cut to
  // the real length.
  UCHAR bytes[kd5510::ndis::kMaxNetworkAddressBytes];
  UINT length = 0;
  if (!kd5510::ndis::ParseNetworkAddress(value.Text, bytes, &length)) return;
  PVOID copy = AllocateFor(handle, length);
  if (copy == nullptr) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  std::memcpy(copy, bytes, length);
  *NetworkAddress = copy;
  *NetworkAddressLength = length;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandleIn,
                            PNDIS_STRING Keyword, PNDIS_CONFIGURATION_PARAMETER ParameterValue) {
  *Status = NDIS_STATUS_FAILURE;
  if (!detail::RequirePassive("NdisWriteConfiguration")) return;
  ConfigurationHandle* handle = LiveConfiguration(ConfigurationHandleIn, "NdisWriteConfiguration");
  if (handle == nullptr) return;
  if (ParameterValue == nullptr) {
    *Status = NDIS_STATUS_INVALID_DATA;
    return;
  }
  if (ParameterValue->ParameterType != NdisParameterString) {
    *Status = NDIS_STATUS_NOT_SUPPORTED;
    return;
  }
  std::string keyword;
  std::string text;
  // The order matters: CountedText must fill keyword and text before their checks look at them,
  // and a failure ends the call before the file is touched.
  if (!CountedText(Keyword, &keyword) || !IsWritableKeyword(keyword) ||
      !CountedText(&ParameterValue->ParameterData.StringData, &text) || !IsWritableString(text)) {
    *Status = NDIS_STATUS_INVALID_DATA;
    return;
  }
  *Status = kd5510::ndis::UpdateRegistryValue(PathOf(handle), keyword, text);
}

VOID NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandleIn) {
  ConfigurationHandle* handle = LiveConfiguration(ConfigurationHandleIn, "NdisCloseConfiguration");
  if (handle == nullptr) return;
  // The handle leaves the live set before its memory goes, so a later call with it is turned away
  // by LiveConfiguration instead of reading freed memory.
  detail::ForgetHandle(handle);
  ConfigurationAllocation* block = handle->Allocations;
  while (block != nullptr) {
    // Next lives inside the block, so it has to be read before the block is freed.
    ConfigurationAllocation* next = block->Next;
    ExFreePoolWithTag(block, kConfigurationTag);
    block = next;
  }
  ExFreePoolWithTag(handle, kConfigurationTag);
}
