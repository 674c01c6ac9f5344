// Synchronous control requests on a control-endpoint handle.
#pragma once

#include "common/endpoint_protocol.h"
#include "platform/win32/win32_types.h"

// Largest input or output buffer a request may carry.
constexpr DWORD MAX_CONTROL_BUFFER_LENGTH = kd5510::MAX_ENDPOINT_BUFFER_LENGTH;

// Sends one request and waits for its reply. TRUE when the device completed
// it with a success status: then up to nOutBufferSize output bytes are
// copied and *lpBytesReturned says how many. FALSE otherwise, with the last
// error set from the completion status, or ERROR_DEVICE_NOT_CONNECTED when
// the device has gone, or ERROR_INVALID_DATA for a reply that breaks the
// protocol.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
