// SPDX-License-Identifier: MIT
// rangefinder-sim as a user runs it: the built program, its keyboard fed through a pipe,
// in the scene it carries (an SRF08 at 0x70 on bus 0, an object at 123 cm).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "srf_run.h"

namespace tarnix::test {
namespace {

constexpr const char* kSceneDistanceLine = "distance =  123 cm\n\n";

struct PipeRun {
  int exit_code = -1;
  std::string output;
};

// `keys` holds only letters and line ends; printf gets the line ends as \n.
PipeRun run_through_pipe(const std::string& keys, const std::string& args) {
  std::string escaped;
  for (char ch : keys) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  std::string command =
      "printf '" + escaped + "' | '" + std::string(RANGEFINDER_SIM_EXE) + "' " + args;
  PipeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return run;
  }
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST(RangefinderSim, TwoEntersGiveTwoReadingsOfTheSceneThenQEnds) {
  PipeRun run = run_through_pipe("\n\nq\n", "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, std::string(kSrfPrompt) + kSceneDistanceLine + kSrfPrompt +
                            kSceneDistanceLine + kSrfPrompt);
}

TEST(RangefinderSim, EndOfInputEndsLikeQ) {
  PipeRun run = run_through_pipe("\n", "300");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, std::string(kSrfPrompt) + kSceneDistanceLine + kSrfPrompt);
}

}  // namespace
}  // namespace tarnix::test
