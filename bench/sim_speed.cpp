// How much faster than the real board the simulated board runs: for each workload, the
// virtual time its operations take on the board, the wall time the host spends on them,
// and their ratio. One run prints the whole table; nothing here is a timed test.
//
//   build/default/bench/bench_sim_speed            every workload
//   build/default/bench/bench_sim_speed spi i2c    the workloads whose name has a word
//   build/default/bench/bench_sim_speed --no-skip  the same with the idle skip off
//   build/default/bench/bench_sim_speed --scale 50 fifty times the operations (profiling)
//   build/default/bench/bench_sim_speed --repeat 1 one timing of each workload
//
// Each workload starts on a fresh board, runs one operation to warm up (the first one
// may open buses and grow the logs), then times `count` operations. It does so
// kDefaultRepeats times, each on a fresh board, and shows the fastest: the virtual time
// is the same every time, and what the host's other load adds to the wall time is not
// the simulator's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ad79x8.h"
#include "com.h"
#include "common.h"
#include "i2c.h"
#include "pwmdx.h"
#include "rcservo.h"
#include "simboard.h"
#include "simcom.h"
#include "simi2c.h"
#include "simservo.h"
#include "simspi.h"
#include "spi.h"

namespace {

constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kEeprom = 0x50;
constexpr uint32_t kFastBps = 400000;
constexpr int kConverterSwMode = 4;  // clock idles high, data sampled before the fall
constexpr int kSwDelayNone = 0;
constexpr uint8_t kRangeCm = 0x51;
constexpr uint8_t kRangeRegister = 2;
constexpr uint32_t kRangingWaitMs = 70;
constexpr uint32_t kEepromCycleWaitMs = 6;  // the part's 5 ms, plus a millisecond tick
constexpr unsigned kEepromPage = 8;
constexpr uint32_t kTimeoutMs = 500;

// How a workload's ratio is judged: mostly waiting, or mostly accesses.
enum class Kind { Waiting, Dense };

struct Workload {
  const char* name;
  Kind kind;
  int count;
  std::function<void()> setup;
  std::function<void()> op;
};

void fail(const char* what) {
  std::fprintf(stderr, "bench_sim_speed: %s: %s\n", what, tarnix_GetErrMsg());
  std::exit(1);
}

void open_single() {
  if (!ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY)) fail("ad79x8_Initialize");
}

void open_spi_controller() {
  simspi_AttachADC(7928);
  if (!spi_Init(SPI_CLK_150MHZ)) fail("spi_Init");
}

void open_spi_software() {
  simspi_AttachADC(7928);
  if (!spi_InitSW(kConverterSwMode, kSwDelayNone)) fail("spi_InitSW");
}

void open_batch() {
  if (!ad79x8_InitializeMCH(0xF0, ADC_RANGE_2REFIN, ADC_CODING_BINARY))
    fail("ad79x8_InitializeMCH");
}

void ranger_scene() {
  simi2c_AttachSRF08(0, kRanger);
  simi2c_SetRangerDistance(0, kRanger, 1230);
}

void sensor_read() {
  uint8_t buf[2];
  if (!i2c_SensorRead(kRanger, kRangeRegister, buf, 2)) fail("i2c_SensorRead");
}

void ranging() {
  const uint8_t command[] = {0, kRangeCm};
  if (!i2c_Send(kRanger, command, 2)) fail("i2c_Send");
  delay_ms(kRangingWaitMs);
  sensor_read();
}

int g_page = 0;
void eeprom_page_write() {
  uint8_t page[1 + kEepromPage];
  page[0] = static_cast<uint8_t>((g_page++ % 32) * kEepromPage);
  for (unsigned i = 1; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(g_page + i);
  if (!i2c_Send(kEeprom, page, sizeof page)) fail("EEPROM page write");
  delay_ms(kEepromCycleWaitMs);
}

constexpr uint32_t kServos24 = 0x00FFFFFF;  // the 24 channels of board version 100
constexpr uint32_t kMotionMs = 2000;
constexpr int kFramesPerSecond = 40;
constexpr int kCaptureServo = 3;

void open_servos(uint32_t mask, int model) {
  for (int ch = 0; ch < 32; ++ch)
    if (mask & (1u << ch)) simservo_Attach(ch, model);
  if (!rcservo_SetServos(mask, 0) || !rcservo_Init(mask)) fail("rcservo_Init");
}

// Every servo swings from one end to the other and back, one motion per operation.
bool g_swing = false;
void servo_motion() {
  uint32_t frame[32] = {};
  g_swing = !g_swing;
  for (int ch = 0; ch < 24; ++ch) frame[ch] = (g_swing != (ch % 2 == 0)) ? 1000 : 2000;
  rcservo_SetAction(frame, kMotionMs);
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
}

std::vector<Workload> workloads() {
  return {
      {"ad7928_ReadChannel, SPI controller at 150 MHz", Kind::Dense, 1000,
       [] {
         open_spi_controller();
         open_single();
       },
       [] { ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY); }},
      {"ad7928_Read batch of 4, SPI controller", Kind::Dense, 1000,
       [] {
         open_spi_controller();
         open_batch();
       },
       [] { ad7928_Read(); }},
      {"ad7928_ReadChannel, software SPI mode 4", Kind::Dense, 1000,
       [] {
         open_spi_software();
         open_single();
       },
       [] { ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY); }},
      {"ad7928_Read batch of 4, software SPI mode 4", Kind::Dense, 1000,
       [] {
         open_spi_software();
         open_batch();
       },
       [] { ad7928_Read(); }},
      {"i2c_SensorRead of 2 SRF08 registers, I2C controller 400 kHz", Kind::Waiting, 1000,
       [] {
         ranger_scene();
         if (!i2c_Init(I2C_SPEED_FAST, kFastBps)) fail("i2c_Init");
       },
       sensor_read},
      {"i2c_SensorRead of 2 SRF08 registers, software I2C", Kind::Dense, 1000,
       [] {
         ranger_scene();
         if (!i2c_InitSW(1, kSwDelayNone)) fail("i2c_InitSW");
       },
       sensor_read},
      {"range-finder loop: command, 70 ms wait, read", Kind::Waiting, 1000,
       [] {
         ranger_scene();
         if (!i2c_Init(I2C_SPEED_FAST, kFastBps)) fail("i2c_Init");
       },
       ranging},
      {"EEPROM page write and its write cycle", Kind::Waiting, 1000,
       [] {
         simi2c_AttachEEPROM(0, kEeprom);
         if (!i2c_Init(I2C_SPEED_FAST, kFastBps)) fail("i2c_Init");
       },
       eeprom_page_write},
      {"delay_ms(100)", Kind::Waiting, 100, [] {}, [] { delay_ms(100); }},
      {"I2C stuck-bus time-out of 500 ms", Kind::Waiting, 20,
       [] {
         ranger_scene();
         if (!i2c_Init(I2C_SPEED_FAST, kFastBps)) fail("i2c_Init");
         simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE);
       },
       [] {
         const uint8_t command[] = {0, kRangeCm};
         if (i2c_Send(kRanger, command, 2)) fail("the stuck bus was not noticed");
       }},
      {"24-servo motion of 2 s in play mode at 40 frames/s", Kind::Waiting, 5,
       [] {
         open_servos(kServos24, SIMSERVO_PLAIN);
         rcservo_EnterPlayMode();
         rcservo_SetFPS(kFramesPerSecond);
       },
       servo_motion},
      {"single capture of a feedback servo", Kind::Waiting, 1000,
       [] {
         open_servos(1u << kCaptureServo, SIMSERVO_FEEDBACK_A);
         simservo_SetPosition(kCaptureServo, 1500);
       },
       [] {
         if (rcservo_ReadPosition(kCaptureServo, 0) == RCSERVO_READ_FAILED) fail("capture");
       }},
      {"SPI time-out of 500 ms", Kind::Waiting, 20,
       [] {
         open_spi_controller();
         open_single();
         simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS);
       },
       [] {
         uint32_t t0 = timer_nowtime();
         ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
         if (timer_nowtime() - t0 < kTimeoutMs) fail("the stuck controller was not noticed");
       }},
  };
}

// --- Waits on the PWM controller, the UART and the servo bus ---------------------------------
// Each row checks what reached the far end: the pulses a servo model received, the
// positions the servos took, the bytes that came back.

constexpr int kTrainChannel = 0;
constexpr uint32_t kTrainBit = 1u << kTrainChannel;
constexpr uint32_t kShortPeriodUs = 1000;
constexpr uint32_t kShortDutyUs = 500;
constexpr uint32_t kShortTrain = 100;
constexpr uint32_t kServoPeriodUs = 20000;
constexpr uint32_t kServoDutyUs = 1500;
constexpr uint32_t kServoTrain = 50;

void open_pwm_servo() {
  if (!simservo_Attach(kTrainChannel, SIMSERVO_PLAIN)) fail("simservo_Attach");
  if (!rcservo_SetServos(kTrainBit, RCSERVO_TYPE_PLAIN) || !rcservo_Init(kTrainBit))
    fail("rcservo_Init");
  rcservo_EnterPWMMode();
}

// A train starts with the servo's log empty and its flag clear; `wait` polls its end.
void pwm_train(uint32_t period, uint32_t duty, uint32_t count, void (*wait)()) {
  simservo_LogClear(kTrainChannel);
  pwmdx_ClearMultiFLAG(kTrainBit);
  if (!rcservo_SendPWMPulses(kTrainChannel, period, duty, count)) fail("rcservo_SendPWMPulses");
  wait();
  if (simservo_LogCount(kTrainChannel) != count) fail("the servo did not receive every pulse");
  if (simservo_GetPosition(kTrainChannel) != duty) fail("the servo did not follow the pulses");
}

void wait_flag() {
  while (pwmdx_ReadMultiFLAG(kTrainBit) == 0) {
  }
}
void wait_count() {
  while (pwmdx_ReadPulseCount(kTrainChannel) != 0) {
  }
}
void wait_check_pwm() {
  while (rcservo_CheckPWM(kTrainChannel) != 0) {
  }
}
// The same waits as a careful program makes them, giving up after a time: the loop reads
// the clock too.
constexpr uint32_t kTrainTimeoutMs = 2000;
void wait_flag_or_timeout() {
  uint32_t t0 = timer_nowtime();
  while (pwmdx_ReadMultiFLAG(kTrainBit) == 0)
    if (timer_nowtime() - t0 > kTrainTimeoutMs) fail("the train did not end");
}
void wait_check_pwm_or_timeout() {
  uint32_t t0 = timer_nowtime();
  while (rcservo_CheckPWM(kTrainChannel) != 0)
    if (timer_nowtime() - t0 > kTrainTimeoutMs) fail("the train did not end");
}

// Play mode on plain servos: from their home widths, every servo swings from one end to
// the other and back, one 2 s motion per operation at the default frame rate. A frame
// later each servo must stand at its target.
constexpr uint32_t kHomeUs = 1500;
constexpr uint32_t kFrameMs = 25;
bool g_play_swing = false;
void open_play_mode() {
  for (int ch = 0; ch < 24; ++ch)
    if (!simservo_Attach(ch, SIMSERVO_PLAIN)) fail("simservo_Attach");
  if (!rcservo_SetServos(kServos24, RCSERVO_TYPE_PLAIN) || !rcservo_Init(kServos24))
    fail("rcservo_Init");
  uint32_t home[32] = {};
  for (uint32_t& w : home) w = kHomeUs;
  rcservo_EnterPlayMode_HOME(home);
}
void play_motion() {
  uint32_t frame[32] = {};
  g_play_swing = !g_play_swing;
  for (int ch = 0; ch < 24; ++ch) frame[ch] = (g_play_swing != (ch % 2 == 0)) ? 1000 : 2000;
  for (int ch = 0; ch < 24; ++ch) simservo_LogClear(ch);
  rcservo_SetAction(frame, kMotionMs);
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
  delay_ms(kFrameMs);
  for (int ch = 0; ch < 24; ++ch) {
    if (simservo_LogCount(ch) == 0) fail("a play-mode servo received no pulse");
    if (simservo_GetPosition(ch) != frame[ch]) fail("a play-mode servo missed its target");
  }
}

// The servo-bus sample's exchange: a read of the present position through the
// self-feedback bus, its echo checked, the status packet waited for and taken.
constexpr int kBusPort = 3;  // COM4
constexpr uint8_t kBusServo = 1;
constexpr uint16_t kBusPosition = 700;
constexpr uint32_t kAnswerWaitMs = 20;
void open_servo_bus() {
  if (!simcom_SetBus(kBusPort, SIMCOM_BUS_ECHO) || !simcom_AttachServo(kBusPort, kBusServo) ||
      !simcom_ServoPlace(kBusPort, kBusServo, kBusPosition))
    fail("servo-bus scene");
  if (!com_Init(kBusPort, COM_HDUPLEX)) fail("com_Init");
}
void servo_bus_read() {
  const unsigned char cmd[] = {
      0xFF, 0xFF, kBusServo, 4,
      0x02, 0x24, 2,         static_cast<unsigned char>(~(kBusServo + 4 + 0x02 + 0x24 + 2))};
  unsigned char reply[8] = {};
  if (!com_ServoTRX(kBusPort, cmd, sizeof cmd, nullptr, 0)) fail("com_ServoTRX");
  uint32_t start = timer_nowtime();
  while (com_QueryRFIFO(kBusPort) < static_cast<int>(sizeof reply))
    if (timer_nowtime() - start > kAnswerWaitMs) fail("no status packet");
  if (!com_Receive(kBusPort, reply, sizeof reply)) fail("com_Receive");
  if (reply[2] != kBusServo || reply[4] != 0 || (reply[5] | reply[6] << 8) != kBusPosition)
    fail("a wrong position");
}

// 1 KiB out through COM1 and the same 1 KiB back on a self-feedback line, at 115200.
constexpr int kEchoPort = 0;  // COM1
constexpr int kEchoBytes = 1024;
unsigned char g_echo_out[kEchoBytes];
void open_echo_line() {
  simcom_SetEcho(kEchoPort, true);
  if (!com_Init(kEchoPort, COM_FDUPLEX)) fail("com_Init");
  for (int i = 0; i < kEchoBytes; ++i) g_echo_out[i] = static_cast<unsigned char>(i * 7 + 3);
}
void echo_kib() {
  unsigned char in[kEchoBytes] = {};
  if (!com_Send(kEchoPort, g_echo_out, kEchoBytes)) fail("com_Send");
  if (!com_Receive(kEchoPort, in, kEchoBytes)) fail("com_Receive");
  if (std::memcmp(in, g_echo_out, kEchoBytes) != 0) fail("the echo differs from what was sent");
}

// Waits built on delay_us: the delay itself and the bit-banged buses with a step delay.
constexpr uint32_t kDelayUs = 1000;
constexpr int kSwDelayUs = 5;
constexpr uint8_t kRangerRevision = 11;
constexpr uint8_t kRangerLight = 0x32;
constexpr double kConverterVolts = 1.25;  // a quarter of the 2 x REFIN range
constexpr int kConverterCode = 1024;
void microsecond_delay() {
  uint64_t t0 = simtime_Now();
  delay_us(kDelayUs);
  if (simtime_Now() - t0 < kDelayUs * 1000ull) fail("delay_us ended early");
}
void open_slow_sw_i2c() {
  ranger_scene();
  if (!i2c_InitSW(1, kSwDelayUs)) fail("i2c_InitSW");
}
void slow_sw_i2c_read() {
  uint8_t buf[2] = {};
  if (!i2c_SensorRead(kRanger, 0, buf, 2)) fail("i2c_SensorRead");
  if (buf[0] != kRangerRevision || buf[1] != kRangerLight) fail("a wrong ranger reading");
}
void open_slow_sw_spi() {
  simspi_AttachADC(7928);
  simspi_SetInput(3, kConverterVolts);
  if (!spi_InitSW(kConverterSwMode, kSwDelayUs)) fail("spi_InitSW");
}
void slow_sw_spi_read() {
  int v = ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
  if (v < kConverterCode - 2 || v > kConverterCode + 2) fail("a wrong conversion");
}

std::vector<Workload> waiting_workloads() {
  return {
      {"PWM train of 100 x 1 ms, waiting on the flag", Kind::Waiting, 20, open_pwm_servo,
       [] { pwm_train(kShortPeriodUs, kShortDutyUs, kShortTrain, wait_flag); }},
      {"PWM train of 100 x 1 ms, waiting on the pulse count", Kind::Waiting, 20, open_pwm_servo,
       [] { pwm_train(kShortPeriodUs, kShortDutyUs, kShortTrain, wait_count); }},
      {"PWM train of 100 x 1 ms, flag wait with a time-out", Kind::Waiting, 20, open_pwm_servo,
       [] { pwm_train(kShortPeriodUs, kShortDutyUs, kShortTrain, wait_flag_or_timeout); }},
      {"play mode: 2 s motion of 24 plain servos at the default rate", Kind::Waiting, 5,
       open_play_mode, play_motion},
      {"servo PWM mode: SendPWMPulses 50 x 20 ms, CheckPWM wait", Kind::Waiting, 4, open_pwm_servo,
       [] { pwm_train(kServoPeriodUs, kServoDutyUs, kServoTrain, wait_check_pwm); }},
      {"servo PWM mode: 50 x 20 ms, CheckPWM wait with a time-out", Kind::Waiting, 4,
       open_pwm_servo,
       [] { pwm_train(kServoPeriodUs, kServoDutyUs, kServoTrain, wait_check_pwm_or_timeout); }},
      {"servo-bus position read (com_ServoTRX, as the sample)", Kind::Waiting, 500, open_servo_bus,
       servo_bus_read},
      {"COM1 1 KiB write + 1 KiB echo read at 115200", Kind::Waiting, 10, open_echo_line, echo_kib},
      {"delay_us(1000)", Kind::Waiting, 1000, [] {}, microsecond_delay},
      {"i2c_SensorRead of 2 registers, software I2C, 5 us step delay", Kind::Waiting, 200,
       open_slow_sw_i2c, slow_sw_i2c_read},
      {"ad7928_ReadChannel, software SPI mode 4, 5 us step delay", Kind::Waiting, 200,
       open_slow_sw_spi, slow_sw_spi_read},
  };
}

// Library state outlives a board reset: every workload leaves the modules closed.
void close_all() {
  simspi_SetFault(SIMSPI_FAULT_NONE);
  simi2c_SetFault(0, SIMI2C_FAULT_NONE);
  if (ad79x8_InUse()) ad79x8_Close();
  if (rcservo_InUse()) rcservo_Close();
  for (int port = 0; port < 4; ++port)
    if (com_InUse(port)) com_Close(port);
  spi_Close();
  spi_CloseSW();
  i2c_Close();
  i2c_CloseSW();
}

double target(Kind k) {
  return k == Kind::Waiting ? 100.0 : 20.0;
}

bool g_skip = true;
int g_scale = 1;
constexpr int kDefaultRepeats = 5;
int g_repeats = kDefaultRepeats;

bool selected(const char* name, int argc, char** argv) {
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-skip") == 0) continue;
    if (std::strcmp(argv[i], "--scale") == 0 || std::strcmp(argv[i], "--repeat") == 0) {
      ++i;
      continue;
    }
    any = true;
    if (std::strstr(name, argv[i]) != nullptr) return true;
  }
  return !any;
}

struct Timing {
  double virtual_ms;
  double wall_ms;
  double ratio() const { return virtual_ms / wall_ms; }
};

// One timing of `count` operations on a fresh board, after one to warm up.
Timing time_workload(const Workload& w, int count) {
  simboard_Reset();
  simtime_SetIdleSkip(g_skip);
  w.setup();
  w.op();
  uint64_t v0 = simtime_Now();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) w.op();
  auto t1 = std::chrono::steady_clock::now();
  Timing t{static_cast<double>(simtime_Now() - v0) / 1e6,
           std::chrono::duration<double, std::milli>(t1 - t0).count()};
  close_all();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  err_SetLogFile(nullptr);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-skip") == 0) g_skip = false;
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
      g_scale = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
      g_repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  std::printf("%-62s %7s %12s %12s %10s %7s\n", "workload", "ops", "virtual ms", "wall ms", "ratio",
              "target");
  int below = 0;
  std::vector<Workload> all = workloads();
  for (auto& w : waiting_workloads()) all.push_back(std::move(w));
  for (const auto& w : all) {
    if (!selected(w.name, argc, argv)) continue;
    int count = w.count * g_scale;
    Timing best{};
    for (int r = 0; r < g_repeats; ++r) {
      Timing t = time_workload(w, count);
      if (r == 0 || t.ratio() > best.ratio()) best = t;
    }
    double virtual_ms = best.virtual_ms;
    double wall_ms = best.wall_ms;
    double ratio = best.ratio();
    bool ok = ratio >= target(w.kind);
    if (!ok) ++below;
    std::printf("%-62s %7d %12.3f %12.3f %9.1fx %6.0fx%s\n", w.name, count, virtual_ms, wall_ms,
                ratio, target(w.kind), ok ? "" : "  below target");
  }
  std::printf("idle skip %s, fastest of %d timings of each workload\n", g_skip ? "on" : "off",
              g_repeats);
  return below == 0 ? 0 : 2;
}
