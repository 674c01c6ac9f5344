// Checksum offload state: the driver's own mask of enabled offloads, one
// bit per protocol and direction, beside the capability record NDIS knows
// (NDIS_TASK_TCP_IP_CHECKSUM). The chip initialisation derives both from
// the registry; the OID handlers report and change them.
#pragma once

#include "platform/kernel/types.h"
#include "platform/ndis/oid_records.h"

// OffloadMask bits.
constexpr ULONG OFFLOAD_TCP_IPV4_TRANSMIT = 0x001;
constexpr ULONG OFFLOAD_TCP_IPV4_RECEIVE = 0x002;
constexpr ULONG OFFLOAD_UDP_IPV4_TRANSMIT = 0x004;
constexpr ULONG OFFLOAD_UDP_IPV4_RECEIVE = 0x008;
constexpr ULONG OFFLOAD_IP_IPV4_TRANSMIT = 0x010;
constexpr ULONG OFFLOAD_IP_IPV4_RECEIVE = 0x020;
constexpr ULONG OFFLOAD_TCP_IPV6_TRANSMIT = 0x040;
constexpr ULONG OFFLOAD_TCP_IPV6_RECEIVE = 0x080;
constexpr ULONG OFFLOAD_UDP_IPV6_TRANSMIT = 0x100;
constexpr ULONG OFFLOAD_UDP_IPV6_RECEIVE = 0x200;

// Bits of a registry checksum setting.
constexpr ULONG CHECKSUM_SETTING_TRANSMIT = 0x1;
constexpr ULONG CHECKSUM_SETTING_RECEIVE = 0x2;
