// Dialog template 102: the tool's window and its controls, as data.
#pragma once

#include "platform/mfc/dialog_template.h"

namespace kd5510 {

// The template, controls in creation (and tab) order.
mfc::DialogTemplate MakeEfuseDialogTemplate();

// Registers the template as resource 102 (again, when called again).
void RegisterEfuseDialogTemplate();

}  // namespace kd5510
