/*
 * Tests the listed files in the order given and stops at the first that fails, so `error` concerns
 * one file. A file goes through existence, link target, type and permissions in turn, and the
 * first test it fails picks the message. Nothing is opened or created here, and `error` is written
 * only on a refusal.
 */
#include "tool/app/work_files.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "tool/app/check_messages.h"
#include "tool/operations/work_file_links.h"

namespace kd5510 {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

bool CheckOne(const WorkFile& file, std::string& error) {
  const std::string name = std::string("./") + file.name;
  struct stat info {};
  // stat follows links, so the type and mode tested below are the target's, and ENOENT means
  // either no entry at all or a link without a target.
  if (stat(file.name, &info) != 0) {
    if (errno == ENOENT) {
      // A link to nowhere is there all the same: writing would go through it.
      if (lstat(file.name, &info) != 0) return true;
      error = name + MSG_WORK_FILE_DANGLING;
      return false;
    }
    error = name + MSG_WORK_FILE_UNUSABLE + std::strerror(errno);
    return false;
  }
  // Compared as string_view because == on two char pointers compares addresses. This comes before
  // the type test, so its message wins over the one about file type.
  if ((file.name == std::string_view(WORK_LOG) || file.name == std::string_view(WORK_IMAGE)) &&
      LinkLeavesWorkingTree(file.name)) {
    error = name + MSG_WORK_FILE_LEAVES_TREE;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = name + MSG_WORK_FILE_IS + KindOf(info.st_mode) + MSG_WORK_FILE_NOT_REGULAR;
    return false;
  }
  if (access(file.name, R_OK) != 0) {
    error = name + MSG_WORK_FILE_UNUSABLE + std::strerror(errno);
    return false;
  }
  // Read-only as its mode says, for root too: the file is kept as it is.
  if (file.use == FileUse::ReadWrite && ((info.st_mode & 0222) == 0 || access(file.name, W_OK) != 0)) {
    error = name + MSG_WORK_FILE_READ_ONLY;
    return false;
  }
  return true;
}

}  // namespace

bool CheckWorkFiles(std::initializer_list<WorkFile> files, std::string& error) {
  for (const WorkFile& file : files) {
    if (!CheckOne(file, error)) return false;
  }
  return true;
}

}  // namespace kd5510
