// The program's pictures as wx shows them: bitmaps and icons read from the
// resources by number, the same bytes the framework describes.
#pragma once

#include <optional>

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include "platform/mfc/gdi_objects.h"

namespace kd5510::mfc::wx {

// The bitmap resource as an image; nullopt when missing or unreadable.
std::optional<wxImage> LoadBitmapImage(UINT resourceId);
// Every image of an icon resource, for the window manager to pick from.
std::optional<wxIconBundle> LoadIconBundle(UINT resourceId);
// The image as a static control of width x height shows it with its centre
// on the control's centre: cut to the control when larger.
wxImage CentredInto(const wxImage& image, int width, int height);

}  // namespace kd5510::mfc::wx
