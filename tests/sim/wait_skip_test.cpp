// SPDX-License-Identifier: MIT
// The waits a program makes on the PWM controller, the serial driver and the servo bus
// must end alike whatever the clock leaves out: each scene runs with the idle skip on
// and off, traced and untraced, and every run must give the same results, the same logs
// entry for entry (the pulses each servo received, the bytes that left the line, what
// the bus heard) and end at the same virtual instant.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "com.h"
#include "files.h"
#include "pwmdx.h"
#include "rcservo.h"
#include "simboard.h"
#include "simcom.h"
#include "simservo.h"
#include "simtrace.h"

namespace tarnix::test {
namespace {

struct Outcome {
  std::string results;
  std::string log;
  uint64_t end_ns = 0;
};

std::string servo_log_text(int channel) {
  std::ostringstream out;
  SIM_ServoPulse p;
  for (size_t i = 0; simservo_LogGet(channel, i, &p); ++i)
    out << channel << ' ' << p.time_ns << ' ' << p.width_ns << '\n';
  return out.str();
}

std::string serial_log_text(int port) {
  std::ostringstream out;
  SIMCOM_TxByte t;
  for (size_t i = 0; simcom_TxGetRecord(port, i, &t); ++i)
    out << "tx " << t.time_ns << ' ' << int{t.byte} << ' ' << t.rts << '\n';
  SIMCOM_BusByte b;
  for (size_t i = 0; simcom_BusGet(port, i, &b); ++i)
    out << "bus " << b.time_ns << ' ' << int{b.byte} << ' ' << b.device << ' ' << b.errors << '\n';
  out << "rx " << simcom_RxCount(port) << '\n';
  return out.str();
}

struct Scene {
  const char* name;
  std::vector<const char*> wires;  // traced in the traced runs
  std::function<void(std::ostream&)> program;
  std::function<std::string()> logs;
  std::function<void()> setup = [] {};  // what hangs on the board, before the trace starts
};

class WaitSkip : public BoardTest {
 protected:
  void TearDown() override {
    close_all();
    BoardTest::TearDown();
  }
  static void close_all() {
    if (rcservo_InUse()) rcservo_Close();
    for (int port = 0; port < 4; ++port) com_Close(port);
  }

  Outcome play(const Scene& s, bool skip, bool traced) {
    close_all();
    simboard_Reset();
    tarnix_SetVTVer(100);
    simtime_SetIdleSkip(skip);
    s.setup();
    std::string path = temp_path("wait_skip");
    if (traced) {
      for (const char* w : s.wires) EXPECT_TRUE(simtrace_Add(w, w)) << w;
      EXPECT_TRUE(simtrace_Start(path.c_str()));
    }
    std::ostringstream out;
    s.program(out);
    Outcome r;
    r.end_ns = simtime_Now();
    r.results = out.str();
    r.log = s.logs();
    simtrace_Stop();
    std::remove(path.c_str());
    return r;
  }

  // Every run alike; returns the reference run (no skip, untraced) for what the test
  // wants to see in it.
  Outcome expect_same(const Scene& s) {
    SCOPED_TRACE(s.name);
    Outcome reference = play(s, false, false);
    for (bool skip : {false, true})
      for (bool traced : {false, true}) {
        if (!skip && !traced) continue;
        SCOPED_TRACE(std::string(skip ? "skip on" : "skip off") + (traced ? ", traced" : ""));
        Outcome o = play(s, skip, traced);
        EXPECT_EQ(o.results, reference.results);
        EXPECT_EQ(o.log, reference.log);
        EXPECT_EQ(o.end_ns, reference.end_ns);
      }
    return reference;
  }
};

// --- PWM ---------------------------------------------------------------------------------

constexpr int kChannel = 2;
constexpr uint32_t kBit = 1u << kChannel;
uint32_t g_wait_start = 0;  // where a wait with a time-out began

void open_pwm_mode(uint32_t mask) {
  for (int ch = 0; ch < 32; ++ch) {
    if (mask & (1u << ch)) {
      ASSERT_TRUE(simservo_Attach(ch, SIMSERVO_PLAIN));
    }
  }
  ASSERT_TRUE(rcservo_SetServos(mask, RCSERVO_TYPE_PLAIN));
  ASSERT_TRUE(rcservo_Init(mask));
  rcservo_EnterPWMMode();
}

// Two trains of each shape, the second right after the first has ended, each waited for
// by one of the program's ways of waiting; between them, a flag of another channel that
// rises first and is left set, and a train that ends while nobody polls.
TEST_F(WaitSkip, AWaitForATrainEndsAtTheInstantItWouldWithoutTheSkip) {
  struct Wait {
    const char* name;
    std::function<uint32_t()> poll;  // what the loop reads; 0 ends it
  } waits[] = {
      {"flag", [] { return pwmdx_ReadMultiFLAG(kBit) == 0 ? 1u : 0u; }},
      {"count", [] { return pwmdx_ReadPulseCount(kChannel); }},
      {"CheckPWM", [] { return rcservo_CheckPWM(kChannel); }},
      // A careful program gives up after a second.
      {"flag or time-out",
       [] {
         return pwmdx_ReadMultiFLAG(kBit) == 0 && timer_nowtime() - g_wait_start <= 1000 ? 1u : 0u;
       }},
  };
  struct Train {
    uint32_t period, duty, count;
  } trains[] = {{1000, 500, 30}, {20000, 1500, 3}, {2500, 1200, 1}, {300, 150, 3}};
  for (const Wait& w : waits) {
    Scene s{w.name,
            {"pwm2", "pwm5", "gpio0.2"},
            [&](std::ostream& out) {
              open_pwm_mode(kBit | (1u << 5));
              // Channel 5's short train ends first; its flag stays set.
              pwmdx_ClearMultiFLAG(0xFFFFFFFFu);
              ASSERT_TRUE(rcservo_SendPWMPulses(5, 1000, 800, 3));
              for (const Train& t : trains) {
                pwmdx_ClearMultiFLAG(kBit);
                ASSERT_TRUE(rcservo_SendPWMPulses(kChannel, t.period, t.duty, t.count));
                g_wait_start = timer_nowtime();
                while (w.poll() != 0) {
                }
                out << "ended at " << simtime_Now() << " flags " << pwmdx_ReadMultiFLAG(~0u)
                    << " count " << pwmdx_ReadPulseCount(kChannel) << '\n';
              }
              // A train nobody polls, then one more poll well after its end.
              ASSERT_TRUE(rcservo_SendPWMPulses(kChannel, 1000, 700, 4));
              delay_ms(10);
              out << "later " << w.poll() << " at " << simtime_Now() << '\n';
            },
            [] { return servo_log_text(kChannel) + servo_log_text(5); }};
    Outcome r = expect_same(s);
    // Every pulse of every train reached the servo, at its width.
    EXPECT_EQ(simservo_LogCount(kChannel), 30u + 3 + 1 + 3 + 4) << w.name;
    EXPECT_EQ(simservo_LogCount(5), 3u) << w.name;
    EXPECT_NE(r.results.find("later 0"), std::string::npos) << r.results;
  }
}

// A stop ends the train at the end of the period under way and waits for it, from any
// point of the period: just after it began, in its middle, shortly before its end.
TEST_F(WaitSkip, AStoppedTrainEndsItsPeriodAtTheSameInstant) {
  Scene s{"stop",
          {"pwm2", "gpio0.2"},
          [&](std::ostream& out) {
            open_pwm_mode(kBit);
            for (uint32_t after_us : {300u, 1300u, 10100u, 18300u, 19950u}) {
              ASSERT_TRUE(rcservo_SendCPWM(kChannel, 20000, 1500));
              delay_us(after_us);
              rcservo_StopPWM(kChannel);
              out << "stopped after " << after_us << " us at " << simtime_Now() << " count "
                  << pwmdx_ReadPulseCount(kChannel) << '\n';
            }
          },
          [] { return servo_log_text(kChannel); }};
  Outcome r = expect_same(s);
  EXPECT_EQ(simservo_LogCount(kChannel), 5u) << r.results;
}

// A wait with a count held by the controller's fault: the count does not run down while
// the fault lasts, so nothing may be left out before the fault's end.
TEST_F(WaitSkip, AWaitOnAStuckCountEndsWhereTheFaultLetsIt) {
  for (bool flag : {false, true}) {
    Scene s{flag ? "flag" : "count",
            {"pwm2"},
            [&](std::ostream& out) {
              open_pwm_mode(kBit);
              pwmdx_ClearMultiFLAG(kBit);
              ASSERT_TRUE(rcservo_SendPWMPulses(kChannel, 1000, 400, 6));
              ASSERT_TRUE(simservo_SetPwmFault(SIMSERVO_PWM_FAULT_COUNT_STUCK, 4500 * 1000));
              while (flag ? pwmdx_ReadMultiFLAG(kBit) == 0 : pwmdx_ReadPulseCount(kChannel) != 0) {
              }
              out << "ended at " << simtime_Now() << '\n';
            },
            [] { return servo_log_text(kChannel); }};
    expect_same(s);
    // The ends of the first four periods fall in the fault and go uncounted; the six
    // after it count the train down.
    EXPECT_EQ(simservo_LogCount(kChannel), 10u);
  }
}

// Play mode on plain servos: every frame stops the channels at the end of their period
// and waits for their flags. Over 2 s the frames meet the periods at every phase, some
// shortly before a period ends.
TEST_F(WaitSkip, PlayModeFramesComeAtTheSameInstantsAndTheServosReachTheirTargets) {
  constexpr uint32_t kMask = 0x0F;
  Scene s{"play",
          {"gpio0.0", "gpio0.3"},
          [&](std::ostream& out) {
            open_pwm_mode(kMask);
            uint32_t home[32] = {};
            for (uint32_t& w : home) w = 1500;
            rcservo_EnterPlayMode_HOME(home);
            uint32_t frame[32] = {1000, 2200, 1000, 2200};
            rcservo_SetAction(frame, 2000);
            while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
            }
            delay_ms(25);
            for (int ch = 0; ch < 4; ++ch) out << simservo_GetPosition(ch) << ' ';
            out << '\n';
          },
          [] {
            std::string all;
            for (int ch = 0; ch < 4; ++ch) all += servo_log_text(ch);
            return all;
          }};
  Outcome r = expect_same(s);
  EXPECT_EQ(r.results, "1000 2200 1000 2200 \n");
  EXPECT_GE(simservo_LogCount(0), 80u);  // a pulse at least every frame
}

// --- Serial ------------------------------------------------------------------------------

constexpr int kBusPort = 3;  // COM4, the board's servo bus
constexpr int kLinePort = 0;

std::vector<unsigned char> read_packet(uint8_t id, uint8_t addr, uint8_t n) {
  unsigned sum = id + 4u + 2u + addr + n;
  return {0xFF, 0xFF, id, 4, 2, addr, n, static_cast<unsigned char>(~sum & 0xFFu)};
}

// The servo-bus sample's exchange: the command and its echo, then the status packet
// waited for with a time-out; a silent servo's is never coming.
TEST_F(WaitSkip, AServoBusReadWaitsForTheAnswerAsLongWithAndWithoutTheSkip) {
  Scene s{"servo bus",
          {"com4.tx", "com4.rx", "com4.line", "com4.reply"},
          [&](std::ostream& out) {
            ASSERT_TRUE(com_Init(kBusPort, COM_HDUPLEX));
            for (uint8_t id : {uint8_t{1}, uint8_t{4}, uint8_t{1}}) {
              std::vector<unsigned char> cmd = read_packet(id, 0x24, 2);
              unsigned char reply[8] = {};
              bool sent =
                  com_ServoTRX(kBusPort, cmd.data(), static_cast<int>(cmd.size()), nullptr, 0);
              uint32_t start = timer_nowtime();
              bool answered = true;
              while (com_QueryRFIFO(kBusPort) < 8)
                if (timer_nowtime() - start > 20) {
                  answered = false;
                  break;
                }
              bool got = answered && com_Receive(kBusPort, reply, 8);
              out << int{id} << ": " << sent << answered << got << ' ' << (reply[5] | reply[6] << 8)
                  << " at " << simtime_Now() << '\n';
            }
            // com_ServoTRX taking the reply itself.
            std::vector<unsigned char> cmd = read_packet(1, 0x24, 2);
            unsigned char reply[8] = {};
            out << com_ServoTRX(kBusPort, cmd.data(), 8, reply, 8) << ' '
                << (reply[5] | reply[6] << 8) << " at " << simtime_Now() << '\n';
          },
          [] { return serial_log_text(kBusPort); },
          [] {
            ASSERT_TRUE(simcom_SetBus(kBusPort, SIMCOM_BUS_ECHO));
            ASSERT_TRUE(simcom_AttachServo(kBusPort, 1));
            ASSERT_TRUE(simcom_AttachServo(kBusPort, 4));
            ASSERT_TRUE(simcom_ServoPlace(kBusPort, 1, 300));
            ASSERT_TRUE(simcom_ServoPlace(kBusPort, 4, 900));
            ASSERT_TRUE(simcom_ServoSetFault(kBusPort, 4, SIMCOM_SERVO_SILENT));
          }};
  Outcome r = expect_same(s);
  EXPECT_NE(r.results.find("1: 111 300"), std::string::npos) << r.results;
  EXPECT_NE(r.results.find("4: 100 0"), std::string::npos) << r.results;
  EXPECT_NE(r.results.find("1 300 at"), std::string::npos) << r.results;
}

// On an RTS-switched bus the library drops RTS only once the line status says the last
// stop bit has left, then takes the servo's answer.
TEST_F(WaitSkip, AnRtsSwitchedExchangeDropsRtsAfterTheLastStopBit) {
  Scene s{"rts bus",
          {"com4.tx", "com4.rx", "com4.rts", "com4.line", "com4.reply"},
          [&](std::ostream& out) {
            ASSERT_TRUE(com_Init(kBusPort, COM_HDUPLEX_RTS));
            for (uint16_t pos : {uint16_t{100}, uint16_t{1000}}) {
              ASSERT_TRUE(simcom_ServoPlace(kBusPort, 1, pos));
              std::vector<unsigned char> cmd = read_packet(1, 0x24, 2);
              unsigned char reply[8] = {};
              out << com_ServoTRX(kBusPort, cmd.data(), 8, reply, 8) << ' '
                  << (reply[5] | reply[6] << 8) << " at " << simtime_Now() << '\n';
            }
          },
          [] {
            std::ostringstream rts;
            SIMCOM_RtsEvent e;
            for (size_t i = 0; simcom_RtsGet(kBusPort, i, &e); ++i)
              rts << "rts " << e.time_ns << ' ' << e.active << '\n';
            return serial_log_text(kBusPort) + rts.str();
          },
          [] {
            // Board version 99, whose COM4 is RTS-switched.
            ASSERT_TRUE(simboard_SetCpuModel(21));
            ASSERT_TRUE(tarnix_SetVTVer(99));
            ASSERT_TRUE(simcom_SetBus(kBusPort, SIMCOM_BUS_RTS));
            ASSERT_TRUE(simcom_AttachServo(kBusPort, 1));
          }};
  Outcome r = expect_same(s);
  EXPECT_NE(r.results.find("1 100 at"), std::string::npos) << r.results;
  EXPECT_NE(r.results.find("1 1000 at"), std::string::npos) << r.results;
}

// Bytes sent on a self-feedback line and read back, at once in one receive and one by
// one; then bytes the scene feeds later, one by one with getch, and a receive that times
// out on a byte that never comes.
TEST_F(WaitSkip, EchoedAndFedBytesAreReadAtTheSameInstants) {
  Scene s{"echo",
          {"com1.tx", "com1.rx"},
          [&](std::ostream& out) {
            simcom_SetEcho(kLinePort, true);
            ASSERT_TRUE(com_Init(kLinePort, COM_FDUPLEX));
            unsigned char data[96];
            for (int i = 0; i < 96; ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
            unsigned char in[96] = {};
            out << com_Send(kLinePort, data, 96) << com_Receive(kLinePort, in, 96);
            out << (std::string(in, in + 96) == std::string(data, data + 96)) << " at "
                << simtime_Now() << '\n';
            out << com_Send(kLinePort, data, 5);
            for (int i = 0; i < 5; ++i) out << ' ' << com_Read(kLinePort);
            out << " at " << simtime_Now() << '\n';
            simcom_SetEcho(kLinePort, false);
            const uint8_t fed[] = {7, 8, 9};
            ASSERT_TRUE(simcom_FeedLater(kLinePort, fed, 3, 3 * 1000 * 1000, 250 * 1000));
            for (int i = 0; i < 3; ++i) out << ' ' << com_getch(kLinePort);
            out << " at " << simtime_Now() << '\n';
            unsigned char one = 0;
            out << com_Receive(kLinePort, &one, 1) << " at " << simtime_Now() << '\n';
          },
          [] { return serial_log_text(kLinePort); }};
  Outcome r = expect_same(s);
  EXPECT_EQ(r.results.rfind("111 at", 0), 0u) << r.results;
  EXPECT_NE(r.results.find(" 7 8 9 at"), std::string::npos) << r.results;
  EXPECT_NE(r.results.find("\n0 at"), std::string::npos) << r.results;
}

// While the call log is on, or a fault waits for a count of bytes, every call is made:
// the log and the call that fails are the same with the skip on and off.
TEST_F(WaitSkip, ALoggedOrFaultedCountIsPolledCallByCall) {
  for (bool logged : {true, false}) {
    Scene s{logged ? "logged" : "faulted",
            {"com1.rx"},
            [&](std::ostream& out) {
              ASSERT_TRUE(com_Init(kLinePort, COM_FDUPLEX));
              simcom_CallLogEnable(logged);
              ASSERT_TRUE(logged || simcom_SetFaultAfter(kLinePort, SIMCOM_WAITING, 300, 1));
              const uint8_t fed[] = {1, 2};
              ASSERT_TRUE(simcom_FeedLater(kLinePort, fed, 2, 400 * 1000, 400 * 1000));
              int n = 0;
              uint32_t start = timer_nowtime();
              while ((n = com_QueryRFIFO(kLinePort)) != 2 && timer_nowtime() - start < 5) {
                if (n < 0) out << "failed at " << simtime_Now() << '\n';
              }
              out << n << " at " << simtime_Now();
              // Left-out rounds leave their calls uncounted: only all of them can be logged.
              if (logged)
                out << " calls " << simcom_CallCount(kLinePort, SIMCOM_WAITING) << " logged "
                    << simcom_CallLogCount(kLinePort);
              out << '\n';
              simcom_CallLogEnable(false);
            },
            [] { return serial_log_text(kLinePort); }};
    Outcome r = expect_same(s);
    EXPECT_EQ(r.results.find("failed at") != std::string::npos, !logged) << r.results;
  }
}

}  // namespace
}  // namespace tarnix::test
