// The tool's own files in the working directory (MPConf.ini and its lock,
// log.txt, KD5510.ISO), looked at before a command lets anything run: one
// that is there but cannot serve (not a regular file, a link that leads
// nowhere, unreadable, read-only where the command writes) refuses the
// command with a message naming it, instead of being waited on or failing
// half-way with nothing said. A missing file is fine: it is made or taken
// as empty, as before.
#pragma once

#include <initializer_list>
#include <string>

namespace kd5510 {

enum class FileUse { Read, ReadWrite };

struct WorkFile {
  const char* name;  // in the working directory
  FileUse use;
};

constexpr char WORK_SETTINGS[] = "MPConf.ini";
constexpr char WORK_SETTINGS_LOCK[] = "MPConf.ini.lock";
constexpr char WORK_LOG[] = "log.txt";
constexpr char WORK_IMAGE[] = "KD5510.ISO";

// False with `error` set for the first file that cannot serve.
bool CheckWorkFiles(std::initializer_list<WorkFile> files, std::string& error);

}  // namespace kd5510
