// SPDX-License-Identifier: MIT
// The tarnix tool run as a user runs it: its own process, its output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "sigrok.h"

namespace tarnix::test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `EXE ARGS` (each word quoted) with `input` on its standard input.
inline ToolRun run_program(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& input = "") {
  static int serial = 0;  // each run of this process its own files
  const std::string stem = temp_path("tool_" + std::to_string(++serial));
  const std::string in = stem + ".in", out = stem + ".out", err = stem + ".err";
  std::ofstream(in) << input;
  std::string cmd = shell_quote(exe);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " <" + shell_quote(in) + " >" + shell_quote(out) + " 2>" + shell_quote(err);
  ToolRun run;
  int status = std::system(cmd.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

// Runs `tarnix ARGS` with `input` on its standard input.
inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "") {
  return run_program(TARNIX_TOOL_EXE, args, input);
}

inline std::string write_temp(const std::string& name, const std::string& text) {
  std::string path = temp_path(name);
  std::ofstream(path) << text;
  return path;
}

inline std::string scene_path(const std::string& name) {
  return std::string(TARNIX_SCENES_DIR) + "/" + name;
}

// The words of a command line as one line, for messages.
inline std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace tarnix::test
