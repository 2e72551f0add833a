// SPDX-License-Identifier: MIT
// Whole-file reads for tests that check what the library or the simulator wrote to disk.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarnix::test {

// A path for a scratch file of this test program. ctest runs every test in a process of
// its own and several side by side, so the name carries the process id: two cases that
// use the same name never share the file.
inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

// The file's whole content; empty when it cannot be opened.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarnix::test
