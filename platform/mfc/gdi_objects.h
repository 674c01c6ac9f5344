// Pictures as handles: bitmaps and icons loaded from the resources, and the
// screen metrics the dialog's painting asks for.
#pragma once

#include <optional>

#include "platform/mfc/image_formats.h"
#include "platform/mfc/win_types.h"

constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;

// A bitmap the caller owns and frees with DeleteObject; nullptr when the
// resource is missing or is not a bitmap file.
HBITMAP LoadBitmap(HINSTANCE instance, LPCTSTR name);
// A shared icon of the system icon size; nullptr when missing or malformed.
HICON LoadIcon(HINSTANCE instance, LPCTSTR name);
// Refuses (FALSE) a handle that is not a live bitmap, and a bitmap that a
// static control still shows: it must stay valid while it is on screen.
BOOL DeleteObject(HGDIOBJ object);
BOOL DestroyIcon(HICON icon);
int GetSystemMetrics(int index);

namespace kd5510::mfc {

struct PictureInfo {
  UINT resourceId = 0;
  ImageInfo image;
};

std::optional<PictureInfo> DescribeBitmap(HBITMAP bitmap);
std::optional<PictureInfo> DescribeIcon(HICON icon);
// A static control starts or stops showing a bitmap; false for a handle
// that is not a live bitmap.
bool MarkBitmapShown(HBITMAP bitmap, bool shown);

constexpr int kIconSize = 32;

}  // namespace kd5510::mfc
