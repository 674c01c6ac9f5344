// The records that travel in OID information buffers: the task offload
// header and task records, the TCP/IP checksum task, the wake-up pattern
// header and the power
// management capabilities. All fields are 32-bit little-endian words; the
// answers are written and read at these offsets byte by byte, so a caller's
// buffer needs no alignment.
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

// The NDIS task record of the TCP/IP checksum offload: four flag words.
struct NDIS_TASK_TCP_IP_CHECKSUM {
  ULONG V4Transmit;
  ULONG V4Receive;
  ULONG V6Transmit;
  ULONG V6Receive;
};
typedef NDIS_TASK_TCP_IP_CHECKSUM* PNDIS_TASK_TCP_IP_CHECKSUM;

// Flags inside each word of NDIS_TASK_TCP_IP_CHECKSUM.
constexpr ULONG CHECKSUM_CAPABILITY_TCP = 0x04;
constexpr ULONG CHECKSUM_CAPABILITY_UDP = 0x08;
constexpr ULONG CHECKSUM_CAPABILITY_IP = 0x10;

// NDIS_DEVICE_POWER_STATE
constexpr ULONG NdisDeviceStateUnspecified = 0;
constexpr ULONG NdisDeviceStateD0 = 1;
constexpr ULONG NdisDeviceStateD1 = 2;
constexpr ULONG NdisDeviceStateD2 = 3;
constexpr ULONG NdisDeviceStateD3 = 4;

// NDIS_ENCAPSULATION
constexpr ULONG IEEE_802_3_Encapsulation = 2;

// NDIS_TASK
constexpr ULONG TcpIpChecksumNdisTask = 0;

constexpr ULONG NDIS_TASK_OFFLOAD_VERSION = 1;

struct NDIS_ENCAPSULATION_FORMAT {
  ULONG Encapsulation;  // NDIS_ENCAPSULATION
  ULONG Flags;          // bit 0: FixedHeaderSize
  ULONG EncapsulationHeaderSize;
};

struct NDIS_TASK_OFFLOAD_HEADER {
  ULONG Version;
  ULONG Size;
  ULONG Reserved;
  ULONG OffsetFirstTask;  // from the start of this header; 0: no task
  NDIS_ENCAPSULATION_FORMAT EncapsulationFormat;
};

// One task record; its task buffer of TaskBufferLength bytes starts at
// TaskBuffer.
struct NDIS_TASK_OFFLOAD {
  ULONG Version;
  ULONG Size;
  ULONG Task;            // NDIS_TASK
  ULONG OffsetNextTask;  // from the start of this record; 0: the last
  ULONG TaskBufferLength;
  UCHAR TaskBuffer[1];
};

static_assert(sizeof(NDIS_TASK_OFFLOAD_HEADER) == 28);
static_assert(offsetof(NDIS_TASK_OFFLOAD_HEADER, Version) == 0);
static_assert(offsetof(NDIS_TASK_OFFLOAD_HEADER, Size) == 4);
static_assert(offsetof(NDIS_TASK_OFFLOAD_HEADER, OffsetFirstTask) == 12);
static_assert(offsetof(NDIS_TASK_OFFLOAD_HEADER, EncapsulationFormat) == 16);
static_assert(offsetof(NDIS_TASK_OFFLOAD_HEADER, EncapsulationFormat.Encapsulation) == 16);
static_assert(sizeof(NDIS_TASK_OFFLOAD) == 24);
static_assert(offsetof(NDIS_TASK_OFFLOAD, Task) == 8);
static_assert(offsetof(NDIS_TASK_OFFLOAD, OffsetNextTask) == 12);
static_assert(offsetof(NDIS_TASK_OFFLOAD, TaskBufferLength) == 16);
static_assert(offsetof(NDIS_TASK_OFFLOAD, TaskBuffer) == 20);
static_assert(sizeof(NDIS_TASK_TCP_IP_CHECKSUM) == 16);
static_assert(offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V4Receive) == 4);
static_assert(offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V6Transmit) == 8);
static_assert(offsetof(NDIS_TASK_TCP_IP_CHECKSUM, V6Receive) == 12);

// The header of a wake-up pattern; the mask and the pattern follow it.
struct NDIS_PM_PACKET_PATTERN {
  ULONG Priority;
  ULONG Reserved;
  ULONG MaskSize;
  ULONG PatternOffset;  // from the start of this header
  ULONG PatternSize;
  ULONG PatternFlags;
};
static_assert(sizeof(NDIS_PM_PACKET_PATTERN) == 24);
static_assert(offsetof(NDIS_PM_PACKET_PATTERN, PatternOffset) == 12);
static_assert(offsetof(NDIS_PM_PACKET_PATTERN, PatternSize) == 16);

struct NDIS_PM_WAKE_UP_CAPABILITIES {
  ULONG MinMagicPacketWakeUp;  // NDIS_DEVICE_POWER_STATE
  ULONG MinPatternWakeUp;
  ULONG MinLinkChangeWakeUp;
};

struct NDIS_PNP_CAPABILITIES {
  ULONG Flags;
  NDIS_PM_WAKE_UP_CAPABILITIES WakeUpCapabilities;
};
static_assert(sizeof(NDIS_PNP_CAPABILITIES) == 16);
static_assert(offsetof(NDIS_PNP_CAPABILITIES, WakeUpCapabilities.MinMagicPacketWakeUp) == 4);
static_assert(offsetof(NDIS_PNP_CAPABILITIES, WakeUpCapabilities.MinLinkChangeWakeUp) == 12);

constexpr ULONG NDIS_DEVICE_WAKE_UP_ENABLE = 0x00000001;
