// Runs every file of every fuzz target's corpus through the target's
// harness. A harness reports a finding by ending the process (its own
// checks, a sanitizer, the kernel verifier), so the file under way is
// named on stderr before it runs; a harness that returns has passed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz_replay/fuzz_entries.h"

namespace {

namespace fs = std::filesystem;
using fuzz_replay::FuzzEntry;

std::vector<fs::path> CorpusFiles(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KD_FUZZ_CORPUS_DIR) / target;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public ::testing::TestWithParam<FuzzEntry> {};

TEST_P(CorpusReplay, EveryCorpusFilePasses) {
  const FuzzEntry& entry = GetParam();
  const std::vector<fs::path> files = CorpusFiles(entry.target);
  ASSERT_FALSE(files.empty()) << "no seed corpus in " << KD_FUZZ_CORPUS_DIR << "/" << entry.target;
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = ReadAll(file);
    std::fprintf(stderr, "replay: %s\n", file.filename().c_str());
    EXPECT_EQ(entry.run(bytes.data(), bytes.size()), 0) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(fuzz_replay::FuzzEntries()),
                         [](const ::testing::TestParamInfo<FuzzEntry>& info) { return info.param.target; });

}  // namespace
