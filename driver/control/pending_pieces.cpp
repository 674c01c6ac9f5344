// Minimal definitions of the pieces the lifecycle calls before their own
// code exists, so that the driver links and runs meanwhile. Each one does
// the least that keeps the lifecycle's promises, and is replaced as a whole
// when its real code lands:
//   - the control device: control_device.cpp.
#include "driver/control/control_device.h"

// ---- Control device ----------------------------------------------------

// As with a full table: the adapter runs without a control device.
NDIS_STATUS RegisterControlDevice(PADAPTER_CONTEXT /*Adapter*/) { return NDIS_STATUS_SUCCESS; }

VOID DeregisterControlDevice(PADAPTER_CONTEXT /*Adapter*/) {}

