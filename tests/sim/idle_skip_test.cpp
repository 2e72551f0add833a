// SPDX-License-Identifier: MIT
// The idle skip leaves out identical polls and nothing else: each scene runs twice, with
// the skip on and off, and both runs must give the same results and errors, the same
// transaction logs, the same VCD trace byte for byte and end at the same virtual instant.
// Scenes on the SPI controller also run untraced against traced, where every byte plays
// on the controller's clock and data wires: the program must not see the difference.
// The clock's own rules (rounds, holds, counters, what ends a run) are pinned down on a
// small device of the test's own.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ad79x8.h"
#include "board_fixture.h"
#include "files.h"
#include "i2c.h"
#include "i2c_controller.h"
#include "i2c_sim_helpers.h"
#include "pwm.h"
#include "simi2c.h"
#include "simspi.h"
#include "simtrace.h"
#include "spi.h"
#include "spi_controller.h"
#include "timed_logs.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kEeprom = 0x50;
constexpr uint32_t kFastBps = 400000;

// What a run leaves behind that the program or a user could look at.
struct Outcome {
  std::string results;  // return values and errors, in the scene's words
  std::string i2c_log;
  std::string spi_log;
  std::string trace;
  uint64_t end_ns = 0;
  uint64_t skipped_rounds = 0;
};

void close_everything() {
  simspi_SetFault(SIMSPI_FAULT_NONE);
  simi2c_SetFault(0, SIMI2C_FAULT_NONE);
  if (ad79x8_InUse()) ad79x8_Close();
  spi_Close();
  spi_CloseSW();
  i2c_Close();
  i2c_CloseSW();
}

struct Scene {
  const char* name;
  std::vector<std::pair<const char*, const char*>> wires;  // board wire, VCD name
  std::function<void(std::ostream&)> run;
  bool waits;  // the scene spends its time waiting, so the skip must find something
};
// Named in test output: gtest would print the object's bytes, padding included, otherwise.
void PrintTo(const Scene& c, std::ostream* os) {
  *os << c.name;
}

// `traced`: the scene's wires go into a VCD trace. Without one nobody watches the I2C
// lines, and the controller runs its bytes without an event per quarter.
Outcome play(const Scene& scene, bool skip, bool traced = true) {
  simboard_Reset();
  err_SetMsg(0, "%s", "");
  tarnix_SetVTVer(100);
  simtime_SetIdleSkip(skip);
  std::string path = temp_path(std::string("idle_skip_") + scene.name + (skip ? "_on" : "_off"));
  if (traced) {
    for (auto [wire, name] : scene.wires) EXPECT_TRUE(simtrace_Add(wire, name));
  }
  if (traced && !scene.wires.empty()) {
    EXPECT_TRUE(simtrace_Start(path.c_str()));
  }
  std::ostringstream results;
  scene.run(results);
  Outcome o;
  o.end_ns = simtime_Now();
  simtrace_Stop();
  o.results = results.str();
  o.i2c_log = i2c_log_text();
  o.spi_log = spi_log_text();
  if (traced && !scene.wires.empty()) o.trace = read_file(path);
  o.skipped_rounds = sim::board().clock.skipped_rounds();
  close_everything();
  std::remove(path.c_str());
  return o;
}

void note(std::ostream& out, const char* what, long long value) {
  out << what << '=' << value << " err=" << tarnix_GetErrCode() << '\n';
}

// The registers of I2C module 0, for scenes that drive it by hand.
uint16_t i2c0_base() {
  return sim::board().find<sim::I2cPeripherals>()->controller[0]->base();
}
// The I2C lines as GPIO port 3 shows them (module 0: SCL bit 4, SDA bit 5).
int i2c0_lines() {
  return io_inpb(i2creg::kGpio3Data) & 0x30;
}
// Polls module 0 until its byte is sent, notes when, and clears transmit done. How many
// polls it took is what the skip may change; when they ended is not.
void wait_sent(std::ostream& out, uint16_t base) {
  int polls = 0;
  while ((io_inpb(base + i2creg::kStatus) & i2creg::kTxDone) == 0 && polls < 100000) ++polls;
  note(out, "sent", polls < 100000);
  note(out, "at", static_cast<long long>(simtime_Now()));
  io_outpb(base + i2creg::kStatus, i2creg::kTxDone);
}

// A ranging of the SRF08 over software I2C opened with `mode` and `delay_us`: the command,
// the ranging's wait, the read of the range.
void range_over_software_i2c(std::ostream& out, int cm, int mode, uint32_t delay_us) {
  simi2c_AttachSRF08(0, kRanger);
  simi2c_SetRangerDistance(0, kRanger, cm);
  note(out, "init", i2c_InitSW(mode, delay_us));
  const uint8_t command[] = {0, 0x51};
  note(out, "send", i2c_Send(kRanger, command, 2));
  delay_ms(66);
  uint8_t buf[2] = {};
  note(out, "read", i2c_SensorRead(kRanger, 2, buf, 2));
  note(out, "cm", buf[0] << 8 | buf[1]);
}

const std::vector<std::pair<const char*, const char*>> kI2cWires = {{"gpio3.4", "scl"},
                                                                    {"gpio3.5", "sda"}};

// The controller's chip select, clock and data lines.
const std::vector<std::pair<const char*, const char*>> kSpiControllerWires = {
    {"spi.cs", "cs"}, {"spi.sclk", "sclk"}, {"spi.mosi", "mosi"}, {"spi.miso", "miso"}};
const std::vector<std::pair<const char*, const char*>> kBothControllersWires = {
    {"gpio3.4", "scl"},   {"gpio3.5", "sda"},   {"spi.cs", "cs"},
    {"spi.sclk", "sclk"}, {"spi.mosi", "mosi"}, {"spi.miso", "miso"}};

const Scene kScenes[] = {
    {"ranging_over_the_controller", kI2cWires,
     [](std::ostream& out) {
       simi2c_AttachSRF08(0, kRanger);
       simi2c_SetRangerDistance(0, kRanger, 1230);
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       for (int n = 0; n < 3; ++n) {
         const uint8_t command[] = {0, 0x51};
         note(out, "send", i2c_Send(kRanger, command, 2));
         // Too early: the ranger is still busy and answers nothing.
         uint8_t buf[2] = {};
         note(out, "early", i2c_SensorRead(kRanger, 2, buf, 2));
         delay_ms(70);
         note(out, "read", i2c_SensorRead(kRanger, 2, buf, 2));
         note(out, "cm", buf[0] << 8 | buf[1]);
       }
     },
     true},
    {"eeprom_pages_with_acknowledge_polling", kI2cWires,
     [](std::ostream& out) {
       simi2c_AttachEEPROM(0, kEeprom);
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       for (int page = 0; page < 3; ++page) {
         uint8_t data[9] = {static_cast<uint8_t>(page * 8)};
         for (int i = 1; i < 9; ++i) data[i] = static_cast<uint8_t>(page * 16 + i);
         note(out, "write", i2c_Send(kEeprom, data, 9));
         // Acknowledge polling: the part answers again once its write cycle is over.
         int polls = 0;
         while (!i2c_Send(kEeprom, data, 1) && polls < 1000) ++polls;
         // How many polls it took is what the skip may change; when they ended is not.
         note(out, "sent", polls < 1000);
         note(out, "at", static_cast<long long>(simtime_Now()));
       }
       uint8_t back[24] = {};
       note(out, "readback", i2c_SensorRead(kEeprom, 0, back, 24));
       for (uint8_t b : back) out << int{b} << ' ';
     },
     true},
    {"stuck_controller_times_out", kI2cWires,
     [](std::ostream& out) {
       simi2c_AttachSRF08(0, kRanger);
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE);
       const uint8_t command[] = {0, 0x51};
       uint32_t t0 = timer_nowtime();
       note(out, "send", i2c_Send(kRanger, command, 2));
       note(out, "ms", static_cast<long long>(timer_nowtime() - t0));
     },
     true},
    {"nak_address_over_the_controller", kI2cWires,
     [](std::ostream& out) {
       // Nobody answers: each address byte is followed by the module's own stop, and the
       // library waits for it without a clock.
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       const uint8_t command[] = {0, 0x51};
       note(out, "send", i2c_Send(kRanger, command, 2));
       uint8_t buf[2] = {};
       note(out, "read", i2c_SensorRead(kRanger, 2, buf, 2));
     },
     true},
    {"port_3_read_while_a_byte_is_under_way", kI2cWires,
     [](std::ostream& out) {
       simi2c_AttachSRF08(0, kRanger);
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       note(out, "start", i2cmaster_Start(0, kRanger, 0));
       // The data register by hand, then the lines as GPIO port 3 shows them mid-byte.
       uint16_t base = i2c0_base();
       io_outpb(base + i2creg::kData, 0x02);
       for (int n = 0; n < 60; ++n) out << i2c0_lines() << ' ';
       wait_sent(out, base);
       note(out, "last", i2cmaster_WriteLast(0, 0x51));
     },
     true},
    {"port_3_read_now_and_then_while_bytes_go_out", kI2cWires,
     [](std::ostream& out) {
       // Reads a few bits apart: an untraced byte catches up at each of them, whole data
       // cells at once and the cell under way quarter by quarter, and must show the lines
       // as the traced run drives them. The bytes mix ones and zeros; one address goes
       // unanswered.
       simi2c_AttachSRF08(0, kRanger);
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       uint16_t base = i2c0_base();
       const uint8_t addresses[] = {kRanger, 0x23, kRanger};
       for (uint8_t addr : addresses) {
         bool started = i2cmaster_Start(0, addr, 0);
         note(out, "start", started);
         if (!started) continue;
         for (uint8_t value : {uint8_t{0x00}, uint8_t{0xB5}}) {
           io_outpb(base + i2creg::kData, value);
           for (unsigned gap = 1; gap <= 12; ++gap) {
             out << i2c0_lines() << ' ';
             delay_us(gap % 4);
           }
           wait_sent(out, base);
         }
         note(out, "last", i2cmaster_WriteLast(0, 0x51));
       }
       uint8_t buf[2] = {};
       delay_ms(70);
       note(out, "read", i2c_SensorRead(kRanger, 2, buf, 2));
       for (int n = 0; n < 8; ++n) out << i2c0_lines() << ' ';
     },
     true},
    {"port_3_read_at_every_poll_of_a_register_read", kI2cWires,
     [](std::ostream& out) {
       // The lines as GPIO port 3 shows them between every two status polls, through a
       // whole register read by hand: the start and its address byte, the register, the
       // repeated start, two bytes in and the stop. Untraced, the starts and stops run
       // lazily too, and a start's end is played where the address byte catches up. Each
       // change is noted once: the skip may leave out polls that read the same.
       simi2c_AttachSRF08(0, kRanger);
       note(out, "init", i2c_Init(I2C_SPEED_FAST, kFastBps));
       uint16_t base = i2c0_base();
       int lines = -1;
       auto wait = [&](uint16_t reg, uint8_t bit, bool set) {
         int polls = 0;
         while (((io_inpb(base + reg) & bit) != 0) != set && polls < 100000) {
           int now = i2c0_lines();
           if (now != lines) out << now << ' ';
           lines = now;
           ++polls;
         }
         note(out, "done", polls < 100000);
         note(out, "at", static_cast<long long>(simtime_Now()));
       };
       using namespace i2creg;
       auto wait_clear = [&](uint8_t bit) {
         wait(kStatus, bit, true);
         io_outpb(base + kStatus, bit);
       };
       io_outpb(base + kMasterAddress, kRanger << 1);  // start, address, write
       wait_clear(kTxDone);
       io_outpb(base + kData, 0x02);  // the register
       wait_clear(kTxDone);
       io_outpb(base + kMasterAddress, kRanger << 1 | 1);  // repeated start, read
       wait_clear(kTxDone);
       io_inpb(base + kData);  // starts the first byte in
       wait_clear(kRxReady);
       io_outpb(base + kControl, kStop);  // stop after the next byte
       note(out, "first", io_inpb(base + kData));
       wait_clear(kRxReady);
       note(out, "second", io_inpb(base + kData));
       wait(kControl, kStop, false);  // the stop is done
     },
     true},
    {"software_i2c_sensor_read_with_5_us_steps", kI2cWires,
     [](std::ostream& out) { range_over_software_i2c(out, 640, 5, 5); }, true},
    {"software_i2c_sensor_read", kI2cWires,
     [](std::ostream& out) { range_over_software_i2c(out, 800, 1, 2); }, true},
    {"converter_over_the_controller", kSpiControllerWires,
     [](std::ostream& out) {
       simspi_AttachADC(7928);
       simspi_SetInput(3, 1.25);
       note(out, "init", spi_Init(SPI_CLK_10MHZ));
       note(out, "adc", ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       for (int n = 0; n < 5; ++n) note(out, "value", ad7928_Read());
       delay_ms(3);
       note(out, "value", ad7928_ReadChannel(5, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
     },
     true},
    {"converter_and_ranger_over_both_controllers", kBothControllersWires,
     [](std::ostream& out) {
       // The two controllers in turn and at once: the I2C module's tap and the SPI bus's
       // share GPIO port 3, which is read between the buses' work.
       simspi_AttachADC(7928);
       simspi_SetInput(3, 1.25);
       simi2c_AttachSRF08(0, kRanger);
       note(out, "spi", spi_Init(SPI_CLK_10MHZ));
       note(out, "adc", ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       note(out, "i2c", i2c_Init(I2C_SPEED_FAST, kFastBps));
       uint8_t buf[2] = {};
       for (int n = 0; n < 3; ++n) {
         note(out, "value", ad7928_Read());
         out << io_inpb(i2creg::kGpio3Data) << ' ';
         note(out, "read", i2c_SensorRead(kRanger, 2, buf, 2));
         note(out, "range", buf[0] << 8 | buf[1]);
         out << io_inpb(i2creg::kGpio3Data) << ' ';
       }
       // A frame under way while a byte goes out on the I2C bus.
       uint16_t base = i2c0_base();
       note(out, "start", i2cmaster_Start(0, kRanger, 0));
       io_outpb(base + i2creg::kData, 0x02);
       note(out, "value", ad7928_Read());
       out << io_inpb(i2creg::kGpio3Data) << ' ';
       wait_sent(out, base);
       note(out, "last", i2cmaster_WriteLast(0, 0x51));
     },
     false},
    {"converter_in_software_mode_4",
     {{"gpio3.0", "cs"}, {"gpio3.1", "sclk"}, {"gpio3.2", "mosi"}, {"gpio3.3", "miso"}},
     [](std::ostream& out) {
       simspi_AttachADC(7928);
       simspi_SetInput(2, 2.0);
       note(out, "init", spi_InitSW(4, 1));
       note(out, "value", ad7928_ReadChannel(2, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       note(out, "value", ad7928_ReadChannel(2, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
     },
     false},
    {"converter_in_software_mode_4_with_5_us_steps",
     {{"gpio3.0", "cs"}, {"gpio3.1", "sclk"}, {"gpio3.2", "mosi"}, {"gpio3.3", "miso"}},
     [](std::ostream& out) {
       simspi_AttachADC(7928);
       simspi_SetInput(5, 1.5);
       note(out, "init", spi_InitSW(4, 5));
       note(out, "value", ad7928_ReadChannel(5, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       note(out, "value", ad7928_ReadChannel(5, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
     },
     false},
    {"microsecond_waits_between_polls",
     {{"gpio3.6", "pin"}},
     [](std::ostream& out) {
       // Waits of 0 and more microseconds, alone and in a loop that polls GPIO port 3
       // and the clock between them: the waits end where their spins would, and the
       // loop is left out from millisecond to millisecond.
       delay_us(0);
       delay_us(1000);
       note(out, "after", static_cast<long long>(simtime_Now()));
       uint32_t t0 = timer_nowtime();
       long long polls = 0;
       while (timer_nowtime() - t0 < 5) {
         out << (io_inpb(i2creg::kGpio3Data) == 0xFF ? "" : "?");
         delay_us(20);
         ++polls;
       }
       note(out, "polled", polls > 0);
       note(out, "at", static_cast<long long>(simtime_Now()));
     },
     true},
    {"converter_sequence_at_the_fastest_clock", kSpiControllerWires,
     [](std::ostream& out) {
       // A clock so fast that DOUT's delay after the edge is longer than half a period.
       simspi_AttachADC(7918);
       for (int c = 0; c < 8; ++c) simspi_SetInput(c, 0.3 * c);
       note(out, "init", spi_Init(SPI_CLK_150MHZ));
       note(out, "adc", ad79x8_Initialize(0, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       for (int n = 0; n < 3; ++n)
         note(out, "value", ad7918_ReadChannel(n + 2, ADC_RANGE_REFIN, ADC_CODING_TWOS));
       delay_ms(2);
       note(out, "value", ad7918_Read());
     },
     true},
    {"converter_with_the_fifo_and_a_stray_select", kSpiControllerWires,
     [](std::ostream& out) {
       // Bytes queued in the output FIFO, then chip select dropped while one shifts: the
       // byte ends with nothing selected.
       simspi_AttachADC(7928);
       simspi_SetInput(1, 0.7);
       note(out, "init", spi_Init(SPI_CLK_12_5MHZ));
       note(out, "value", ad7928_ReadChannel(1, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       auto cs = static_cast<uint16_t>(sim::board().find<sim::SpiController>()->base() + 12);
       io_outpb(cs, 0);
       note(out, "write", spi_Write(0x83));
       note(out, "write", spi_Write(0x30));
       io_outpb(cs, 1);
       delay_us(5);
       note(out, "value", ad7928_Read());
     },
     false},
    {"spi_controller_times_out", kSpiControllerWires,
     [](std::ostream& out) {
       simspi_AttachADC(7928);
       note(out, "init", spi_Init(SPI_CLK_10MHZ));
       note(out, "adc", ad79x8_Initialize(1, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
       simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS);
       uint32_t t0 = timer_nowtime();
       note(out, "value", ad7928_Read());
       note(out, "ms", static_cast<long long>(timer_nowtime() - t0));
     },
     true},
};

class IdleSkipScenes : public BoardTest, public ::testing::WithParamInterface<Scene> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    err_SetLogFile(nullptr);
  }
  void TearDown() override {
    err_CloseLogFile();
    BoardTest::TearDown();
  }
};

TEST_P(IdleSkipScenes, SkipOnAndOffLookTheSameFromOutside) {
  const Scene& scene = GetParam();
  Outcome off = play(scene, false);
  Outcome on = play(scene, true);
  EXPECT_EQ(on.results, off.results);
  EXPECT_EQ(on.i2c_log, off.i2c_log);
  EXPECT_EQ(on.spi_log, off.spi_log);
  EXPECT_EQ(on.trace, off.trace);
  EXPECT_EQ(on.end_ns, off.end_ns) << "the skip must land where polling would have";
  EXPECT_EQ(off.skipped_rounds, 0u);
  if (scene.waits) {
    EXPECT_GT(on.skipped_rounds, 0u) << "nothing was skipped";
  }
  EXPECT_FALSE(off.results.empty());
}

// Untraced, the I2C controller runs its bytes lazily and catches up where the decoder
// acts, and the SPI controller's clock and data wires stay still; traced, every byte
// plays edge by edge. The program, the devices and the logs must not see the difference.
class UnwatchedControllerScenes : public IdleSkipScenes {};

TEST_P(UnwatchedControllerScenes, LookTheSameAsTracedOnes) {
  const Scene& scene = GetParam();
  Outcome traced = play(scene, true, true);
  Outcome quiet = play(scene, true, false);
  EXPECT_EQ(quiet.results, traced.results);
  EXPECT_EQ(quiet.i2c_log, traced.i2c_log);
  EXPECT_EQ(quiet.spi_log, traced.spi_log);
  EXPECT_EQ(quiet.end_ns, traced.end_ns);
  if (scene.wires == kI2cWires) {
    EXPECT_FALSE(traced.i2c_log.empty());
  } else {
    EXPECT_FALSE(traced.spi_log.empty());
    // The trace shows the clock moving: the wires were played, not left still.
    EXPECT_GT(std::count(traced.trace.begin(), traced.trace.end(), '#'), 32);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, IdleSkipScenes, ::testing::ValuesIn(kScenes),
                         [](const auto& scene) { return std::string(scene.param.name); });

// The scenes on the controllers' wires: every I2C scene, the SPI controller's and the one
// on both.
std::vector<Scene> controller_scenes() {
  std::vector<Scene> out;
  for (const Scene& scene : kScenes)
    if (scene.wires == kI2cWires || scene.wires == kSpiControllerWires ||
        scene.wires == kBothControllersWires)
      out.push_back(scene);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenes, UnwatchedControllerScenes,
                         ::testing::ValuesIn(controller_scenes()),
                         [](const auto& scene) { return std::string(scene.param.name); });

// --- Straight-line code ---------------------------------------------------------------

// Code that reads the same things a few times without going round a loop: clock reads
// one after another, delays of 0, the same library call back to back. None of it is a
// loop, so nothing may be left out: each sequence sees the same values and costs exactly
// the same virtual time with the skip on and off.
struct Sequence {
  const char* name;
  std::function<void(std::ostream&)> run;
};
void PrintTo(const Sequence& c, std::ostream* os) {
  *os << c.name;
}

// A counted train of 2 us periods on channel 0, 100,000 of them.
void start_fast_train() {
  EXPECT_TRUE(pwm_Init());
  EXPECT_TRUE(pwm_SetPulse(0, 2, 1));
  pwm_SetPulseCount(0, 100000);
  pwm_EnablePWM(0);
}

const Sequence kStraightLine[] = {
    {"three_clock_reads",
     [](std::ostream& out) {
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
     }},
    {"eight_clock_reads",
     [](std::ostream& out) {
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
       out << timer_nowtime() << ' ';
     }},
    {"delay_ms_0_after_a_clock_read",
     [](std::ostream& out) {
       out << timer_nowtime() << ' ';
       delay_ms(0);
       out << timer_nowtime() << ' ';
     }},
    {"delays_of_0_between_clock_reads",
     [](std::ostream& out) {
       out << timer_nowtime() << ' ';
       delay_us(0);
       out << timer_nowtime() << ' ';
       delay_ms(0);
       delay_us(0);
       delay_ms(0);
       out << timer_nowtime() << ' ';
       delay_us(0);
       out << timer_nowtime() << ' ';
     }},
    {"a_port_and_the_clock_read_by_turns_on_eight_lines",
     [](std::ostream& out) {
       out << int{io_inpb(0x78)} << ' ';
       out << timer_nowtime() << ' ';
       out << int{io_inpb(0x78)} << ' ';
       out << timer_nowtime() << ' ';
       out << int{io_inpb(0x78)} << ' ';
       out << timer_nowtime() << ' ';
       out << int{io_inpb(0x78)} << ' ';
       out << timer_nowtime() << ' ';
     }},
    {"the_pulse_count_read_twice_then_a_new_count",
     [](std::ostream& out) {
       start_fast_train();
       out << pwm_ReadPulseCount(0) << ' ';
       out << pwm_ReadPulseCount(0) << ' ';
       pwm_SetPulseCount(0, 1);
       out << pwm_ReadPulseCount(0) << ' ';
       out << simtime_Now() << ' ';
     }},
    {"the_pulse_count_read_three_times_then_the_flag",
     [](std::ostream& out) {
       start_fast_train();
       out << pwm_ReadPulseCount(0) << ' ';
       out << pwm_ReadPulseCount(0) << ' ';
       out << pwm_ReadPulseCount(0) << ' ';
       out << pwm_ReadMultiFLAG(1) << ' ';
     }},
};

class StraightLineSequences : public ::testing::TestWithParam<Sequence> {
 protected:
  void TearDown() override {
    if (pwm_InUse()) pwm_Close();
  }
};

TEST_P(StraightLineSequences, CostTheSameWithTheSkipOnAndOff) {
  std::string seen[2];
  uint64_t cost[2];
  for (bool skip : {false, true}) {
    simboard_Reset();
    tarnix_SetVTVer(100);
    simtime_SetIdleSkip(skip);
    std::ostringstream out;
    uint64_t t0 = simtime_Now();
    GetParam().run(out);
    cost[skip] = simtime_Now() - t0;
    seen[skip] = out.str();
    EXPECT_EQ(sim::board().clock.skipped_rounds(), 0u) << "skip " << skip;
    if (pwm_InUse()) pwm_Close();
  }
  EXPECT_EQ(seen[true], seen[false]);
  EXPECT_EQ(cost[true], cost[false]);
  EXPECT_LT(cost[false], 100 * sim::kUs);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StraightLineSequences, ::testing::ValuesIn(kStraightLine),
                         [](const auto& c) { return std::string(c.param.name); });

// The same call made three times in a row, each on its own line, takes the same virtual
// time each time, with the skip on as with it off.
using StraightLineCalls = BoardTest;

TEST_F(StraightLineCalls, TheSameCallBackToBackTakesTheSameTimeEachTime) {
  struct Call {
    const char* name;
    std::function<void()> make;
  };
  const Call calls[] = {
      {"timer_nowtime", [] { timer_nowtime(); }},
      {"delay_ms(0)", [] { delay_ms(0); }},
      {"delay_us(0)", [] { delay_us(0); }},
      {"delay_us(3)", [] { delay_us(3); }},
      {"pwm_ReadPulseCount", [] { pwm_ReadPulseCount(0); }},
  };
  for (const Call& c : calls) {
    std::vector<uint64_t> took[2];
    for (bool skip : {false, true}) {
      simboard_Reset();
      tarnix_SetVTVer(100);
      simtime_SetIdleSkip(skip);
      start_fast_train();
      uint64_t t = simtime_Now();
      auto mark = [&] {
        took[skip].push_back(simtime_Now() - t);
        t = simtime_Now();
      };
      c.make();
      mark();
      c.make();
      mark();
      c.make();
      mark();
      pwm_Close();
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(took[true], took[false]);
    EXPECT_EQ(took[true], std::vector<uint64_t>(3, took[true][0]));
  }
}

// --- The clock's rules, on a register of the test's own ---------------------------------

// A register that reads `value`, says it holds until `hold` (or says nothing) and
// counts its reads.
class Probe : public sim::Component, public sim::PortDevice {
 public:
  static constexpr uint16_t kPort = 0x300;
  enum class Says { Nothing, Holds, Counts, Changes };

  explicit Probe(sim::Board& b) : board_(b) { b.ports.map(kPort, 1, this); }
  ~Probe() override { board_.ports.unmap(this); }
  uint32_t port_read(uint16_t, unsigned) override {
    ++reads;
    if (says == Says::Holds) board_.clock.hold_until(hold);
    if (says == Says::Counts) board_.clock.count_until(hold);
    if (says == Says::Changes) {
      board_.clock.hold_until(hold);
      board_.clock.changes_by(hold);
    }
    if (says == Says::Counts) return static_cast<uint32_t>((hold - board_.clock.now()) / 1000);
    return board_.clock.now() < hold ? value : value + 1;
  }
  void port_write(uint16_t, unsigned, uint32_t) override {}

  Says says = Says::Holds;
  uint32_t value = 7;
  sim::Time hold = 0;
  unsigned long reads = 0;

 private:
  sim::Board& board_;
};

using IdleSkipClock = BoardTest;

// Polls the probe, as the library's timed waits do, until its value changes or 100 ms
// have passed; returns the time of the read that saw the change.
uint64_t poll_until_change() {
  uint32_t first = io_inpb(Probe::kPort);
  uint32_t t0 = timer_nowtime();
  while (timer_nowtime() - t0 < 100)
    if (io_inpb(Probe::kPort) != first) return simtime_Now();
  return 0;
}

TEST_F(IdleSkipClock, AHeldValueIsPolledAcrossInAFewReadsAndChangesOnTheSameInstant) {
  constexpr sim::Time kChange = 3 * sim::kMs + 123;
  uint64_t seen[2];
  unsigned long reads[2];
  for (bool skip : {false, true}) {
    simboard_Reset();
    simtime_SetIdleSkip(skip);
    auto& probe = board().attach<Probe>(board());
    probe.hold = kChange;
    seen[skip] = poll_until_change();
    reads[skip] = probe.reads;
  }
  EXPECT_EQ(seen[true], seen[false]);
  EXPECT_GE(seen[false], kChange);
  EXPECT_LT(seen[false], kChange + 300);
  EXPECT_GT(reads[false], 10000u);
  EXPECT_LE(reads[true], 20u);  // a few at every millisecond the clock ticks over
}

TEST_F(IdleSkipClock, NoSkipForALoopThatReadsNoClock) {
  struct Case {
    Probe::Says says;
    sim::Time hold;
  };
  // A value that says nothing may change at any moment; a loop that reads no clock
  // counts its polls, so it keeps every poll it makes, whatever the value says.
  for (Case c : {Case{Probe::Says::Nothing, 5 * sim::kMs}, Case{Probe::Says::Holds, 5 * sim::kMs},
                 Case{Probe::Says::Holds, sim::Clock::kForever}}) {
    simboard_Reset();
    auto& probe = board().attach<Probe>(board());
    probe.says = c.says;
    probe.hold = c.hold;
    uint64_t t0 = simtime_Now();
    for (int n = 0; n < 1000; ++n) io_inpb(Probe::kPort);
    EXPECT_EQ(simtime_Now() - t0, 1000u * 250u);
    EXPECT_EQ(board().clock.skipped_rounds(), 0u);
  }
}

TEST_F(IdleSkipClock, ALoopWithoutAClockIsSkippedToACertainChangeHoweverFarItIs) {
  // 250 ns a poll: 1 ms is 4,000 rounds, 20 ms 80,000; the loop would poll for 25 ms.
  for (sim::Time change : {1 * sim::kMs, 20 * sim::kMs + 130}) {
    uint64_t seen[2];
    unsigned long reads[2];
    for (bool skip : {false, true}) {
      simboard_Reset();
      simtime_SetIdleSkip(skip);
      auto& probe = board().attach<Probe>(board());
      probe.says = Probe::Says::Changes;
      probe.hold = change;
      uint32_t first = io_inpb(Probe::kPort);
      for (int n = 0; n < 100000 && io_inpb(Probe::kPort) == first; ++n) {
      }
      seen[skip] = simtime_Now();
      reads[skip] = probe.reads;
    }
    EXPECT_EQ(seen[true], seen[false]) << change;
    EXPECT_GE(seen[false], change);
    EXPECT_LT(seen[false], change + 500);
    EXPECT_GE(reads[false], change / 250);
    EXPECT_LE(reads[true], 10u);
  }
}

TEST_F(IdleSkipClock, AWriteOrATimeStampReadBetweenPollsEndsTheRun) {
  for (int breaker = 0; breaker < 2; ++breaker) {
    simboard_Reset();
    auto& probe = board().attach<Probe>(board());
    probe.hold = 5 * sim::kMs;
    for (int n = 0; n < 1000; ++n) {
      io_inpb(Probe::kPort);
      timer_nowtime();
      if (breaker == 0) io_outpb(0x301, 0);
      if (breaker == 1) board().clock.read_tsc(board().cpu_mhz());
    }
    EXPECT_EQ(board().clock.skipped_rounds(), 0u) << "breaker " << breaker;
  }
}

// Polls the probe with a microsecond wait in each round, as the software buses do, until
// its value changes or 100 ms have passed; returns the time of the read that saw it.
uint64_t poll_and_wait_until_change(uint32_t wait_us) {
  uint32_t first = io_inpb(Probe::kPort);
  uint32_t t0 = timer_nowtime();
  while (timer_nowtime() - t0 < 100) {
    if (io_inpb(Probe::kPort) != first) return simtime_Now();
    delay_us(wait_us);
  }
  return 0;
}

// A microsecond wait is a step of the round, not the end of the run: at a whole number of
// ticks per nanosecond it lasts the same in every round, and the loop around it is
// skipped to the change, which it sees at the same instant. At 933 MHz its length
// depends on where in a tick it starts, so the loop is polled in full.
TEST_F(IdleSkipClock, ALoopThatWaitsMicrosecondsIsSkippedWhereItsWaitsRepeat) {
  struct Case {
    unsigned cpu_field;  // 9: 1000 MHz, 7: 933 MHz
    uint32_t wait_us;
    bool skipped;
  };
  for (Case c : {Case{9, 5, true}, Case{9, 0, true}, Case{7, 5, false}}) {
    constexpr sim::Time kChange = 3 * sim::kMs + 123;
    uint64_t seen[2];
    unsigned long reads[2];
    for (bool skip : {false, true}) {
      simboard_Reset();
      simtime_SetIdleSkip(skip);
      board().set_clock_fields(3, c.cpu_field);
      auto& probe = board().attach<Probe>(board());
      probe.hold = kChange;
      seen[skip] = poll_and_wait_until_change(c.wait_us);
      reads[skip] = probe.reads;
    }
    SCOPED_TRACE(testing::Message() << "field " << c.cpu_field << ", " << c.wait_us << " us");
    EXPECT_EQ(seen[true], seen[false]);
    EXPECT_GE(seen[false], kChange);
    EXPECT_GT(reads[false], 400u);
    if (c.skipped) {
      EXPECT_LT(reads[true], 60u);
    } else {
      EXPECT_EQ(reads[true], reads[false]);
    }
  }
}

TEST_F(IdleSkipClock, ACounterIsHandedLaterValuesButNeverItsEnd) {
  auto& probe = board().attach<Probe>(board());
  probe.says = Probe::Says::Counts;
  probe.hold = 2 * sim::kMs;  // counts microseconds down to 0 at 2 ms
  std::vector<uint32_t> values;
  for (int n = 0; n < 20 && simtime_Now() < probe.hold; ++n)
    values.push_back(io_inpdw(Probe::kPort));
  ASSERT_GE(values.size(), 3u);
  EXPECT_GT(board().clock.skipped_rounds(), 0u);
  EXPECT_LT(probe.reads, 20u);
  // Every value read is the count at its own time, so the sequence only goes down and the
  // skip stops short of the end.
  for (size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i], values[i - 1]);
  EXPECT_LT(simtime_Now(), probe.hold + 1000);
}

TEST_F(IdleSkipClock, DelayMillisecondsEndsWhereItWouldWithoutTheSkip) {
  uint64_t end[2];
  for (bool skip : {false, true}) {
    simboard_Reset();
    simtime_SetIdleSkip(skip);
    delay_ms(25);
    end[skip] = simtime_Now();
  }
  EXPECT_EQ(end[true], end[false]);
  EXPECT_GE(end[false], 25 * sim::kMs);
}

}  // namespace
}  // namespace tarnix::test
