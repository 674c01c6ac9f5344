// The dialog's own texts and numbers beyond its template.
#pragma once

#include "platform/mfc/win_messages.h"
#include "platform/mfc/win_types.h"

namespace kd5510 {

// "Program" refuses these IDs, compared ignoring case, in both modes.
constexpr char REFUSED_VENDOR_ID[] = "0BDA";
constexpr char REFUSED_PRODUCT_ID[] = "8152";
constexpr char WRONG_VENDOR_ID_TEXT[] = "Wrong Vendor ID";
constexpr char WRONG_PRODUCT_ID_TEXT[] = "Wrong Product ID";

constexpr char APP_REGISTRY_KEY[] = "Local AppWizard-Generated Applications";

// Exit during a run: the timer that ends the dialog a second later.
constexpr UINT_PTR EXIT_TIMER_ID = 1;
constexpr UINT EXIT_TIMER_PERIOD_MS = 1000;

// Posted by a worker as its thread ends; wParam is the run's number.
constexpr UINT WM_RUN_ENDED = WM_USER + 0x100;

// Save CFG and the mode buttons wait this long for a run of another tool
// to let go of the settings file, then tell the operator.
constexpr DWORD SETTINGS_SAVE_WAIT_MS = 1000;
constexpr char SETTINGS_HELD_TEXT[] = " is held by another run: the settings were not saved.";

// Control devices the device-change watcher looks for.
constexpr char CONTROL_DEVICE_PREFIX[] = "KDUSBNET";

}  // namespace kd5510
