// SPDX-License-Identifier: MIT
// Running the range-finder program inside a test: its main is linked in as srf_main,
// standard input comes from a file holding what the user types, and standard output is
// collected while it runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int srf_main(int argc, char* argv[]);

namespace tarnix::test {

inline constexpr const char* kSrfPrompt =
    "Press ENTER to read SRF08/SRF10 Ultrasonic Range Finder. ('Q' to exit.) ";

struct SrfRun {
  int status = 0;
  std::string output;
};

// A file under the test's temporary directory, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    std::string pattern = ::testing::TempDir() + "srf_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0) {
      path_ = name.data();
      if (!contents.empty()) {
        ssize_t written = write(fd, contents.data(), contents.size());
        ok_ = written == static_cast<ssize_t>(contents.size());
      } else {
        ok_ = true;
      }
      close(fd);
    }
  }
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// Runs srf_main with `args` (without the program name) and `input` as standard input.
inline SrfRun run_srf(const std::vector<std::string>& args, const std::string& input) {
  SrfRun run;
  TempFile in(input);
  TempFile out("");
  if (!in.ok() || !out.ok()) {
    ADD_FAILURE() << "cannot create the program's input and output files";
    return run;
  }
  if (std::freopen(in.path().c_str(), "r", stdin) == nullptr) {
    ADD_FAILURE() << "cannot redirect standard input";
    return run;
  }

  std::vector<std::string> storage{"rangefinder"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int target = open(out.path().c_str(), O_WRONLY | O_TRUNC);
  if (saved < 0 || target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    ADD_FAILURE() << "cannot redirect standard output";
    return run;
  }
  close(target);
  run.status = srf_main(static_cast<int>(storage.size()), argv.data());
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::ifstream result(out.path(), std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
  return run;
}

}  // namespace tarnix::test
