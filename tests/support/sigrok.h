// SPDX-License-Identifier: MIT
// Runs sigrok-cli's protocol decoders on a VCD trace of the simulated board and hands
// back the annotation lines, so a test can hold an independent decoder's reading of the
// wires against the simulator's own transaction log.
//
// sigrok-cli is optional on a developer machine (CI installs it): a test that needs it
// starts with TARNIX_REQUIRE_SIGROK(), which skips with a clear message when it is
// missing.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tarnix::test {

// The sigrok-cli found on PATH, or an empty string.
inline std::string sigrok_cli() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/sigrok-cli";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

#define TARNIX_REQUIRE_SIGROK()                                                              \
  do {                                                                                       \
    if (::tarnix::test::sigrok_cli().empty())                                                \
      GTEST_SKIP() << "sigrok-cli is not installed here (CI installs it); the trace is not " \
                      "decoded";                                                             \
  } while (0)

struct SigrokRun {
  int status = -1;                 // exit status of sigrok-cli, -1 if it could not run
  std::vector<std::string> lines;  // every line it printed (stdout and stderr)
  std::string text() const {
    std::string all;
    for (const auto& l : lines) all += l + '\n';
    return all;
  }
};

// One shell word, whatever the text holds.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// sigrok-cli -I vcd[:input_options] -i trace -P decoder [-A annotations]
inline SigrokRun sigrok_decode(const std::string& trace, const std::string& decoder,
                               const std::string& annotations = {},
                               const std::string& input_options = {}) {
  SigrokRun run;
  std::string input = "vcd";
  if (!input_options.empty()) input += ":" + input_options;
  std::string cmd = shell_quote(sigrok_cli()) + " -I " + shell_quote(input) + " -i " +
                    shell_quote(trace) + " -P " + shell_quote(decoder);
  if (!annotations.empty()) cmd += " -A " + shell_quote(annotations);
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  std::string line;
  for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) {
    if (c == '\n') {
      run.lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) run.lines.push_back(line);
  int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The annotation texts of one decoder instance ("i2c-1: Address write: 70" gives
// "Address write: 70"), in order; other lines (warnings, other decoders) are dropped.
inline std::vector<std::string> annotations_of(const SigrokRun& run, const std::string& prefix) {
  std::vector<std::string> out;
  const std::string head = prefix + ": ";
  for (const auto& l : run.lines)
    if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
  return out;
}

}  // namespace tarnix::test
