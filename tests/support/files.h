// Whole-file reads for tests that check what the library or the simulator wrote to disk.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tarnix::test {

// The file's whole content; empty when it cannot be opened.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarnix::test
