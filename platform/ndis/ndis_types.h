// Basic NDIS types with the names miniport code expects, on top of the
// kernel layer's types.
#pragma once

#include "platform/kernel/rtl.h"
#include "platform/kernel/types.h"
#include "platform/ndis/ndis_status.h"

typedef unsigned int UINT;
typedef UINT* PUINT;

typedef PVOID NDIS_HANDLE;
typedef NDIS_HANDLE* PNDIS_HANDLE;

typedef ULONG NDIS_OID;
typedef NDIS_OID* PNDIS_OID;

typedef UNICODE_STRING NDIS_STRING;
typedef NDIS_STRING* PNDIS_STRING;

// A counted string over a literal: NDIS_STRING k = NDIS_STRING_CONST("VLAN_ID");
#define NDIS_STRING_CONST(x) \
  { sizeof(u"" x) - sizeof(WCHAR), sizeof(u"" x), const_cast<PWSTR>(u"" x) }

typedef LARGE_INTEGER NDIS_PHYSICAL_ADDRESS;
typedef NDIS_PHYSICAL_ADDRESS* PNDIS_PHYSICAL_ADDRESS;

enum NDIS_MEDIUM {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
  NdisMediumLocalTalk = 4,
  NdisMediumDix = 5,
  NdisMediumArcnetRaw = 6,
  NdisMediumArcnet878_2 = 7,
  NdisMediumAtm = 8,
  NdisMediumWirelessWan = 9,
  NdisMediumIrda = 10,
};
typedef NDIS_MEDIUM* PNDIS_MEDIUM;

enum NDIS_INTERFACE_TYPE {
  NdisInterfaceInternal = 0,
  NdisInterfaceIsa = 1,
  NdisInterfaceEisa = 2,
  NdisInterfaceMca = 3,
  NdisInterfaceTurboChannel = 4,
  NdisInterfacePci = 5,
  NdisInterfacePcMcia = 8,
};

// NdisMSetAttributesEx flags.
constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;

// Packet descriptors: packets.h. Handler signatures only pass pointers.
struct NDIS_PACKET;
typedef NDIS_PACKET* PNDIS_PACKET;
typedef PNDIS_PACKET* PPNDIS_PACKET;

// Hardware resource lists: a USB miniport has none, so this layer never hands
// one out.
struct CM_RESOURCE_LIST;
typedef CM_RESOURCE_LIST* PCM_RESOURCE_LIST;

inline VOID NdisInitUnicodeString(PNDIS_STRING Destination, PCWSTR Source) {
  RtlInitUnicodeString(Destination, Source);
}
