// IRP memory and layout, shared by the kernel layer's I/O files.
#pragma once

#include "platform/kernel/irp.h"

namespace kd5510::kernel::detail {

// KdInternalFlags: built by IoBuildDeviceIoControlRequest; the I/O manager
// finishes and frees it when its completion reaches the top.
constexpr ULONG kIrpBuiltByIoManager = 0x1;

PIO_STACK_LOCATION IrpStack(PIRP irp);
void InitializeIrp(PIRP irp, CCHAR stackSize, ULONG internalFlags);
// Allocates and records an IRP (null when out of memory or by the knob).
PIRP AllocateIrp(CCHAR stackSize, ULONG internalFlags);
void ReleaseIrpMemory(PIRP irp);

}  // namespace kd5510::kernel::detail
