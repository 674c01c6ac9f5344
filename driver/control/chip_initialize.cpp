#include "driver/control/chip_initialize.h"

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "driver/control/checksum_offload.h"
#include "driver/control/phy_registers.h"
#include "driver/control/usb_transfer.h"

using namespace kd5510;

namespace {

struct REGISTER_WRITE {
  USHORT Register;
  ULONG Value;
};

// The MAC setup (receive configuration, MAC configuration, MAC running),
// then the PHY setup: PHY-specific register 24, registers 16, 25 and 26 on
// page 4, back to page 0, and the energy-efficient Ethernet advertisement.
// The first write that fails stops the sequence.
constexpr REGISTER_WRITE SetupWrites[] = {
    {REG_RX_CONFIG, RX_CONFIG_INIT},
    {REG_MAC_CONFIG, MAC_CONFIG_INIT},
    {REG_MAC_CONTROL, MAC_CONTROL_RUN},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_SPECIFIC_24, 0x8310)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_PAGE_SELECT, 0x0004)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_SPECIFIC_16, 0xF31F)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_SPECIFIC_25, 0x7630)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_SPECIFIC_26, 0x1566)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_PAGE_SELECT, 0x0000)},
    // Energy-efficient Ethernet advertisement, MMD register 7.60, through
    // the MMD access registers: address function for device 7, address 60,
    // data function for device 7, 100BASE-TX EEE, then access control 0.
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_MMD_CONTROL, 0x0007)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_MMD_DATA, 0x003C)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_MMD_CONTROL, 0x4007)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_MMD_DATA, 0x0002)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_MMD_CONTROL, 0x0000)},
};

// After the advertisement: no gigabit modes, page 0, then reset and restart
// auto-negotiation with the new advertisement.
constexpr REGISTER_WRITE RestartWrites[] = {
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_GIGABIT_CONTROL, 0x0000)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_PAGE_SELECT, 0x0000)},
    {REG_PHY_ACCESS, PhyWriteValue(PHY_REG_CONTROL, PHY_CONTROL_RESET_AND_RESTART_AN)},
};

NTSTATUS WriteAll(PADAPTER_CONTEXT Adapter, const REGISTER_WRITE* Writes, ULONG Count) {
  for (ULONG i = 0; i < Count; ++i) {
    const NTSTATUS status = WriteRegister32(Adapter, Writes[i].Register, Writes[i].Value);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS WriteMacAddress(PADAPTER_CONTEXT Adapter) {
  const UCHAR* address = Adapter->CurrentAddress;
  const ULONG low = kd5510::LoadLe32(address);
  const ULONG high = kd5510::LoadLe16(address + 4);
  NTSTATUS status = WriteRegister32(Adapter, REG_MAC_LOW, low);
  if (!NT_SUCCESS(status)) return status;
  return WriteRegister32(Adapter, REG_MAC_HIGH, high);
}

NTSTATUS WriteWakeOnMagicPacket(PADAPTER_CONTEXT Adapter) {
  const ULONG value = Adapter->WakeOnMagicPacket != 0 ? WAKE_ON_MAGIC_ENABLE : WAKE_ON_MAGIC_DISABLE;
  UCHAR data[sizeof(ULONG)];
  kd5510::StoreLe32(data, value);
  const VENDOR_SETUP setup{VENDOR_REQUEST_OUT, REQ_VENDOR_WRITE,
                           static_cast<USHORT>(VENDOR_WAKE_ON_MAGIC & 0xFFFF),
                           static_cast<USHORT>(VENDOR_WAKE_ON_MAGIC >> 16), sizeof(data)};
  return VendorTransfer(Adapter, &setup, data, TransferDirection::Out);
}

struct OFFLOAD_RULE {
  ULONG ADAPTER_CONTEXT::*Setting;
  ULONG NDIS_TASK_TCP_IP_CHECKSUM::*TransmitWord;
  ULONG NDIS_TASK_TCP_IP_CHECKSUM::*ReceiveWord;
  ULONG Capability;
  ULONG TransmitMask;
  ULONG ReceiveMask;
};

constexpr OFFLOAD_RULE OffloadRules[] = {
    {&ADAPTER_CONTEXT::IPChecksumOffloadIPv4, &NDIS_TASK_TCP_IP_CHECKSUM::V4Transmit,
     &NDIS_TASK_TCP_IP_CHECKSUM::V4Receive, CHECKSUM_CAPABILITY_IP, OFFLOAD_IP_IPV4_TRANSMIT,
     OFFLOAD_IP_IPV4_RECEIVE},
    {&ADAPTER_CONTEXT::TCPChecksumOffloadIPv4, &NDIS_TASK_TCP_IP_CHECKSUM::V4Transmit,
     &NDIS_TASK_TCP_IP_CHECKSUM::V4Receive, CHECKSUM_CAPABILITY_TCP, OFFLOAD_TCP_IPV4_TRANSMIT,
     OFFLOAD_TCP_IPV4_RECEIVE},
    {&ADAPTER_CONTEXT::UDPChecksumOffloadIPv4, &NDIS_TASK_TCP_IP_CHECKSUM::V4Transmit,
     &NDIS_TASK_TCP_IP_CHECKSUM::V4Receive, CHECKSUM_CAPABILITY_UDP, OFFLOAD_UDP_IPV4_TRANSMIT,
     OFFLOAD_UDP_IPV4_RECEIVE},
    {&ADAPTER_CONTEXT::TCPChecksumOffloadIPv6, &NDIS_TASK_TCP_IP_CHECKSUM::V6Transmit,
     &NDIS_TASK_TCP_IP_CHECKSUM::V6Receive, CHECKSUM_CAPABILITY_TCP, OFFLOAD_TCP_IPV6_TRANSMIT,
     OFFLOAD_TCP_IPV6_RECEIVE},
    {&ADAPTER_CONTEXT::UDPChecksumOffloadIPv6, &NDIS_TASK_TCP_IP_CHECKSUM::V6Transmit,
     &NDIS_TASK_TCP_IP_CHECKSUM::V6Receive, CHECKSUM_CAPABILITY_UDP, OFFLOAD_UDP_IPV6_TRANSMIT,
     OFFLOAD_UDP_IPV6_RECEIVE},
};

}  // namespace

USHORT AdvertisementForConnectionType(ULONG ConnectionType) {
  switch (ConnectionType) {
    case 1:
      return PHY_ADVERTISE_10_HALF;
    case 2:
      return PHY_ADVERTISE_10_HALF_FULL;
    case 3:
      return PHY_ADVERTISE_10_100_HALF;
    default:
      return PHY_ADVERTISE_ALL_10_100;
  }
}

VOID ApplyChecksumOffloadSettings(PADAPTER_CONTEXT Adapter) {
  for (const OFFLOAD_RULE& rule : OffloadRules) {
    const ULONG setting = Adapter->*rule.Setting;
    if (setting & CHECKSUM_SETTING_TRANSMIT) {
      Adapter->ChecksumCapabilities.*rule.TransmitWord |= rule.Capability;
      Adapter->OffloadMask |= rule.TransmitMask;
    }
    if (setting & CHECKSUM_SETTING_RECEIVE) {
      Adapter->ChecksumCapabilities.*rule.ReceiveWord |= rule.Capability;
      Adapter->OffloadMask |= rule.ReceiveMask;
    }
  }
}

NTSTATUS InitializeChip(PADAPTER_CONTEXT Adapter, ChipInitializeCaller Caller) {
  NTSTATUS status = WriteMacAddress(Adapter);
  if (!NT_SUCCESS(status)) return status;
  status = WriteAll(Adapter, SetupWrites, sizeof(SetupWrites) / sizeof(SetupWrites[0]));
  if (!NT_SUCCESS(status)) return status;

  // A failed advertisement leaves the PHY's previous one in force; the
  // restart below still brings the link up with it.
  WriteRegister32(Adapter, REG_PHY_ACCESS,
                  PhyWriteValue(PHY_REG_ADVERTISEMENT,
                                AdvertisementForConnectionType(Adapter->ConnectionType)));

  status = WriteAll(Adapter, RestartWrites, sizeof(RestartWrites) / sizeof(RestartWrites[0]));
  if (!NT_SUCCESS(status)) return status;

  // Its failure is otherwise let go like the advertisement's, but a chip
  // that has left the bus must not start as a running adapter. The return
  // to D0 uses no result and goes on to the offload step.
  status = WriteWakeOnMagicPacket(Adapter);
  if (Caller == ChipInitializeCaller::Initialize && status == STATUS_DEVICE_NOT_CONNECTED) return status;

  ApplyChecksumOffloadSettings(Adapter);
  return STATUS_SUCCESS;
}
