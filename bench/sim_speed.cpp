// SPDX-License-Identifier: MIT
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
// Under callgrind started with --collect-atstart=no, only the timed operations are
// counted (the set-up, the warm-up and the checks are not): the count over the row's
// operations is what one costs.
//
// Each workload starts on a fresh board, runs one operation to warm up (the first one
// may open buses and grow the logs), then times `count` operations. It does so
// kDefaultRepeats times, each on a fresh board, and shows the fastest: the virtual time
// is the same every time, and what the host's other load adds to the wall time is not
// the simulator's. Every workload checks that its work was done (readings right, bytes
// and pulses received, positions reached) and the program stops with 1 and says what
// is missing otherwise: a row that did nothing would show a ratio of nothing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TIMED_REGION_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define TIMED_REGION_TOGGLE()
#endif

#include "ad79x8.h"
#include "com.h"
#include "common.h"
#include "i2c.h"
#include "pwm.h"
#include "rcservo.h"
#include "simboard.h"
#include "simcom.h"
#include "simi2c.h"
#include "simservo.h"
#include "simspi.h"
#include "simtrace.h"
#include "spi.h"

namespace {

// How a workload's ratio is judged: mostly waiting, or mostly accesses.
enum class Kind { Waiting, Dense };

// A workload: `setup` builds its scene on a fresh board, `op` is one operation (it fails
// loudly when its own result is wrong), and `done`, called after the timed operations
// with the number of operations made since setup (the warm-up included), checks that the
// work was done on the board: pulses received, bytes received, positions reached. A row
// whose work was not done is no measurement.
struct Workload {
  const char* name;
  Kind kind;
  int count;
  std::function<void()> setup;
  std::function<void()> op;
  std::function<void(int ops)> done = [](int) {};
  double target = 0;  // 0: the kind's target
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_sim_speed: %s: %s\n", what, tarnix_GetErrMsg());
  std::exit(1);
}

[[noreturn]] void fail_work(const char* row, const char* what, unsigned long want,
                            unsigned long got) {
  std::fprintf(stderr, "bench_sim_speed: %s: %s: expected %lu, got %lu\n", row, what, want, got);
  std::exit(1);
}

void expect(const char* row, const char* what, unsigned long want, unsigned long got) {
  if (want != got) fail_work(row, what, want, got);
}

// --- The buses: the converter over SPI, the I2C devices ------------------------------

constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kEeprom = 0x50;
constexpr uint32_t kFastBps = 400000;
constexpr int kConverterSwMode = 4;  // clock idles high, data sampled before the fall
constexpr int kSwDelayNone = 0;
constexpr int kSwDelayUs = 5;
constexpr uint8_t kRangeCm = 0x51;
constexpr uint8_t kRangeRegister = 2;
constexpr uint32_t kRangerMm = 1230;
constexpr uint32_t kRangerCm = kRangerMm / 10;
constexpr uint32_t kRangingWaitMs = 70;
constexpr uint32_t kEepromCycleWaitMs = 6;  // the part's 5 ms, plus a millisecond tick
constexpr unsigned kEepromPage = 8;
constexpr unsigned kEepromPages = 32;
constexpr uint32_t kTimeoutMs = 500;

// The converter's inputs: channel 3 for the single reads, 0 to 3 for the batch, each at a
// voltage whose code the reads must return (range 0 to 2 x REFIN, straight binary).
constexpr int kSingleChannel = 3;
constexpr double kFullScaleVolts = 5.0;
constexpr int kCodes = 4096;
constexpr std::array<double, 8> kVolts{0.5, 1.5, 2.5, 1.0, 4.0, 3.0, 2.0, 0.25};
int expected_code(int channel) {
  return static_cast<int>(kVolts[static_cast<std::size_t>(channel)] / kFullScaleVolts * kCodes);
}

void converter_scene() {
  simspi_AttachADC(7928);
  for (int ch = 0; ch < 8; ++ch) simspi_SetInput(ch, kVolts[static_cast<std::size_t>(ch)]);
}

void open_single() {
  if (!ad79x8_Initialize(kSingleChannel, ADC_RANGE_2REFIN, ADC_CODING_BINARY))
    fail("ad79x8_Initialize");
}

void open_spi_controller() {
  converter_scene();
  if (!spi_Init(SPI_CLK_150MHZ)) fail("spi_Init");
}

void open_spi_software(int delay_us) {
  converter_scene();
  if (!spi_InitSW(kConverterSwMode, static_cast<uint32_t>(delay_us))) fail("spi_InitSW");
}

// The sequencer mask goes to the converter as it is: its high nibble is VIN0 to VIN3.
constexpr uint8_t kBatch = 0xF0;
constexpr int kBatchFirst = 0;
constexpr int kBatchLast = 3;
void open_batch() {
  if (!ad79x8_InitializeMCH(kBatch, ADC_RANGE_2REFIN, ADC_CODING_BINARY))
    fail("ad79x8_InitializeMCH");
}

bool code_of(int channel, int got) {
  int want = expected_code(channel);
  return got != ADC_READ_FAILED && got >= want - 1 && got <= want + 1;
}
// A result within one code of the input's (the converter rounds, the code here truncates).
void check_code(int channel, int got) {
  int want = expected_code(channel);
  if (!code_of(channel, got))
    fail_work("converter", "code of the channel's input", static_cast<unsigned long>(want),
              static_cast<unsigned long>(got));
}

void read_single() {
  check_code(kSingleChannel,
             ad7928_ReadChannel(kSingleChannel, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
}

// A batch read returns the channels of the batch in turn; the first read of a board finds
// where in the sequence the converter stands.
int g_batch_next = -1;
void read_batch() {
  int got = ad7928_Read();
  for (int ch = kBatchFirst; g_batch_next < 0 && ch <= kBatchLast; ++ch)
    if (code_of(ch, got)) g_batch_next = ch;
  if (g_batch_next < 0)
    fail_work("batch read", "a code of the batch's inputs", 0, static_cast<unsigned long>(got));
  check_code(g_batch_next, got);
  g_batch_next = g_batch_next == kBatchLast ? kBatchFirst : g_batch_next + 1;
}

// The frames the converter took: the single read is one frame, a batch read one.
void frames_done(const char* row, int ops) {
  if (simspi_LogCount() < static_cast<std::size_t>(ops))
    fail_work(row, "converter frames", static_cast<unsigned long>(ops), simspi_LogCount());
}

void ranger_scene() {
  simi2c_AttachSRF08(0, kRanger);
  simi2c_SetRangerDistance(0, kRanger, kRangerMm);
}

void sensor_read() {
  uint8_t buf[2];
  if (!i2c_SensorRead(kRanger, kRangeRegister, buf, 2)) fail("i2c_SensorRead");
  expect("i2c_SensorRead", "range in cm", kRangerCm,
         static_cast<unsigned long>(buf[0] << 8 | buf[1]));
}

void ranging() {
  const uint8_t command[] = {0, kRangeCm};
  if (!i2c_Send(kRanger, command, 2)) fail("i2c_Send");
  delay_ms(kRangingWaitMs);
  sensor_read();
}

// A ranger that has measured once, so that every read has a range to return.
void ranger_measured(bool hardware, int delay_us) {
  ranger_scene();
  if (hardware ? !i2c_Init(I2C_SPEED_FAST, kFastBps)
               : !i2c_InitSW(1, static_cast<uint32_t>(delay_us)))
    fail("opening I2C");
  ranging();
}

// Each I2C register read is a write of the register number and a read of two bytes.
void i2c_reads_done(const char* row, int ops) {
  unsigned long reads = 0;
  // The log is read through the simulator's C API: a read transaction is logged as an
  // address byte with the read bit.
  for (std::size_t i = 0; i < simi2c_LogCount(0); ++i) {
    SIM_I2cEvent e;
    if (simi2c_LogGet(0, i, &e) && e.kind == SIMI2C_ADDRESS && e.value == (kRanger << 1 | 1) &&
        e.ack)
      ++reads;
  }
  if (reads < static_cast<unsigned long>(ops))
    fail_work(row, "acknowledged reads", static_cast<unsigned long>(ops), reads);
}

constexpr const char* kTracePath = "/dev/null";
void trace_i2c() {
  if (!simtrace_Add("gpio3.4", "scl") || !simtrace_Add("gpio3.5", "sda") ||
      !simtrace_Start(kTracePath))
    fail("tracing the I2C bus");
}

int g_page = 0;
void eeprom_page_write() {
  uint8_t page[1 + kEepromPage];
  page[0] = static_cast<uint8_t>((g_page % kEepromPages) * kEepromPage);
  for (unsigned i = 1; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(g_page + i);
  ++g_page;
  if (!i2c_Send(kEeprom, page, sizeof page)) fail("EEPROM page write");
  delay_ms(kEepromCycleWaitMs);
}

// The last page written holds what was sent.
void eeprom_done(int) {
  int last = g_page - 1;
  auto offset = static_cast<uint8_t>((last % kEepromPages) * kEepromPage);
  for (unsigned i = 0; i < kEepromPage; ++i) {
    uint8_t v = 0;
    if (!simi2c_EepromPeek(0, kEeprom, static_cast<uint8_t>(offset + i), &v))
      fail("simi2c_EepromPeek");
    expect("EEPROM page write", "byte of the last page", static_cast<uint8_t>(last + 1 + i), v);
  }
}

std::vector<Workload> bus_workloads() {
  return {
      {"ad7928_ReadChannel, SPI controller at 150 MHz", Kind::Dense, 1000,
       [] {
         open_spi_controller();
         open_single();
       },
       read_single, [](int ops) { frames_done("SPI controller read", ops); }},
      {"ad7928_Read batch of 4, SPI controller", Kind::Dense, 1000,
       [] {
         open_spi_controller();
         open_batch();
       },
       read_batch, [](int ops) { frames_done("SPI controller batch", ops); }},
      {"ad7928_ReadChannel, software SPI mode 4", Kind::Dense, 1000,
       [] {
         open_spi_software(kSwDelayNone);
         open_single();
       },
       read_single, [](int ops) { frames_done("software SPI read", ops); }},
      {"ad7928_Read batch of 4, software SPI mode 4", Kind::Dense, 1000,
       [] {
         open_spi_software(kSwDelayNone);
         open_batch();
       },
       read_batch, [](int ops) { frames_done("software SPI batch", ops); }},
      {"ad7928_ReadChannel, software SPI mode 4, 5 us step delay", Kind::Waiting, 200,
       [] {
         open_spi_software(kSwDelayUs);
         open_single();
       },
       read_single, [](int ops) { frames_done("software SPI read, 5 us", ops); }},
      {"i2c_SensorRead of 2 SRF08 registers, I2C controller 400 kHz", Kind::Waiting, 1000,
       [] { ranger_measured(true, 0); }, sensor_read,
       [](int ops) { i2c_reads_done("I2C controller read", ops); }},
      {"i2c_SensorRead, I2C controller 400 kHz, bus traced", Kind::Dense, 1000,
       [] {
         trace_i2c();
         ranger_measured(true, 0);
       },
       sensor_read, [](int ops) { i2c_reads_done("I2C controller read, traced", ops); }},
      {"i2c_SensorRead of 2 SRF08 registers, software I2C", Kind::Dense, 1000,
       [] { ranger_measured(false, kSwDelayNone); }, sensor_read,
       [](int ops) { i2c_reads_done("software I2C read", ops); }},
      {"i2c_SensorRead, software I2C, 5 us step delay", Kind::Waiting, 200,
       [] { ranger_measured(false, kSwDelayUs); }, sensor_read,
       [](int ops) { i2c_reads_done("software I2C read, 5 us", ops); }},
      {"range-finder loop: command, 70 ms wait, read", Kind::Waiting, 1000,
       [] { ranger_measured(true, 0); }, ranging,
       [](int ops) { i2c_reads_done("range-finder loop", ops); }},
      {"EEPROM page write and its write cycle", Kind::Waiting, 1000,
       [] {
         simi2c_AttachEEPROM(0, kEeprom);
         if (!i2c_Init(I2C_SPEED_FAST, kFastBps)) fail("i2c_Init");
       },
       eeprom_page_write, eeprom_done},
      {"I2C stuck-bus time-out of 500 ms", Kind::Waiting, 20,
       [] {
         ranger_scene();
         if (!i2c_Init(I2C_SPEED_FAST, kFastBps)) fail("i2c_Init");
         simi2c_SetFault(0, SIMI2C_FAULT_NO_TXDONE);
       },
       [] {
         const uint8_t command[] = {0, kRangeCm};
         uint32_t t0 = timer_nowtime();
         if (i2c_Send(kRanger, command, 2)) fail("the stuck bus was not noticed");
         if (timer_nowtime() - t0 < kTimeoutMs) fail("the stuck bus gave up early");
       }},
      {"SPI time-out of 500 ms", Kind::Waiting, 20,
       [] {
         open_spi_controller();
         open_single();
         simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS);
       },
       [] {
         uint32_t t0 = timer_nowtime();
         ad7928_ReadChannel(kSingleChannel, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
         if (timer_nowtime() - t0 < kTimeoutMs) fail("the stuck controller was not noticed");
       }},
  };
}

// --- Delays ------------------------------------------------------------------------------

// A delay that took its time, in virtual time: simtime_Now() moved at least that far.
void timed_delay(const char* row, uint64_t ns, const std::function<void()>& delay) {
  uint64_t t0 = simtime_Now();
  delay();
  uint64_t took = simtime_Now() - t0;
  if (took < ns)
    fail_work(row, "virtual ns", static_cast<unsigned long>(ns), static_cast<unsigned long>(took));
}

std::vector<Workload> delay_workloads() {
  return {
      {"delay_ms(100)", Kind::Waiting, 100, [] {},
       [] { timed_delay("delay_ms(100)", 100'000'000, [] { delay_ms(100); }); }},
      {"delay_us(1000)", Kind::Waiting, 1000, [] {},
       [] { timed_delay("delay_us(1000)", 1'000'000, [] { delay_us(1000); }); }},
  };
}

// --- PWM, servos and serial ports ------------------------------------------------------

constexpr uint32_t kServos24 = 0x00FFFFFF;  // the 24 channels of board version 100
constexpr int kPlainServo = 1;              // the library's servo type without feedback
constexpr uint32_t kMotionMs = 2000;
constexpr int kCaptureServo = 3;
constexpr uint32_t kCapturePosition = 1500;
constexpr uint32_t kCaptureTolerance = 50;
constexpr int kPwmChannel = 5;
constexpr uint32_t kTrainPulses = 100;
constexpr uint32_t kTrainPeriodUs = 1000;
constexpr uint32_t kTrainDutyUs = 500;
constexpr uint32_t kServoPulses = 50;
constexpr uint32_t kServoPeriodUs = 20000;
constexpr uint32_t kServoDutyUs = 1500;
constexpr uint32_t kTrainTimeoutMs = 2000;  // longer than any train here

// Every pulse a servo model has heard since it was attached (its log keeps the newest).
unsigned long pulses_heard(int channel) {
  return simservo_LogCount(channel) + simservo_LogDropped(channel);
}

void pulses_done(const char* row, int channel, unsigned long per_op, int ops) {
  unsigned long want = per_op * static_cast<unsigned long>(ops);
  if (pulses_heard(channel) < want)
    fail_work(row, "pulses heard by the servo", want, pulses_heard(channel));
}

void attach_servos(uint32_t mask, int model) {
  for (int ch = 0; ch < 32; ++ch)
    if (mask & (1u << ch)) simservo_Attach(ch, model);
}

void open_servos(uint32_t mask, int model, int type) {
  attach_servos(mask, model);
  if (!rcservo_SetServos(mask, type) || !rcservo_Init(mask)) fail("rcservo_Init");
}

// A train of counted pulses on a PWM channel whose pin a servo model listens to.
void open_train() {
  attach_servos(1u << kPwmChannel, SIMSERVO_PLAIN);
  if (!pwm_Init()) fail("pwm_Init");
  if (!pwm_SetPulse(kPwmChannel, kTrainPeriodUs, kTrainDutyUs)) fail("pwm_SetPulse");
  pwm_SetCountingMode(kPwmChannel, PWM_COUNT_MODE);
  pwm_EnablePin(kPwmChannel);
}

void start_train() {
  pwm_ClearMultiFLAG(1u << kPwmChannel);
  pwm_SetPulseCount(kPwmChannel, kTrainPulses);
  pwm_EnablePWM(kPwmChannel);
}

// Every servo swings from one end to the other and back, one motion per operation, and
// is where the motion ends when it ends.
bool g_swing = false;
uint32_t swing_width(int ch) {
  return (g_swing != (ch % 2 == 0)) ? 1000 : 2000;
}
void servo_motion() {
  uint32_t frame[32] = {};
  g_swing = !g_swing;
  for (int ch = 0; ch < 24; ++ch) frame[ch] = swing_width(ch);
  rcservo_SetAction(frame, kMotionMs);
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
  }
  // The last frame's pulse reaches the servos within a servo period.
  delay_ms(kServoPeriodUs / 1000);
  for (int ch = 0; ch < 24; ++ch)
    expect("play mode", "servo position", swing_width(ch), simservo_GetPosition(ch));
}

// The servo-bus sample's position read: a read packet of the present position, its echo
// and the status packet that answers it.
constexpr int kServoBus = 3;  // COM4
constexpr uint8_t kBusServo = 1;
constexpr uint16_t kBusServoPosition = 0x2A5;
constexpr uint32_t kAnswerWaitMs = 20;
void servo_bus_read() {
  const uint8_t params[] = {0x24, 2};  // present position, two bytes
  uint8_t cmd[8] = {0xFF, 0xFF, kBusServo, 4, 0x02, params[0], params[1], 0};
  unsigned sum = 0;
  for (int i = 2; i < 7; ++i) sum += cmd[i];
  cmd[7] = static_cast<uint8_t>(~sum);
  if (!com_ServoTRX(kServoBus, cmd, sizeof cmd, nullptr, 0)) fail("com_ServoTRX");
  uint32_t start = timer_nowtime();
  constexpr int kReply = 8;
  while (com_QueryRFIFO(kServoBus) < kReply)
    if (timer_nowtime() - start > kAnswerWaitMs) fail("the servo did not answer");
  uint8_t reply[kReply];
  if (!com_Receive(kServoBus, reply, kReply)) fail("com_Receive");
  expect("servo bus", "position", kBusServoPosition,
         static_cast<unsigned long>(reply[5] | reply[6] << 8));
}

constexpr int kCom1 = 0;
constexpr int kComBytes = 1024;
void com_echo() {
  static uint8_t out[kComBytes];
  static uint8_t in[kComBytes];
  static uint8_t round = 0;
  ++round;
  for (int i = 0; i < kComBytes; ++i) out[i] = static_cast<uint8_t>(i + round);
  if (!com_Send(kCom1, out, kComBytes)) fail("com_Send");
  if (!com_Receive(kCom1, in, kComBytes)) fail("com_Receive");
  for (int i = 0; i < kComBytes; ++i) expect("COM1 echo", "byte received", out[i], in[i]);
}

std::vector<Workload> model_workloads() {
  return {
      {"PWM train of 100 x 1 ms, waiting on the flag", Kind::Waiting, 20, open_train,
       [] {
         start_train();
         while (pwm_ReadMultiFLAG(1u << kPwmChannel) == 0) {
         }
       },
       [](int ops) { pulses_done("PWM train, flag", kPwmChannel, kTrainPulses, ops); }},
      {"PWM train of 100 x 1 ms, waiting on the pulse count", Kind::Waiting, 20, open_train,
       [] {
         start_train();
         while (pwm_ReadPulseCount(kPwmChannel) != 0) {
         }
       },
       [](int ops) { pulses_done("PWM train, count", kPwmChannel, kTrainPulses, ops); }},
      // The same wait as a careful program makes it, giving up after a time: the loop
      // reads the clock too.
      {"PWM train of 100 x 1 ms, flag wait with a time-out", Kind::Waiting, 20, open_train,
       [] {
         start_train();
         uint32_t t0 = timer_nowtime();
         while (pwm_ReadMultiFLAG(1u << kPwmChannel) == 0)
           if (timer_nowtime() - t0 > kTrainTimeoutMs) fail("the train did not end");
       },
       [](int ops) { pulses_done("PWM train, flag or time-out", kPwmChannel, kTrainPulses, ops); }},
      {"24-servo motion of 2 s in play mode at 40 frames/s", Kind::Waiting, 5,
       [] {
         open_servos(kServos24, SIMSERVO_PLAIN, kPlainServo);
         uint32_t home[32] = {};
         for (int ch = 0; ch < 24; ++ch) home[ch] = 1500;
         rcservo_EnterPlayMode_HOME(home);
       },
       servo_motion,
       [](int ops) {
         // 40 frames a second for 2 s at every servo, each frame a pulse.
         for (int ch = 0; ch < 24; ++ch) pulses_done("play mode", ch, 80, ops);
       }},
      {"servo PWM mode, SendPWMPulses 50 x 20 ms, CheckPWM wait", Kind::Waiting, 5,
       [] {
         open_servos(1u << kPwmChannel, SIMSERVO_PLAIN, kPlainServo);
         rcservo_EnterPWMMode();
       },
       [] {
         if (!rcservo_SendPWMPulses(kPwmChannel, kServoPeriodUs, kServoDutyUs, kServoPulses))
           fail("rcservo_SendPWMPulses");
         while (rcservo_CheckPWM(kPwmChannel) != 0) {
         }
       },
       [](int ops) { pulses_done("servo PWM mode", kPwmChannel, kServoPulses, ops); }},
      {"servo PWM mode, 50 x 20 ms, CheckPWM wait with a time-out", Kind::Waiting, 5,
       [] {
         open_servos(1u << kPwmChannel, SIMSERVO_PLAIN, kPlainServo);
         rcservo_EnterPWMMode();
       },
       [] {
         if (!rcservo_SendPWMPulses(kPwmChannel, kServoPeriodUs, kServoDutyUs, kServoPulses))
           fail("rcservo_SendPWMPulses");
         uint32_t t0 = timer_nowtime();
         while (rcservo_CheckPWM(kPwmChannel) != 0)
           if (timer_nowtime() - t0 > kTrainTimeoutMs) fail("the train did not end");
       },
       [](int ops) { pulses_done("servo PWM mode, time-out", kPwmChannel, kServoPulses, ops); }},
      {"single capture of a feedback servo", Kind::Waiting, 1000,
       [] {
         open_servos(1u << kCaptureServo, SIMSERVO_FEEDBACK_A, 0);
         simservo_SetPosition(kCaptureServo, kCapturePosition);
       },
       [] {
         uint32_t p = rcservo_ReadPosition(kCaptureServo, 0);
         if (p == RCSERVO_READ_FAILED) fail("capture");
         // The read is the servo's answer pulse as the library measures it, within a
         // feedback servo's calibration of the shaft's position.
         if (p + kCaptureTolerance < kCapturePosition || p > kCapturePosition + kCaptureTolerance)
           fail_work("capture", "position read", kCapturePosition, p);
       }},
      {"servo-bus position read (com_ServoTRX)", Kind::Waiting, 200,
       [] {
         simcom_SetBus(kServoBus, SIMCOM_BUS_ECHO);
         simcom_AttachServo(kServoBus, kBusServo);
         simcom_ServoPlace(kServoBus, kBusServo, kBusServoPosition);
         if (!com_Init(kServoBus, COM_HDUPLEX)) fail("com_Init");
       },
       servo_bus_read},
      {"COM1 1 KiB write + 1 KiB echo read at 115200", Kind::Waiting, 20,
       [] {
         simcom_SetEcho(kCom1, true);
         if (!com_Init(kCom1, COM_FDUPLEX)) fail("com_Init");
       },
       com_echo},
  };
}

std::vector<Workload> workloads() {
  std::vector<Workload> all = bus_workloads();
  for (auto* block : {delay_workloads, model_workloads})
    for (auto& w : block()) all.push_back(std::move(w));
  return all;
}

// Library state outlives a board reset: every workload leaves the modules closed.
void close_all() {
  simspi_SetFault(SIMSPI_FAULT_NONE);
  simi2c_SetFault(0, SIMI2C_FAULT_NONE);
  if (ad79x8_InUse()) ad79x8_Close();
  if (rcservo_InUse()) rcservo_Close();
  if (pwm_InUse()) pwm_Close();
  for (int com : {kCom1, kServoBus})
    if (com_InUse(com)) com_Close(com);
  simtrace_Stop();
  spi_Close();
  spi_CloseSW();
  i2c_Close();
  i2c_CloseSW();
}

double target(const Workload& w) {
  if (w.target > 0) return w.target;
  return w.kind == Kind::Waiting ? 100.0 : 20.0;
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
  g_batch_next = -1;  // each board's batch is found anew
  w.setup();
  w.op();
  uint64_t v0 = simtime_Now();
  auto t0 = std::chrono::steady_clock::now();
  TIMED_REGION_TOGGLE();
  for (int i = 0; i < count; ++i) w.op();
  TIMED_REGION_TOGGLE();
  auto t1 = std::chrono::steady_clock::now();
  Timing t{static_cast<double>(simtime_Now() - v0) / 1e6,
           std::chrono::duration<double, std::milli>(t1 - t0).count()};
  w.done(count + 1);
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
  for (const auto& w : workloads()) {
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
    bool ok = ratio >= target(w);
    if (!ok) ++below;
    std::printf("%-62s %7d %12.3f %12.3f %9.1fx %6.0fx%s\n", w.name, count, virtual_ms, wall_ms,
                ratio, target(w), ok ? "" : "  below target");
  }
  std::printf("idle skip %s, fastest of %d timings of each workload\n", g_skip ? "on" : "off",
              g_repeats);
  return below == 0 ? 0 : 2;
}
