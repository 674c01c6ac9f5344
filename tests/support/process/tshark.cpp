/*
 * Finds tshark by walking PATH, runs it on a capture and searches the text it prints. The listing
 * is cut into one text per frame so that several parts can be required of the same frame.
 */
#include "tests/support/process/tshark.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/process/run_program.h"

namespace kd5510::testing {
namespace {

// Where tshark is on PATH; empty when it is not.
std::string TsharkPath() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry traditionally means the current directory; it is skipped here.
    if (folder.empty()) continue;
    const std::string candidate = (std::filesystem::path(folder) / "tshark").string();
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

bool HaveTshark() { return !TsharkPath().empty(); }

std::string TsharkListing(const std::string& capture) {
  const std::string tshark = TsharkPath();
  if (tshark.empty()) return "";
  return RunProgram(tshark, {"-r", capture, "-V"}).out;
}

// Cuts where a line begins with "Frame ". For "Frame 1: a", a newline and "Frame 2: b", the
// newline is at 10, so the first text is bytes 0 to 9 and the second starts at 11. A listing
// without the word gives no frames.
std::vector<std::string> ListingFrames(const std::string& listing) {
  std::vector<std::string> frames;
  size_t at = listing.find("Frame ");
  while (at != std::string::npos) {
    const size_t next = listing.find("\nFrame ", at + 1);
    frames.push_back(listing.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return frames;
}

// The result points into frames and is valid only while that vector lives unchanged. With no
// parts, the first frame matches.
const std::string* FrameWith(const std::vector<std::string>& frames,
                             std::initializer_list<const char*> parts) {
  for (const std::string& frame : frames) {
    bool all = true;
    for (const char* part : parts) all = all && frame.find(part) != std::string::npos;
    if (all) return &frame;
  }
  return nullptr;
}

bool ListingHasFrameWith(const std::string& listing, std::initializer_list<const char*> parts) {
  // The vector is a temporary that dies with this statement, so only the comparison with nullptr
  // leaves the function.
  return FrameWith(ListingFrames(listing), parts) != nullptr;
}

}  // namespace kd5510::testing
