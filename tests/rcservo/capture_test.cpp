// SPDX-License-Identifier: MIT
// Feedback capture on simulated feedback servos: both procedures, single and median
// reads, failure counting, clamping, the checks before a read, the priority raise and
// the tightness of the two measuring loops.
#include <cstdint>
#include <string>
#include <vector>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

class ServoCapture : public ServoFixture {
 protected:
  // A feedback servo of the kind on `channel`, with type 0's settings and the options.
  void open_with(int channel, int kind, uint32_t options) {
    ASSERT_TRUE(simservo_Attach(channel, kind));
    ASSERT_TRUE(rcservo_SetServo(channel, 0));
    ASSERT_TRUE(rcservo_SetServoType(channel, RCSERVO_KIND_FEEDBACK, options));
  }
};

TEST_F(ServoCapture, ServoAt1500ReadsAbout1527ByEitherProcedure) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  open_with(12, SIMSERVO_FEEDBACK_B, RCSERVO_FB_PROCEDURE_B);
  ASSERT_TRUE(rcservo_Init((1u << 3) | (1u << 12)));
  for (int ch : {3, 12}) {
    SCOPED_TRACE(ch);
    simservo_SetPosition(ch, 1500);
    const unsigned long answers = simservo_AnswerCount(ch);
    const uint32_t v = rcservo_ReadPosition(ch, 0);
    EXPECT_NEAR(static_cast<double>(v), 1527, 2);
    EXPECT_EQ(simservo_AnswerCount(ch), answers + 1) << "one capture";
    simservo_SetPosition(ch, 900);
    EXPECT_NEAR(static_cast<double>(rcservo_CapOne(ch)), 927, 2);
  }
  // The pin is the channel's again and an input for the next capture.
  EXPECT_EQ(sb_peek(kSbPinEnable), (1u << 3) | (1u << 12));
  EXPECT_EQ(board().gpio.direction(0) & 0x08, 0);
  EXPECT_EQ(board().gpio.direction(1) & 0x10, 0);
}

TEST_F(ServoCapture, MedianReadTakesTheMiddleOfTheSortedSamples) {
  open_with(3, SIMSERVO_FEEDBACK_A, RCSERVO_FB_MEDIAN);
  ASSERT_TRUE(rcservo_Init(1u << 3));
  {
    CaptureScript script(3, {{1800}, {1500}, {1600}});
    EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1627, 2);
    EXPECT_EQ(script.commands(), 3u);
  }
  ASSERT_TRUE(rcservo_SetReadFBParams3(3, 3, 4));
  {
    CaptureScript script(3, {{1500}, {1600}, {1700}, {1800}});
    EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1727, 2) << "upper middle";
  }
  // The DN form takes the median whatever the options say.
  ASSERT_TRUE(rcservo_SetServoType(3, RCSERVO_KIND_FEEDBACK, 0));
  ASSERT_TRUE(rcservo_SetReadFBParams3(3, 3, 3));
  {
    CaptureScript script(3, {{1000}, {2000}, {1200}});
    EXPECT_NEAR(static_cast<double>(rcservo_ReadPositionDN(3, 0)), 1227, 2);
    EXPECT_EQ(script.commands(), 3u);
  }
}

TEST_F(ServoCapture, FailuresCountOverTheWholeMedianRead) {
  open_with(3, SIMSERVO_FEEDBACK_A, RCSERVO_FB_MEDIAN);
  ASSERT_TRUE(rcservo_Init(1u << 3));
  // One failure in the first slot and two in the third: three in all.
  const std::vector<CaptureScript::Entry> entries{{0}, {1500}, {1500}, {0}, {0}, {1500}};
  {
    CaptureScript script(3, entries);
    EXPECT_EQ(rcservo_ReadPosition(3, 0), kFailed);
    EXPECT_EQ(script.commands(), 5u) << "gave up at the third failure";
  }
  ASSERT_TRUE(rcservo_SetReadFBParams3(3, 4, 3));
  {
    CaptureScript script(3, entries);
    EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1527, 2);
    EXPECT_EQ(script.commands(), 6u);
  }
}

TEST_F(ServoCapture, SilentServoFailsAfterMaxFailuresCaptures) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_SetReadFBParams3(3, 4, 3));
  ASSERT_TRUE(rcservo_Init(1u << 3));
  simservo_SetFault(3, SIMSERVO_FAULT_SILENT);
  simservo_LogClear(3);
  const uint64_t start = simtime_Now();
  EXPECT_EQ(rcservo_ReadPosition(3, 0), kFailed);
  EXPECT_EQ(pulses_near(3, 50), 4u);
  // The released line is pulled high, so each capture takes it for an answer that lasts
  // longer than the longest, 4501 steps of 1 us.
  EXPECT_GE(simtime_Now() - start, 4 * 4501'000ull);
  simservo_SetFault(3, SIMSERVO_FAULT_NONE);
  EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1527, 2) << "answers again";
}

struct FaultCase {
  const char* name;
  int kind;
  uint32_t options;
  int fault;
};

// An answer longer than the longest the settings allow, or a line held low after the
// answer (procedure A bounds that wait by one answer window), fails the capture; the read
// returns instead of hanging.
TEST_F(ServoCapture, BadAnswersFailTheCapture) {
  const FaultCase cases[] = {
      {"over-long answer, A", SIMSERVO_FEEDBACK_A, 0, SIMSERVO_FAULT_LONG_ANSWER},
      {"over-long answer, B", SIMSERVO_FEEDBACK_B, RCSERVO_FB_PROCEDURE_B,
       SIMSERVO_FAULT_LONG_ANSWER},
      {"line stuck low after the answer, A", SIMSERVO_FEEDBACK_A, 0, SIMSERVO_FAULT_STUCK_LOW},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    rcservo_Close();
    simboard_Reset();
    tarnix::rcservo::reset_state();
    open_with(3, c.kind, c.options);
    ASSERT_TRUE(rcservo_SetReadFBParams3(3, 2, 3));
    ASSERT_TRUE(rcservo_Init(1u << 3));
    simservo_SetFault(3, c.fault);
    const uint64_t start = simtime_Now();
    EXPECT_EQ(rcservo_ReadPosition(3, 0), kFailed);
    // Two captures of at most a command, two answer windows and the switch waits each.
    EXPECT_LT(simtime_Now() - start, 2 * 25'000'000ull);
    simservo_SetFault(3, SIMSERVO_FAULT_NONE);
  }
}

// An answer that has ended before the measuring loop first looks is a failed capture, not
// a zero-length position.
TEST_F(ServoCapture, AnAnswerGoneBeforeTheMeasurementStartsFails) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_SetServoParams1(3, 20000, 1, 4000));
  ASSERT_TRUE(rcservo_SetReadFBParams2(3, 10, 0));
  ASSERT_TRUE(rcservo_SetReadFBParams3(3, 1, 3));
  ASSERT_TRUE(rcservo_Init(1u << 3));
  ASSERT_TRUE(simservo_SetLimits(3, 1, 4000));
  simservo_SetPosition(3, 1);  // a 1 us answer: over before three register writes are done
  EXPECT_EQ(rcservo_ReadPosition(3, 0), kFailed);
}

struct ClampCase {
  const char* name;
  uint32_t position, minWidth, maxWidth;
  int32_t offset;
  uint32_t result;
};

TEST_F(ServoCapture, ValuesAreClampedToTheWidthsUnsigned) {
  const ClampCase cases[] = {
      {"above max", 1500, 350, 1200, 27, 1200},
      {"below min", 400, 600, 4000, 27, 600},
      {"below zero counts as very large", 1500, 350, 4000, -2000, 4000},
  };
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(simservo_SetLimits(3, 100, 4000));
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    rcservo_Close();
    ASSERT_TRUE(rcservo_SetServoParams1(3, 20000, c.minWidth, c.maxWidth));
    ASSERT_TRUE(rcservo_SetReadFBParams2(3, 10, c.offset));
    ASSERT_TRUE(rcservo_Init(1u << 3));
    simservo_SetPosition(3, c.position);
    EXPECT_EQ(rcservo_ReadPosition(3, 0), c.result);
  }
}

TEST_F(ServoCapture, ReadsOutsideCaptureModeOrWithUnknownCommandsOnlyWarn) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_Init(1u << 3));
  simservo_LogClear(3);
  rcservo_EnterPWMMode();
  EXPECT_EQ(rcservo_ReadPosition(3, 0), kFailed);
  EXPECT_EQ(log_text(), "WARNING: rcservo_ReadPosition() can't work in PLAY or PWM mode!\n");
  rcservo_EnterCaptureMode();
  EXPECT_EQ(rcservo_ReadPositionDN(3, 8), kFailed);
  EXPECT_EQ(log_text(),
            "WARNING: rcservo_ReadPosition() can't work in PLAY or PWM mode!\n"
            "WARNING: rcservo_ReadPositionDN() receives an unknown command for reading "
            "feedback!\n");
  EXPECT_EQ(simservo_LogCount(3), 0u) << "no pulse was sent";
}

TEST_F(ServoCapture, ServosWithoutFeedbackAndUnusedChannelsGiveNoPosition) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_SetServo(4, 1));
  ASSERT_TRUE(rcservo_Init((1u << 3) | (1u << 4)));
  simservo_SetPosition(3, 1500);
  auto log = accesses_during([] {
    EXPECT_EQ(rcservo_ReadPosition(4, 0), kFailed);
    EXPECT_EQ(rcservo_ReadPosition(5, 0), kFailed);
    EXPECT_EQ(rcservo_ReadPosition(-1, 0), kFailed);
    EXPECT_EQ(rcservo_ReadPosition(32, 0), kFailed);
  });
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(log_text(), "");
  uint32_t positions[32];
  for (uint32_t& p : positions) p = 7;
  rcservo_ReadPositions(0xFFFFFFFF, 0, positions);
  for (int n = 0; n < 32; ++n) {
    if (n == 3)
      EXPECT_NEAR(static_cast<double>(positions[n]), 1527, 2);
    else
      EXPECT_EQ(positions[n], 0u) << n;
  }
  EXPECT_TRUE(rcservo_CapAll(positions));
  simservo_SetFault(3, SIMSERVO_FAULT_SILENT);
  EXPECT_FALSE(rcservo_CapAll(positions));
}

TEST_F(ServoCapture, CapAllIsTrueWithoutFeedbackServos) {
  ASSERT_TRUE(rcservo_Init(0x7));  // type 1 for all three
  uint32_t positions[32];
  EXPECT_TRUE(rcservo_CapAll(positions));
  for (int n = 0; n < 3; ++n) EXPECT_EQ(positions[n], 0u);
}

TEST_F(ServoCapture, PriorityIsRaisedOnceForABatchAndPutBack) {
  ASSERT_TRUE(simthread_SetPriority(10));
  for (int ch = 0; ch < 5; ++ch) open_with(ch, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_Init(0x1F));
  rcservo_EnableMPOS();
  uint32_t positions[32];
  rcservo_ReadPositions(0x1F, 0, positions);
  for (int ch = 0; ch < 5; ++ch) EXPECT_NEAR(static_cast<double>(positions[ch]), 1527, 2);
  std::vector<int> set;
  for (size_t i = 0; i < simthread_LogCount(); ++i) {
    int p = 0;
    simthread_LogGet(i, &p);
    set.push_back(p);
  }
  EXPECT_EQ(set, (std::vector<int>{simthread_HighestPriority(), 10}));
  EXPECT_TRUE(RCSERVO_mpos);
  EXPECT_EQ(simthread_GetPriority(), 10);

  // A single read raises and restores too; without MPOS nothing changes.
  rcservo_ReadPosition(2, 0);
  EXPECT_EQ(simthread_LogCount(), 4u);
  rcservo_DisableMPOS();
  rcservo_ReadPosition(2, 0);
  EXPECT_EQ(simthread_SetCount(), 4u);
}

TEST_F(ServoCapture, UnreadablePriorityLeavesTheCaptureAtTheCurrentOne) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_Init(1u << 3));
  rcservo_EnableMPOS();
  simthread_FailReads(true);
  EXPECT_NEAR(static_cast<double>(rcservo_ReadPosition(3, 0)), 1527, 2);
  uint32_t positions[32];
  rcservo_ReadPositions(1u << 3, 0, positions);
  EXPECT_NEAR(static_cast<double>(positions[3]), 1527, 2);
  EXPECT_EQ(simthread_SetCount(), 0u);
}

// Between the time base's start and the end of the answer, the library reads nothing but
// the pin (8 bits) and the pulse count (32 bits), strictly in turn: the first loop from
// the count write, the second from the restart of the count.
TEST_F(ServoCapture, MeasuringLoopsReadOnlyThePinAndTheCount) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_Init(1u << 3));
  simservo_SetPosition(3, 1500);
  uint32_t v = 0;
  auto log = accesses_during([&] { v = rcservo_ReadPosition(3, 0); });
  EXPECT_NEAR(static_cast<double>(v), 1527, 2);
  const uint16_t ctrl = reg_ctrl(3);
  const uint16_t data = kGpioData[0];
  // The writes to the control register that start each loop: the count of 5050 steps,
  // then the enable after the count of 4501.
  std::vector<size_t> starts;
  for (size_t i = 0; i < log.size(); ++i) {
    const SIM_PortAccess& a = log[i];
    if (!a.write || a.port != ctrl) continue;
    if ((a.value & kCtrlCountMask) == 5050 && starts.empty()) starts.push_back(i);
    if ((a.value & kCtrlCountMask) == 4501 && (a.value & kCtrlEnable) != 0 && starts.size() == 1)
      starts.push_back(i);
  }
  ASSERT_EQ(starts.size(), 2u);
  const uint32_t pin = 0x08;
  auto pin_read = [&](size_t i) {
    return i < log.size() && !log[i].write && log[i].port == data && log[i].width == 1;
  };
  auto count_read = [&](size_t i) {
    return i < log.size() && !log[i].write && log[i].port == ctrl && log[i].width == 4;
  };
  for (size_t loop = 0; loop < 2; ++loop) {
    SCOPED_TRACE(loop);
    const uint32_t waiting = loop == 0 ? 0 : pin;  // the level the loop runs on
    size_t i = starts[loop] + 1;
    ASSERT_TRUE(pin_read(i));
    EXPECT_EQ(log[i].value & pin, waiting);
    size_t passes = 0;
    ++i;
    while (count_read(i) && pin_read(i + 1)) {
      ++passes;
      if ((log[i + 1].value & pin) != waiting) break;  // the pin changed: the loop ends
      i += 2;
    }
    EXPECT_GT(passes, 0u);
    ASSERT_TRUE(pin_read(i + 1));
    EXPECT_NE(log[i + 1].value & pin, waiting) << "the loop ran until the pin changed";
    // The next step's read-modify-write of the control register follows at once.
    EXPECT_TRUE(count_read(i + 2));
    ASSERT_LT(i + 3, log.size());
    EXPECT_TRUE(log[i + 3].write && log[i + 3].port == ctrl);
  }
}

TEST_F(ServoCapture, SendCmdSendsOneCommandOrNothing) {
  open_with(3, SIMSERVO_FEEDBACK_A, 0);
  ASSERT_TRUE(rcservo_Init(1u << 3));
  simservo_LogClear(3);
  rcservo_SendCMD(3, 2);
  EXPECT_EQ(pulses_near(3, 150), 1u);
  for (int cmd : {8, -1, 1000}) {
    auto log = accesses_during([&] { rcservo_SendCMD(3, cmd); });
    EXPECT_TRUE(log.empty()) << cmd;
  }
  EXPECT_TRUE(accesses_during([] { rcservo_SendCMD(4, 0); }).empty()) << "not in use";
  rcservo_EnterPWMMode();
  EXPECT_TRUE(accesses_during([] { rcservo_SendCMD(3, 0); }).empty()) << "not in capture mode";
  rcservo_EnterCaptureMode();
  EXPECT_TRUE(accesses_during([] { rcservo_EnterCaptureMode(); }).empty());
}

}  // namespace
}  // namespace tarnix::test
