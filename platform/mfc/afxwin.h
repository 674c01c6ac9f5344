// The dialog framework in one include, for the tool's classes.
#pragma once

#include "platform/mfc/afx_app.h"
#include "platform/mfc/afx_controls.h"
#include "platform/mfc/afx_ddx.h"
#include "platform/mfc/afx_dialog.h"
#include "platform/mfc/afx_gdi.h"
#include "platform/mfc/afx_string.h"
#include "platform/mfc/afx_thread.h"
#include "platform/mfc/afx_wnd.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/message_box.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/window_api.h"
