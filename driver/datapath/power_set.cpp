#include "driver/datapath/power_set.h"

#include "common/byte_order.h"
#include "driver/control/chip_initialize.h"
#include "driver/control/phy_registers.h"
#include "driver/control/usb_transfer.h"
#include "platform/ndis/oid_records.h"

namespace {

static_assert(NdisDeviceStateD0 == ADAPTER_POWER_D0);

constexpr USHORT PHY_REG_STATUS = 1;
constexpr USHORT PHY_CONTROL_RESET = 0x8000;
// The sleep sequence waits while the status register shows bit 1 without
// bit 5 (negotiation not complete).
constexpr USHORT PHY_STATUS_WAIT_MASK = 0x0022;
constexpr USHORT PHY_STATUS_WAIT_VALUE = 0x0002;

// One PHY read of the wait; false once the budget is spent.
bool ReadPhyForWait(PADAPTER_CONTEXT Adapter, USHORT PhyRegister, ULONG* readsLeft,
                    USHORT* value, NTSTATUS* status) {
  if (*readsLeft == 0) {
    *status = STATUS_IO_DEVICE_ERROR;
    return false;
  }
  --*readsLeft;
  UCHAR bytes[2] = {0, 0};
  *status = ReadPhyRegister(Adapter, PhyRegister, bytes);
  if (!NT_SUCCESS(*status)) return false;
  *value = kd5510::LoadLe16(bytes);
  return true;
}

ULONG CurrentPowerState(PADAPTER_CONTEXT Adapter) {
  return __atomic_load_n(&Adapter->DevicePowerState, __ATOMIC_SEQ_CST);
}

}  // namespace

NTSTATUS ProgramPhyForSleep(PADAPTER_CONTEXT Adapter) {
  USHORT advertisement =
      Adapter->WolLinkSpeed != 0 ? PHY_ADVERTISE_ALL_10_100 : PHY_ADVERTISE_10_HALF_FULL;
  NTSTATUS status = WriteRegister32(Adapter, kd5510::REG_PHY_ACCESS,
                                    PhyWriteValue(PHY_REG_ADVERTISEMENT, advertisement));
  if (!NT_SUCCESS(status)) return status;
  status = WriteRegister32(Adapter, kd5510::REG_PHY_ACCESS,
                           PhyWriteValue(PHY_REG_CONTROL, PHY_CONTROL_RESET_AND_RESTART_AN));
  if (!NT_SUCCESS(status)) return status;

  ULONG readsLeft = PHY_SLEEP_WAIT_READS;
  USHORT value = 0;
  for (;;) {
    do {
      if (!ReadPhyForWait(Adapter, PHY_REG_CONTROL, &readsLeft, &value, &status)) return status;
    } while ((value & PHY_CONTROL_RESET) != 0);
    if (!ReadPhyForWait(Adapter, PHY_REG_STATUS, &readsLeft, &value, &status)) return status;
    if ((value & PHY_STATUS_WAIT_MASK) != PHY_STATUS_WAIT_VALUE) return STATUS_SUCCESS;
  }
}

NDIS_STATUS SetAdapterPower(PADAPTER_CONTEXT Adapter, PVOID InformationBuffer,
                            ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded) {
  *BytesRead = 0;
  *BytesNeeded = 0;
  if (InformationBufferLength != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
  ULONG state = kd5510::LoadLe32(static_cast<const UCHAR*>(InformationBuffer));
  if (state < NdisDeviceStateD0 || state > NdisDeviceStateD3) return NDIS_STATUS_INVALID_DATA;

  if (state != CurrentPowerState(Adapter)) {
    // The receive thread watches the state from its own thread.
    __atomic_store_n(&Adapter->DevicePowerState, state, __ATOMIC_SEQ_CST);
    // Either way the chip work's result is not part of the answer: a
    // failure leaves the chip as far as it got, with the new state kept.
    if (state == NdisDeviceStateD0) {
      (void)InitializeChip(Adapter, ChipInitializeCaller::ReturnToD0);
    } else {
      (void)ProgramPhyForSleep(Adapter);
    }
  }
  *BytesRead = sizeof(ULONG);
  return NDIS_STATUS_SUCCESS;
}
