// A temporary directory for one bench's state, removed with everything in
// it when the bench is done.
#pragma once

#include <string>

namespace kd5510::bench {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Empty when no directory could be made.
  const std::string& Path() const { return path_; }
  // A subdirectory, made mode 0700; empty when it cannot be made.
  std::string Sub(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kd5510::bench
