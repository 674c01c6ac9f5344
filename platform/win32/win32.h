// Everything of the Win32 layer the tool uses.
#pragma once

#include "platform/win32/win32_device_io.h"
#include "platform/win32/win32_errors.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_profile.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_types.h"
