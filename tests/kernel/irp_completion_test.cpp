#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"

namespace {

NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 3;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

TEST(IrpSmoke, CompletesThroughRoutine) {
  kd5510::kernel::testing::VerifierGuard guard;
  DRIVER_OBJECT driver{};
  driver.DriverName = "lower";
  driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = CompleteAtOnce;
  DEVICE_OBJECT device{};
  device.DriverObject = &driver;
  device.StackSize = 1;
  PIRP irp = IoAllocateIrp(device.StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, KeepIrp, &event, TRUE, TRUE, TRUE);
  IoCallDriver(&device, irp);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(irp->IoStatus.Information, 3u);
  IoFreeIrp(irp);
}

}  // namespace
