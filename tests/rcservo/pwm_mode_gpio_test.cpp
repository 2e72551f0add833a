// SPDX-License-Identifier: MIT
// PWM mode on used channels and the free servo pins as GPIO.
#include <cstdint>
#include <functional>
#include <string>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

using ServoPwmMode = ServoFixture;

// Each row holds its call as a std::function, so nothing is sent while the table is built; the
// loop runs the call later, inside the recording of port accesses.
struct RefusedTrain {
  const char* name;
  std::function<bool()> call;
  int code;
  std::string message;
};

TEST_F(ServoPwmMode, RefusedTrainsChangeNothing) {
  ASSERT_TRUE(rcservo_Init(1u << 3));
  rcservo_EnterPWMMode();
  // This endless train gives each refused call something to disturb: after every row channel 3
  // must still report RCSERVO_CONTINUOUS_PWM.
  ASSERT_TRUE(rcservo_SendCPWM(3, 20000, 1500));
  const RefusedTrain cases[] = {
      {"zero count", [] { return rcservo_SendPWM(3, 20000, 1500, 0); }, 430,
       "zero period or duty or count"},
      {"zero period", [] { return rcservo_SendPWM(3, 0, 1500, 1); }, 430,
       "zero period or duty or count"},
      {"count beyond 28 bits", [] { return rcservo_SendPWM(3, 20000, 1500, 0x10000000); }, 430,
       "too large pulse count"},
      {"zero duty, continuous", [] { return rcservo_SendCPWM(3, 20000, 0); }, 430,
       "zero period or duty"},
      {"duty not below period", [] { return rcservo_SendPWM(3, 1500, 1500, 5); }, 311,
       "invalid pulse setting"},
      {"duty above period, continuous", [] { return rcservo_SendCPWM(3, 1000, 1500); }, 311,
       "invalid pulse setting"},
      {"duty not below period, unused channel", [] { return rcservo_SendPWM(9, 10, 20, 5); }, 311,
       "invalid pulse setting"},
      // 100 s is more 50 MHz ticks than the 32-bit low register holds: it would wrap into
      // a period of 14.1 s.
      {"period too long for the clock", [] { return rcservo_SendPWM(3, 100000000, 1000, 2); }, 311,
       "pulse setting too long for the PWM clock"},
      {"period too long, continuous", [] { return rcservo_SendCPWM(3, 0xFFFFFFFF, 1500); }, 311,
       "pulse setting too long for the PWM clock"},
  };
  for (const RefusedTrain& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as true so that a call that never ran would fail the check below.
    bool ok = true;
    auto log = accesses_during([&] { ok = c.call(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(tarnix_GetErrCode(), c.code);
    EXPECT_EQ(err_msg(), c.message);
    // An empty log means the values are checked before any port is touched. rcservo_CheckPWM()
    // comes after the recording, so its own accesses don't count.
    EXPECT_TRUE(log.empty()) << "the running train goes on untouched";
    EXPECT_EQ(rcservo_CheckPWM(3), RCSERVO_CONTINUOUS_PWM);
  }
}

TEST_F(ServoPwmMode, TrainsRunAndReportWhatIsLeft) {
  ASSERT_TRUE(simservo_Attach(3, SIMSERVO_PLAIN));
  ASSERT_TRUE(rcservo_Init(1u << 3));
  rcservo_EnterPWMMode();
  // Cleared after entering PWM mode, so the pulse counts below cover only the trains sent from
  // here on.
  simservo_LogClear(3);
  // 0x0FFFFFFF is the largest count taken, as 0x10000000 is refused above. At 10 ms a period it
  // would last about 31 days, so only the next train can end it here.
  ASSERT_TRUE(rcservo_SendPWMPulses(3, 10000, 1200, 0x0FFFFFFF));
  // The bound leaves room for up to 254 pulses already counted off between the two calls.
  EXPECT_GT(rcservo_CheckPWM(3), 0x0FFFFF00u);
  // A second train lets the running one end at its period boundary first.
  ASSERT_TRUE(rcservo_SendPWM(3, 10000, 1500, 3));
  EXPECT_EQ(rcservo_CheckPWM(3), 3u);
  EXPECT_FALSE(rcservo_IsPWMCompleted(3));
  // The body advances nothing, so the loop relies on the polling itself to let simulated time
  // pass.
  while (!rcservo_IsPWMCompleted(3)) {
  }
  EXPECT_EQ(rcservo_CheckPWM(3), 0u);
  // pulses_near() accepts 5 us either way, so the 1200 us and 1500 us trains can't be counted as
  // each other.
  EXPECT_EQ(pulses_near(3, 1200), 1u) << "the first train stopped after its period";
  EXPECT_EQ(pulses_near(3, 1500), 3u);

  ASSERT_TRUE(rcservo_SendCPWM(3, 10000, 1800));
  EXPECT_EQ(rcservo_CheckPWM(3), RCSERVO_CONTINUOUS_PWM);
  rcservo_StopPWM(3);
  EXPECT_EQ(rcservo_CheckPWM(3), 0u);

  // On an unused channel valid trains report success and completion at once, so a caller's wait
  // loop ends. Invalid values are still refused there, as the channel 9 row above shows.
  auto log = accesses_during([] {
    EXPECT_TRUE(rcservo_SendPWM(4, 10000, 1500, 3));
    EXPECT_TRUE(rcservo_SendCPWM(4, 10000, 1500));
    rcservo_StopPWM(4);
    EXPECT_EQ(rcservo_CheckPWM(4), 0u);
    EXPECT_TRUE(rcservo_IsPWMCompleted(4));
  });
  EXPECT_TRUE(log.empty()) << "channel 4 is not in use";
}

using ServoGpio = ServoFixture;

TEST_F(ServoGpio, SinglePinsOnlyForFreeChannelsTheBoardHas) {
  ASSERT_TRUE(rcservo_Init(1u << 5));
  auto log = accesses_during([] {
    rcservo_OutPin(5, 1);
    EXPECT_EQ(rcservo_InPin(5), 0);
    rcservo_Outp(24, 1);  // board version 100 has no channel 24
    EXPECT_EQ(rcservo_Inp(-1), 0);
  });
  EXPECT_TRUE(log.empty());
  rcservo_Outp(9, 1);
  // Channel 9 is bit 1 of port 1 (9 / 8 = 1, 9 % 8 = 1), hence the mask 0x02; a set direction bit
  // is an output.
  EXPECT_EQ(board().gpio.direction(1) & 0x02, 0x02);
  EXPECT_EQ(board().gpio.levels(1) & 0x02, 0x02);
  rcservo_OutPin(9, 0);
  EXPECT_EQ(board().gpio.levels(1) & 0x02, 0);
  EXPECT_EQ(rcservo_InPin(9), 1) << "an input again, pulled up";
  EXPECT_EQ(board().gpio.direction(1) & 0x02, 0);
}

TEST_F(ServoGpio, ManyPinsLeaveUsedMissingAndPortThreePinsAlone) {
  // No servo channel lies on port 3, so these mixed patterns must survive every call below; a
  // stray write of all ones or zeros would show.
  port_poke(kGpioDir[3], 0x5A);
  port_poke(kGpioData[3], 0x3C);
  port_poke(kGpioDir[4], 0x00);
  ASSERT_TRUE(rcservo_Init(0xF));  // channels 0..3 of a 24-channel board
  // Read after opening, so the low four bits are whatever the library set for the used channels;
  // only 0xF0 may change.
  const uint8_t dir0 = board().gpio.direction(0);
  rcservo_Outps(0xFFFFFFFF, 0);
  EXPECT_EQ(board().gpio.direction(0), dir0 | 0xF0);
  EXPECT_EQ(board().gpio.levels(0) & 0xF0, 0);
  for (int p : {1, 2}) {
    EXPECT_EQ(board().gpio.direction(p), 0xFF) << p;
    EXPECT_EQ(board().gpio.levels(p), 0) << p;
  }
  EXPECT_EQ(board().gpio.direction(3), 0x5A);
  // Only the bits that 0x5A makes outputs are compared: 0x3C & 0x5A = 0x18.
  EXPECT_EQ(board().gpio.data_latch(3) & 0x5A, 0x3C & 0x5A);
  EXPECT_EQ(board().gpio.direction(4), 0) << "the board has no channels 24..31";

  // The mask picks channels 16..23, so bits 16..23 of the value, 0xA5, land on port 2.
  rcservo_OutPort(0x00FF0000, 0x00A50000);
  EXPECT_EQ(board().gpio.levels(2), 0xA5);
  EXPECT_EQ(rcservo_Inps(0xFFFFFFFF) & 0x00FF0000, 0x00FF0000u) << "inputs now, pulled up";
  // Bits 0..3 are in use and bits 24..31 missing, so they read 0; the free pins in between are
  // pulled up and read 1.
  EXPECT_EQ(rcservo_InPort(0xFFFFFFFF), 0x00FFFFF0u) << "0 for channels in use or missing";
  EXPECT_EQ(board().gpio.direction(3), 0x5A);

  rcservo_Close();
  // Saved after closing, so what rcservo_Close() itself does to the directions doesn't count as a
  // change.
  const uint8_t dirs[3] = {board().gpio.direction(0), board().gpio.direction(1),
                           board().gpio.direction(2)};
  auto log = accesses_during([] {
    rcservo_OutPort(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(rcservo_InPort(0xFFFFFFFF), 0u);
    rcservo_OutPin(7, 1);
    EXPECT_EQ(rcservo_InPin(7), 0);
  });
  // Unlike the single-pin test, accesses are allowed here: reads are skipped, and a write must
  // carry the value the port holds.
  for (const SIM_PortAccess& a : log) {
    if (!a.write) continue;
    EXPECT_EQ(a.value, simport_Peek(a.port, a.width)) << "written back as read";
  }
  for (int p = 0; p < 3; ++p) EXPECT_EQ(board().gpio.direction(p), dirs[p]);
}

}  // namespace
}  // namespace tarnix::test
