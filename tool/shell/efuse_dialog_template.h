// Dialog template 102: the tool's window and its controls, as data.
#pragma once

#include "platform/mfc/dialog_template.h"

namespace kd5510 {

// The window's title, also named by `kd5510efuse --version` so that an
// operator who reads its version in the title finds the release.
constexpr char EFUSE_DIALOG_CAPTION[] = "KD5510Efuse V1.4.0";

// The template, controls in creation (and tab) order.
mfc::DialogTemplate MakeEfuseDialogTemplate();

// Registers the template as resource 102 (again, when called again).
void RegisterEfuseDialogTemplate();

}  // namespace kd5510
