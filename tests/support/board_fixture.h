// SPDX-License-Identifier: MIT
// A fresh simulated board per test, and hardware access returned to its unopened state
// afterwards, so tests pass alike one per process (ctest) or all in one run.
#pragma once

#include <gtest/gtest.h>

#include "board.h"
#include "common.h"
#include "io.h"
#include "io_state.h"
#include "simboard.h"

namespace tarnix::test {

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simboard_Reset();
    tarnix_SetVTVer(100);
  }
  void TearDown() override {
    // Every test also checks that the library drove the hardware as the hardware
    // expects; a test that provokes guest errors on purpose clears them.
    for (size_t i = 0; i < simboard_GuestErrorCount(); ++i) {
      const char* text = simboard_GuestError(i);
      ADD_FAILURE() << "guest error: " << (text != nullptr ? text : "(more)");
      if (text == nullptr) break;
    }
    io_close();
    for (int n = 0; n < tarnix::io::kSections; ++n) io_Close(n);
  }
  sim::Board& board() { return sim::board(); }
};

}  // namespace tarnix::test
