/*
 * Compares the device and inode of a descriptor with the pair in the variable, and maps the host's
 * severities to the numbers that prefix journal lines.
 */
#include "host/log/journal_stream.h"

#include <sys/stat.h>

#include <cstdio>

namespace kd5510::host {

bool IsJournalStream(const char* journalStreamVariable, int fd) {
  if (journalStreamVariable == nullptr || journalStreamVariable[0] == '\0') return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  // The trailing %c catches text after the inode: 8:1234 converts two fields and passes, 8:1234x
  // converts three and is refused.
  if (std::sscanf(journalStreamVariable, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

int SyslogPriority(Severity severity, std::string_view text) {
  constexpr int kErr = 3;
  constexpr int kWarning = 4;
  constexpr int kInfo = 6;
  constexpr int kDebug = 7;
  switch (severity) {
    case Severity::Error:
      // Matched from the first character, case included.
      return text.starts_with("warning:") ? kWarning : kErr;
    case Severity::Event:
      return kInfo;
    case Severity::Debug:
      return kDebug;
  }
  return kInfo;
}

}  // namespace kd5510::host
