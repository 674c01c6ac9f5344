#include "tool/efuse/run_stop.h"

#include <map>
#include <memory>
#include <mutex>

namespace kd5510 {

RunStopFlag& RunStopOf(const CKD5510EfuseDlg& dialog) {
  // One flag per dialog object, made on first use and kept: a run may look
  // at it from its worker while the dialog thread sets it.
  static std::mutex mutex;
  static std::map<const CKD5510EfuseDlg*, std::unique_ptr<RunStopFlag>> flags;
  std::lock_guard lock(mutex);
  std::unique_ptr<RunStopFlag>& flag = flags[&dialog];
  if (!flag) flag = std::make_unique<RunStopFlag>();
  return *flag;
}

}  // namespace kd5510
