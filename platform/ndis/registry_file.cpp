/*
 * Looks up and edits values in an INI-style key file, line by line: Classify sorts each line into
 * section, value or other, and both the lookup and the edit follow its answers. An update reads
 * the whole file, builds the new contents in memory and puts them in place through a temporary
 * file. Updates and creation hold WriteLock from start to end; ReadRegistryFile and
 * WriteRegistryFile do not take it, so an update can call them while holding it.
 */
#include "platform/ndis/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/ndis/text_conversion.h"

namespace kd5510::ndis {

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirectoryMode = 0755;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One mutex for every path, made on first use. It orders threads of this process only; another
// process is not held off.
std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

// '\r' is dropped at the right end only. This is where a CRLF line loses its carriage return,
// since SplitLines leaves it on.
std::string_view Trim(std::string_view text) {
  SIZE_T begin = 0;
  SIZE_T end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// The views point into `contents`, which must outlive them. A final '\n' makes no extra line:
// "a\nb\n" and "a\nb" both give two lines, and empty contents give none.
std::vector<std::string_view> SplitLines(std::string_view contents) {
  std::vector<std::string_view> lines;
  SIZE_T start = 0;
  while (start < contents.size()) {
    SIZE_T end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    lines.push_back(contents.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

enum class LineKind { Other, Section, Value };

struct Line {
  LineKind Kind = LineKind::Other;
  std::string_view Name;   // section name or keyword
  std::string_view Value;  // raw value
};

// Name and Value are views into `raw`. A byte order mark is skipped on the file's first line only,
// so that a section header behind it is still recognised. The first '=' splits a value line:
// "a=b=c" has the name "a" and the value "b=c". A '[' without a ']' leaves the line as Other.
Line Classify(std::string_view raw, bool first) {
  if (first && raw.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    raw.remove_prefix(kUtf8ByteOrderMark.size());
  }
  std::string_view text = Trim(raw);
  Line line;
  if (text.empty() || text[0] == ';' || text[0] == '#') return line;
  if (text[0] == '[') {
    SIZE_T close = text.find(']');
    if (close == std::string_view::npos) return line;
    line.Kind = LineKind::Section;
    line.Name = Trim(text.substr(1, close - 1));
    return line;
  }
  SIZE_T equals = text.find('=');
  if (equals == std::string_view::npos) return line;
  line.Kind = LineKind::Value;
  line.Name = Trim(text.substr(0, equals));
  line.Value = Trim(text.substr(equals + 1));
  return line;
}

// Works on the text alone: "a/b" gives "a", "/a" gives "/" and "a" gives ".".
std::string ParentDirectory(const std::string& path) {
  SIZE_T slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeDirectories(const std::string& directory) {
  struct stat info;
  if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  std::string parent = ParentDirectory(directory);
  // The recursion ends at the first ancestor that exists, or where a directory is its own parent
  // ("/" or ".").
  if (parent != directory && !MakeDirectories(parent)) return false;
  // EEXIST counts as success because another process may have made the directory since the stat
  // above.
  return mkdir(directory.c_str(), kNewDirectoryMode) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, std::string_view contents) {
  SIZE_T done = 0;
  while (done < contents.size()) {
    // write may take fewer bytes than asked, so the loop goes on from `done`; after EINTR the same
    // range is tried again.
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<SIZE_T>(n);
  }
  return true;
}

// Writes `contents` to a new temporary file beside `path`, flushed to disk,
// and returns its name; empty when that failed (nothing is left behind).
std::string WriteTemporary(const std::string& path, std::string_view contents, mode_t mode) {
  // mkstemp overwrites the six X in place, so `name` then holds the real file name. Being in the
  // same directory as `path` keeps the later rename or link within one file system.
  std::string name = path + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return {};
  // mkstemp creates the file for its owner only, hence the fchmod. The fsync must come before the
  // caller's rename or link; otherwise a crash could leave the final name on incomplete data.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
  // close can still report a failed write, so its result counts too.
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(name.c_str());
    return {};
  }
  return name;
}

// Makes a rename or link in `directory` durable.
void SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure is not reported: the rename or link has already happened, and only its durability is
  // in question.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string RegistryFilePath(const std::string& stateDir, unsigned chipIndex) {
  // Large enough for a ten-digit index: 13 characters before it, 4 after it and the NUL make 28.
  char name[32];
  std::snprintf(name, sizeof(name), "registry/chip%02u.ini", chipIndex);
  return stateDir + "/" + name;
}

// A second [Parameters] section is searched as well. `*rawValue` is written only when the keyword
// is found.
bool FindRegistryValue(std::string_view contents, std::string_view keyword,
                       std::string* rawValue) {
  bool inParameters = false;
  std::vector<std::string_view> lines = SplitLines(contents);
  for (SIZE_T i = 0; i < lines.size(); ++i) {
    Line line = Classify(lines[i], i == 0);
    if (line.Kind == LineKind::Section) {
      inParameters = EqualsIgnoringAsciiCase(line.Name, kParametersSection);
    } else if (line.Kind == LineKind::Value && inParameters &&
               EqualsIgnoringAsciiCase(line.Name, keyword)) {
      *rawValue = std::string(line.Value);
      return true;
    }
  }
  return false;
}

std::string SetRegistryValue(std::string_view contents, std::string_view keyword,
                             std::string_view rawValue) {
  std::vector<std::string_view> lines = SplitLines(contents);
  // New lines end the way the file's first line does.
  bool crlf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
  std::string newLine = std::string(keyword) + "=" + std::string(rawValue) + (crlf ? "\r" : "");

  // Where the keyword is; else the section's last value line (or its header).
  const SIZE_T none = lines.size();
  bool inParameters = false;
  // lines.size() is no line's index, so it stands for "nowhere" in both variables.
  SIZE_T found = none;
  SIZE_T insertAfter = none;
  for (SIZE_T i = 0; i < lines.size() && found == none; ++i) {
    Line line = Classify(lines[i], i == 0);
    if (line.Kind == LineKind::Section) {
      inParameters = EqualsIgnoringAsciiCase(line.Name, kParametersSection);
      // Only the first [Parameters] header sets the place, so a later one without values does not
      // draw the new line to itself.
      if (inParameters && insertAfter == none) insertAfter = i;
    } else if (line.Kind == LineKind::Value && inParameters) {
      if (EqualsIgnoringAsciiCase(line.Name, keyword)) found = i;
      // Following value lines only keeps the section's trailing blanks and comments behind the new
      // line: with "[Parameters]", "A=1", "" and "[Other]", it goes right after "A=1".
      insertAfter = i;
    }
  }

  // Every line ends with a line break in the result, the last one included.
  std::string result;
  for (SIZE_T i = 0; i < lines.size(); ++i) {
    result += i == found ? std::string_view(newLine) : lines[i];
    result += '\n';
    if (found == none && i == insertAfter) {
      result += newLine;
      result += '\n';
    }
  }
  // No [Parameters] header was seen at all, empty contents included, so the section is appended
  // with the value as its only line.
  if (found == none && insertAfter == none) {
    result += "[" + std::string(kParametersSection) + "]" + (crlf ? "\r\n" : "\n");
    result += newLine;
    result += '\n';
  }
  return result;
}

// `*contents` is cleared once the file has passed the checks, and a read that fails later leaves a
// part in it. Use it only on success.
NDIS_STATUS ReadRegistryFile(const std::string& path, std::string* contents) {
  // Not blocking in open: a FIFO in the key's place is refused, not waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_ERROR_LEVEL, "NDIS: registry key %s cannot be opened: %s\n",
               path.c_str(), std::strerror(errno));
    return NDIS_STATUS_FAILURE;
  }
  struct stat info {};
  const char* refusal = nullptr;
  // Asking the open descriptor instead of the path examines the very file that is read below, even
  // if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) {
    refusal = "cannot be examined";
  } else if (!S_ISREG(info.st_mode)) {
    refusal = "is not a regular file";
  } else if (info.st_size > static_cast<off_t>(kMaxRegistryFileBytes)) {
    refusal = "is larger than any key (1 MiB)";
  }
  if (refusal != nullptr) {
    DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_ERROR_LEVEL, "NDIS: registry key %s %s\n", path.c_str(),
               refusal);
    close(fd);
    return NDIS_STATUS_FAILURE;
  }
  contents->clear();
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return NDIS_STATUS_FAILURE;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<SIZE_T>(n));
    // Grown since the look above: still no more than any key holds.
    if (contents->size() > kMaxRegistryFileBytes) {
      close(fd);
      return NDIS_STATUS_FAILURE;
    }
  }
  close(fd);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS WriteRegistryFile(const std::string& path, std::string_view contents) {
  struct stat info;
  // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
  mode_t mode = stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : kNewFileMode;
  std::string temporary = WriteTemporary(path, contents, mode);
  if (temporary.empty()) return NDIS_STATUS_FAILURE;
  // The temporary file is complete and flushed by now, so a reader opening `path` finds either the
  // old contents or the new.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return NDIS_STATUS_FAILURE;
  }
  SyncDirectory(ParentDirectory(path));
  return NDIS_STATUS_SUCCESS;
}

// A missing file fails at the read and is not created here.
NDIS_STATUS UpdateRegistryValue(const std::string& path, std::string_view keyword,
                                std::string_view rawValue) {
  std::lock_guard<std::mutex> lock(WriteLock());
  std::string contents;
  NDIS_STATUS status = ReadRegistryFile(path, &contents);
  if (status != NDIS_STATUS_SUCCESS) return status;
  return WriteRegistryFile(path, SetRegistryValue(contents, keyword, rawValue));
}

NDIS_STATUS CreateRegistryFileIfMissing(const std::string& path, std::string_view contents) {
  std::lock_guard<std::mutex> lock(WriteLock());
  struct stat info;
  // A shortcut for the usual case. The link below settles it when the file appears after this
  // look.
  if (stat(path.c_str(), &info) == 0) return NDIS_STATUS_SUCCESS;
  std::string directory = ParentDirectory(path);
  if (!MakeDirectories(directory)) return NDIS_STATUS_FAILURE;
  std::string temporary = WriteTemporary(path, contents, kNewFileMode);
  if (temporary.empty()) return NDIS_STATUS_FAILURE;
  // A link, unlike a rename, never replaces a key another process made
  // meanwhile.
  bool linked = link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
  // After a successful link the key has two names, and this removes the spare one. `linked` is
  // worked out first because unlink may change errno.
  unlink(temporary.c_str());
  if (!linked) return NDIS_STATUS_FAILURE;
  SyncDirectory(directory);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace kd5510::ndis
