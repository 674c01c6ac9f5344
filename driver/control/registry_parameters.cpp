/*
 * Fills the adapter's settings from its registry configuration in one pass over an open handle.
 * Table rows pair a keyword with the field that receives it, and most values go straight from NDIS
 * into that field. The VLAN number passes through a local first because it has a default and an
 * upper limit. The permanent address is settled before the current one, which falls back on it.
 * The first required step that fails ends the pass, so later fields are not written.
 */
#include "driver/control/registry_parameters.h"

#include "driver/control/network_address.h"
#include "platform/ndis/configuration.h"
#include "platform/ndis/memory.h"

namespace {

// Field is a pointer to member, so a row works for whichever adapter is being read. Type sets the
// number base for a value stored as text: "10" gives 10 as NdisParameterInteger but 16 as
// NdisParameterHexInteger.
struct REGISTRY_KEYWORD {
  NDIS_STRING Keyword;
  NDIS_PARAMETER_TYPE Type;
  ULONG ADAPTER_CONTEXT::*Field;
};

// Required, read before the addresses are settled.
REGISTRY_KEYWORD ChecksumKeywords[] = {
    {NDIS_STRING_CONST("TCPChecksumOffloadIPv4"), NdisParameterHexInteger,
     &ADAPTER_CONTEXT::TCPChecksumOffloadIPv4},
    {NDIS_STRING_CONST("UDPChecksumOffloadIPv4"), NdisParameterHexInteger,
     &ADAPTER_CONTEXT::UDPChecksumOffloadIPv4},
    {NDIS_STRING_CONST("TCPChecksumOffloadIPv6"), NdisParameterHexInteger,
     &ADAPTER_CONTEXT::TCPChecksumOffloadIPv6},
    {NDIS_STRING_CONST("UDPChecksumOffloadIPv6"), NdisParameterHexInteger,
     &ADAPTER_CONTEXT::UDPChecksumOffloadIPv6},
    {NDIS_STRING_CONST("IPChecksumOffloadIPv4"), NdisParameterHexInteger,
     &ADAPTER_CONTEXT::IPChecksumOffloadIPv4},
};

REGISTRY_KEYWORD WakeOnMagicPacketKeyword = {NDIS_STRING_CONST("WakeOnMagicPacket"),
                                              NdisParameterInteger,
                                              &ADAPTER_CONTEXT::WakeOnMagicPacket};

// Optional: missing means no VLAN.
REGISTRY_KEYWORD VlanIdKeyword = {NDIS_STRING_CONST("VLAN_ID"), NdisParameterInteger,
                                  &ADAPTER_CONTEXT::VlanId};

// Required, read after the addresses are settled.
REGISTRY_KEYWORD LinkKeywords[] = {
    {NDIS_STRING_CONST("ConnectionType"), NdisParameterHexInteger,
     &ADAPTER_CONTEXT::ConnectionType},
    {NDIS_STRING_CONST("FlowControl"), NdisParameterHexInteger, &ADAPTER_CONTEXT::FlowControl},
    {NDIS_STRING_CONST("WolLinkSpeed"), NdisParameterHexInteger, &ADAPTER_CONTEXT::WolLinkSpeed},
};

// Value is written only on success, so a caller can preload a default and ignore a failure.
bool ReadKeyword(NDIS_HANDLE Configuration, REGISTRY_KEYWORD& Entry, PULONG Value) {
  NDIS_STATUS status;
  PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
  NdisReadConfiguration(&status, &parameter, Configuration, &Entry.Keyword, Entry.Type);
  if (status != NDIS_STATUS_SUCCESS) return false;
  *Value = parameter->ParameterData.IntegerData;
  return true;
}

bool ReadRequired(NDIS_HANDLE Configuration, REGISTRY_KEYWORD& Entry, PADAPTER_CONTEXT Adapter) {
  return ReadKeyword(Configuration, Entry, &(Adapter->*Entry.Field));
}

// A 6-byte unicast NetworkAddress, or the permanent address.
VOID SettleCurrentAddress(PADAPTER_CONTEXT Adapter, NDIS_HANDLE Configuration) {
  UCHAR current[ETHERNET_ADDRESS_LENGTH];
  NdisMoveMemory(current, Adapter->PermanentAddress, ETHERNET_ADDRESS_LENGTH);

  NDIS_STATUS status;
  PVOID address = nullptr;
  UINT length = 0;
  NdisReadNetworkAddress(&status, &address, &length, Configuration);
  // The length is checked before the first octet is read. Bit 0 of that octet marks a group
  // address: 0x02 is accepted, while 0x01 and 0xFF leave the permanent address in place.
  if (status == NDIS_STATUS_SUCCESS && length == ETHERNET_ADDRESS_LENGTH &&
      (static_cast<const UCHAR*>(address)[0] & 0x01) == 0) {
    NdisMoveMemory(current, address, ETHERNET_ADDRESS_LENGTH);
  }
  // Published once, after the choice is made, so other adapters never see the fallback when an
  // override applies.
  PublishCurrentAddress(Adapter, current);
}

// Reads every keyword and settles the addresses from an open configuration;
// the caller closes it, whatever this returns.
NDIS_STATUS ReadParameters(PADAPTER_CONTEXT Adapter, NDIS_HANDLE Configuration,
                           NDIS_HANDLE WrapperConfigurationContext) {
  for (REGISTRY_KEYWORD& entry : ChecksumKeywords) {
    if (!ReadRequired(Configuration, entry, Adapter)) return NDIS_STATUS_FAILURE;
  }

  const NTSTATUS status = SettlePermanentAddress(Adapter, WrapperConfigurationContext);
  if (!NT_SUCCESS(status)) return status;
  SettleCurrentAddress(Adapter, Configuration);

  if (!ReadRequired(Configuration, WakeOnMagicPacketKeyword, Adapter)) return NDIS_STATUS_FAILURE;

  // A failed read keeps this preset. The comparison is unsigned, so a stored -1 becomes 0xFFFFFFFF
  // and also ends as ADAPTER_VLAN_NONE.
  ULONG vlanId = ADAPTER_VLAN_NONE;
  if (ReadKeyword(Configuration, VlanIdKeyword, &vlanId) && vlanId > ADAPTER_VLAN_NONE) {
    vlanId = ADAPTER_VLAN_NONE;
  }
  Adapter->VlanId = vlanId;

  for (REGISTRY_KEYWORD& entry : LinkKeywords) {
    if (!ReadRequired(Configuration, entry, Adapter)) return NDIS_STATUS_FAILURE;
  }
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS ReadRegistryParameters(PADAPTER_CONTEXT Adapter,
                                   NDIS_HANDLE WrapperConfigurationContext) {
  NDIS_STATUS status;
  NDIS_HANDLE configuration = nullptr;
  NdisOpenConfiguration(&status, &configuration, WrapperConfigurationContext);
  if (status != NDIS_STATUS_SUCCESS) return NDIS_STATUS_FAILURE;

  status = ReadParameters(Adapter, configuration, WrapperConfigurationContext);
  // NDIS owns the parameter and address memory it returned until this call; the values needed were
  // copied out before it.
  NdisCloseConfiguration(configuration);
  return status;
}
