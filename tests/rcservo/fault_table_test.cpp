// SPDX-License-Identifier: MIT
// The servo library on a faulty controller and after trains the application left
// running: every wait on a pulse count ends, with 420 when the count stood still, and
// the channel is left quiet. Each case runs in a child that an alarm would end, so a
// wait without end fails the case instead of hanging the suite.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

using ServoFaults = ServoFixture;

constexpr uint64_t kMs = 1'000'000;  // ns

struct StuckCase {
  const char* name;
  uint32_t used;                 // channels opened (0: the case opens itself)
  std::function<void()> before;  // set up on a working controller
  std::function<bool()> call;    // the operation under the fault; false: wrong result
  std::function<bool()> after;   // what must hold once it returned
  uint64_t max_ns;               // the bound the call must end within
};

// A feedback servo on channel 4, a plain one on channel 5, both of type 0's timing.
void attach_servos() {
  simservo_Attach(4, SIMSERVO_FEEDBACK_A);
  simservo_Attach(5, SIMSERVO_PLAIN);
  rcservo_SetServo(4, 0);
  rcservo_SetServo(5, 1);
}

bool stalled_on(int channel) {
  return tarnix_GetErrCode() == 420 && tarnix_GetErrMsg() == "PWM channel " +
                                                                 std::to_string(channel) +
                                                                 " doesn't count its pulses";
}

// The channel emits nothing any more: no count left, counted mode.
bool quiet(int channel) {
  return rcservo_CheckPWM(channel) == 0 && pwm_ReadPulseCount(channel) == 0;
}

// With the counts of counted channels standing still for good (the scene's
// [pwm] fault="count_stuck"), each wait gives up after twice its channel's period plus
// 100 ms: the call returns, says 420 naming the channel, and the channel stops.
TEST_F(ServoFaults, EveryWaitEndsOnACountThatStandsStill) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t both = (1u << 4) | (1u << 5);
  uint32_t positions[32] = {};
  const StuckCase cases[] = {
      {"opening with a feedback servo", 0, [] {}, [] { return !rcservo_Initialize(1u << 4); },
       [] {
         return stalled_on(4) && !rcservo_InUse() && !pwm_InUse() && sb_peek(kSbPinEnable) == 0;
       },
       400 * kMs},
      {"ReadPosition", both, [] {},
       [] { return rcservo_ReadPosition(4, 0) == RCSERVO_READ_FAILED; },
       [] { return stalled_on(4) && quiet(4); }, 400 * kMs},
      {"ReadPositions", both, [] {},
       [&positions] {
         rcservo_ReadPositions(0xFFFFFFFF, 0, positions);
         return positions[4] == RCSERVO_READ_FAILED && positions[5] == 0;
       },
       [] { return stalled_on(4); }, 400 * kMs},
      {"SendCMD", both, [] {}, [] { return rcservo_SendCMD(4, 1), true; },
       [] { return stalled_on(4) && quiet(4); }, 400 * kMs},
      {"StopPWM of a counted train", both,
       [] {
         rcservo_EnterPWMMode();
         rcservo_SendPWM(5, 20000, 1500, 1000);
       },
       [] { return rcservo_StopPWM(5), true; }, [] { return stalled_on(5) && quiet(5); },
       400 * kMs},
      {"StopPWM of a continuous train", both,
       [] {
         rcservo_EnterPWMMode();
         rcservo_SendCPWM(5, 20000, 1500);
       },
       [] { return rcservo_StopPWM(5), true; }, [] { return stalled_on(5) && quiet(5); },
       400 * kMs},
      {"a second train", both,
       [] {
         rcservo_EnterPWMMode();
         rcservo_SendPWM(5, 20000, 1500, 1000);
       },
       [] { return !rcservo_SendPWM(5, 10000, 1200, 3); }, [] { return stalled_on(5) && quiet(5); },
       400 * kMs},
      {"leaving PWM mode", both,
       [] {
         rcservo_EnterPWMMode();
         rcservo_SendCPWM(5, 20000, 1500);
       },
       [] { return rcservo_EnterCaptureMode(), RCSERVO_mode == 0; },
       [] { return stalled_on(5) && quiet(5); }, 400 * kMs},
      {"a play frame", both,
       [] {
         uint32_t home[32] = {};
         home[5] = 1500;
         rcservo_EnterPlayMode_HOME(home);
         uint32_t frame[32] = {};
         frame[5] = 2000;
         rcservo_SetAction(frame, 1000);
         delay_ms(30);  // a frame is due
       },
       [] { return rcservo_PlayAction() == RCSERVO_PLAYING; },
       [] { return stalled_on(5) && rcservo_CheckPWM(5) == RCSERVO_CONTINUOUS_PWM; }, 400 * kMs},
      {"entering play mode with a feedback servo", both, [] {},
       [] {
         rcservo_EnterPlayMode();
         return RCSERVO_mode == 1 && (RCSERVO_playChannels & (1u << 4)) == 0;
       },
       [] { return stalled_on(4); }, 400 * kMs},
      {"closing", both, [] {}, [] { return rcservo_Close(), !rcservo_InUse(); },
       [] { return stalled_on(4) && !pwm_InUse() && sb_peek(kSbPinEnable) == 0; }, 400 * kMs},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          alarm(10);
          attach_servos();
          if (c.used != 0 && !rcservo_Initialize(c.used)) std::_Exit(2);
          c.before();
          err_SetMsg(0, "none");
          simservo_SetPwmFault(SIMSERVO_PWM_FAULT_COUNT_STUCK, 0);  // until cleared: never
          const uint64_t start = simtime_Now();
          if (!c.call()) std::_Exit(3);
          const uint64_t took = simtime_Now() - start;
          if (!c.after()) std::_Exit(4);
          if (took < 100 * kMs || took > c.max_ns) std::_Exit(5);
          // Once the controller counts again, the library works on.
          simservo_SetPwmFault(SIMSERVO_PWM_FAULT_NONE, 0);
          if (rcservo_InUse() && RCSERVO_mode == 0 && rcservo_ReadPosition(4, 0) == kFailed)
            std::_Exit(6);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The guard of every wait: a value that stands still is a stall once the bound has
// passed, not before; one that moves, however slowly within the bound, never is, whether
// the clock is read at every poll or after many. Each poll reads a port, so virtual time
// moves as it would on the board.
TEST_F(ServoFaults, AWaitGivesUpOnlyOnAValueThatStandsStillPastItsBound) {
  struct Case {
    const char* name;
    uint64_t step_ms;  // the value changes every step_ms; 0: never
    bool stalls;
  };
  const Case cases[] = {
      {"standing still", 0, true},
      {"moving every 90 ms", 90, false},
      {"moving every 250 ms", 250, true},
  };
  using Pace = tarnix::rcservo::StallGuard::Pace;
  for (Pace pace : {Pace::Waiting, Pace::Measuring})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(pace == Pace::Waiting ? "waiting" : "measuring");
      tarnix::rcservo::StallGuard guard(100, pace);
      const uint64_t start = simtime_Now();
      auto read = [&] {
        io_inpb(kGpioData[0]);
        return c.step_ms == 0 ? 7u
                              : static_cast<uint32_t>((simtime_Now() - start) / (c.step_ms * kMs));
      };
      uint32_t value = 0;
      bool stalled = false;
      while (simtime_Now() - start < 1000 * kMs && !stalled) stalled = !guard.poll(read, &value);
      EXPECT_EQ(stalled, c.stalls);
      if (c.stalls) {
        // On the first plateau, past the bound by at most the clock's millisecond and the
        // polls between two readings of it.
        const uint64_t waited = simtime_Now() - start;
        EXPECT_GE(waited, 100 * kMs);
        EXPECT_LE(waited, 103 * kMs);
      }
    }
}

struct TrainCase {
  const char* name;
  std::function<bool()> call;  // false: wrong result
};

// A train the application started in capture mode (PWM mode is not required to send
// one) ends at its period before the library uses the channel: a continuous one never
// ends by itself, so a capture, a command or play mode would otherwise wait for ever.
TEST_F(ServoFaults, TrainsLeftRunningInCaptureModeEndBeforeTheChannelIsUsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TrainCase cases[] = {
      {"ReadPosition",
       [] { return std::abs(static_cast<int>(rcservo_ReadPosition(4, 0)) - 1527) <= 2; }},
      {"ReadPositionDN",
       [] { return std::abs(static_cast<int>(rcservo_ReadPositionDN(4, 0)) - 1527) <= 2; }},
      {"SendCMD",
       [] {
         simservo_LogClear(4);
         rcservo_SendCMD(4, 2);
         return pulses_near(4, 150) == 1;
       }},
      {"EnterPlayMode",
       [] {
         rcservo_EnterPlayMode();
         return (RCSERVO_playChannels & (1u << 4)) != 0 &&
                std::abs(static_cast<int>(RCSERVO_targetFrame[4]) - 1527) <= 2;
       }},
  };
  for (bool continuous : {true, false}) {
    for (const TrainCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (continuous ? ", continuous" : ", counted"));
      EXPECT_EXIT(
          {
            alarm(10);
            simservo_Attach(4, SIMSERVO_FEEDBACK_A);
            rcservo_SetServo(4, 0);
            if (!rcservo_Initialize(1u << 4)) std::_Exit(2);
            simservo_SetPosition(4, 1500);
            const bool sent = continuous ? rcservo_SendCPWM(4, 20000, 1500)
                                         : rcservo_SendPWM(4, 20000, 1500, 100000);
            if (!sent) std::_Exit(3);
            err_SetMsg(0, "none");
            if (!c.call()) std::_Exit(4);
            if (tarnix_GetErrCode() != 0) std::_Exit(5);
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
}  // namespace tarnix::test
