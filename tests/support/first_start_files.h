#pragma once
// The files of a data folder's first start, placed as scripts/run.sh places them: the
// example configuration and the queue-manager plug-in's own import file, which installs
// its application through the automatic import. For the tests that start the real host
// program with the plug-in; the including target defines ZEB_SOURCE_DIR.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifndef ZEB_SOURCE_DIR
#error "the test target defines ZEB_SOURCE_DIR"
#endif

namespace zebtest {

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs scripts/place_examples.sh in `dir` for the data folder `data`, with no folder
// settings but that one; fails the test on a non-zero status.
inline void placeFirstStartFiles(const std::string& dir, const std::string& data) {
  const std::string out = dir + "/place.out";
  const std::string command =
      "cd '" + dir + "' && env -u ZEB_IMPORT_DIR -u ZEB_PLUGIN_DIR ZEB_DATA_DIR='" + data +
      "' bash '" + ZEB_SOURCE_DIR + "/scripts/place_examples.sh' >'" + out + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readWholeFile(out);
}

}  // namespace zebtest
