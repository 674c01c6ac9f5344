/*
 * Turns numbered bitmap and icon resources into handles and keeps track of which handles are live.
 * Loading reads and parses the resource, then stores a Picture in one process-wide table whose
 * mutex guards each lookup and change. A handle is the address of its Picture, but it is looked up
 * in the table before use, so a stale or foreign pointer is refused without being dereferenced.
 * Bitmaps also carry a count of the controls showing them, which blocks deletion until it is back
 * to zero.
 */
#include "platform/mfc/gdi_objects.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/mfc/misuse.h"
#include "platform/mfc/resources.h"

namespace kd5510::mfc {
namespace {

struct Picture {
  ResourceKind kind;
  PictureInfo info;
  int shownBy = 0;  // static controls showing it
};

struct PictureTable {
  std::mutex mutex;
  std::map<const void*, std::unique_ptr<Picture>> live;
};

PictureTable& Table() {
  static PictureTable table;
  return table;
}

const void* Load(ResourceKind kind, LPCTSTR name) {
  if (!IS_INTRESOURCE(name)) {
    ReportMisuse(std::string("resources are named by number, not \"") + name + "\"");
    return nullptr;
  }
  // For a name made by MAKEINTRESOURCE the pointer value is the id itself: MAKEINTRESOURCE(101)
  // yields 101, and there is no text to read.
  const UINT id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
  std::string why;
  auto bytes = ResourceRegistry::Instance().Load(kind, id, &why);
  if (!bytes) {
    ReportMisuse(why);
    return nullptr;
  }
  auto image = kind == ResourceKind::Bitmap ? ParseBitmapFile(*bytes)
                                            : ParseIconFile(*bytes, kIconSize, kIconSize);
  if (!image) {
    ReportMisuse("resource " + std::to_string(id) + " is not a valid " +
                 (kind == ResourceKind::Bitmap ? "bitmap" : "icon") + " file");
    return nullptr;
  }
  auto picture = std::make_unique<Picture>(Picture{kind, PictureInfo{id, *image}});
  // Taken before the move below empties the pointer. The Picture itself stays where it is, so its
  // address remains a valid key.
  const void* handle = picture.get();
  PictureTable& table = Table();
  // Locked only now, so reading and parsing do not hold up other threads.
  std::lock_guard lock(table.mutex);
  table.live.emplace(handle, std::move(picture));
  return handle;
}

std::optional<PictureInfo> Describe(ResourceKind kind, const void* handle) {
  PictureTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(handle);
  // The kind must match too: an icon handle passed as a bitmap counts as unknown.
  if (it == table.live.end() || it->second->kind != kind) return std::nullopt;
  return it->second->info;
}

BOOL Free(ResourceKind kind, const void* handle) {
  PictureTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(handle);
  if (it == table.live.end() || it->second->kind != kind) return FALSE;
  // Only MarkBitmapShown changes this count, and only for bitmaps, so an icon is never held back
  // here.
  if (it->second->shownBy > 0) {
    ReportMisuse("a bitmap was deleted while a static control shows it");
    return FALSE;
  }
  table.live.erase(it);
  return TRUE;
}

}  // namespace

std::optional<PictureInfo> DescribeBitmap(HBITMAP bitmap) {
  return Describe(ResourceKind::Bitmap, bitmap);
}

std::optional<PictureInfo> DescribeIcon(HICON icon) {
  return Describe(ResourceKind::Icon, icon);
}

bool MarkBitmapShown(HBITMAP bitmap, bool shown) {
  PictureTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(bitmap);
  if (it == table.live.end() || it->second->kind != ResourceKind::Bitmap) return false;
  // Each call with true needs one later call with false. Two controls showing the same bitmap
  // bring the count to 2, and DeleteObject refuses it until both have let go.
  it->second->shownBy += shown ? 1 : -1;
  return true;
}

}  // namespace kd5510::mfc

using kd5510::mfc::ResourceKind;

HBITMAP LoadBitmap(HINSTANCE, LPCTSTR name) {
  return static_cast<HBITMAP>(const_cast<void*>(kd5510::mfc::Load(ResourceKind::Bitmap, name)));
}

HICON LoadIcon(HINSTANCE, LPCTSTR name) {
  return static_cast<HICON>(const_cast<void*>(kd5510::mfc::Load(ResourceKind::Icon, name)));
}

BOOL DeleteObject(HGDIOBJ object) { return kd5510::mfc::Free(ResourceKind::Bitmap, object); }

BOOL DestroyIcon(HICON icon) { return kd5510::mfc::Free(ResourceKind::Icon, icon); }

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return kd5510::mfc::kIconSize;
    default:
      return 0;
  }
}
