// SPDX-License-Identifier: MIT
// Hostile call sequences against the library on the simulated board.
//
// Each input is a script: every step picks a public call (or a simulator fault) and its
// arguments from the bytes, with the edge values a hostile caller tries first (0, -1,
// the ends of each range, INT_MIN, null buffers). A fresh board runs every input. While
// the script runs, a call that reports failure must have recorded an error. After it,
// with the faults cleared and every module closed, each module must open again and do
// its job, and no bus line may be left held: a library that a bad call left stuck fails
// here even when the bad call itself looked fine.
//
// Built with clang's libFuzzer by scripts/fuzz.sh; a crash, a sanitizer report or a
// broken invariant aborts with the step that caused it.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "ad79x8.h"
#include "com.h"
#include "common.h"
#include "fuzz_harness.h"
#include "i2c.h"
#include "io.h"
#include "pwm.h"
#include "rcservo.h"
#include "simi2c.h"
#include "simspi.h"
#include "spi.h"

namespace {

using tarnix::fuzz::broken;
using tarnix::fuzz::Script;

uint8_t g_buf[64];

// Null for a positive size now and then: the library must refuse it, not crash.
uint8_t* buffer_or_null(Script& s) {
  return s.byte() < 16 ? nullptr : g_buf;
}

// A count bounded by the buffer, or a hostile one that the library has to refuse.
int buffer_count(Script& s) {
  int n = s.pick_count();
  return n > static_cast<int>(sizeof g_buf) ? static_cast<int>(sizeof g_buf) : n;
}

// One step. Returns true when the call reported failure.
bool step(Script& s, int op) {
  switch (op) {
    case 0:
      return !i2c_Init(s.pick_int(), s.pick_u32());
    case 1:
      return !i2c_InitSW(s.pick_int(), s.byte() % 4);
    case 2:
      i2c_Close();
      i2c_CloseSW();
      return false;
    case 3: {
      uint8_t addr = s.pick_addr();
      uint8_t* buf = buffer_or_null(s);
      return !i2c_Send(addr, buf, buffer_count(s));
    }
    case 4: {
      uint8_t addr = s.pick_addr();
      uint8_t cmd = s.byte();
      uint8_t* buf = buffer_or_null(s);
      return !i2c_SensorRead(addr, cmd, buf, buffer_count(s));
    }
    case 5: {
      int dev = s.byte() % 3;
      uint8_t addr = s.pick_addr();
      uint8_t rw = s.byte();
      return !i2cmaster_StartN(dev, addr, rw, s.pick_count());
    }
    case 6:
      return !i2cmaster_WriteN(s.byte() % 3, s.byte());
    case 7:
      return i2cmaster_ReadN(s.byte() % 3) == I2C_READ_FAILED;
    case 8: {
      int dev = s.byte() % 3;
      uint8_t rw = s.byte();
      return !i2cmaster_SetRestartN(dev, rw, s.pick_int());
    }
    case 9:
      simi2c_SetFault(s.byte() % 2, s.byte() % 6);
      return false;
    case 10:
      return !spi_Init(s.pick_int());
    case 11:
      return !spi_InitSW(s.pick_int(), s.byte() % 4);
    case 12:
      spi_Close();
      spi_CloseSW();
      return false;
    case 13:
      return !spi_Write(s.byte());
    case 14:
      spi_Exchange(s.byte());
      return false;
    case 15:
      return !ad79x8_Initialize(s.pick_int(), s.pick_int(), s.pick_int());
    case 16:
      return !ad79x8_InitializeMCH(s.byte(), s.pick_int(), s.pick_int());
    case 17:
      ad79x8_Close();
      return false;
    case 18:
      return adc_ReadChannel(s.pick_int(), s.pick_int(), s.pick_int()) == ADC_READ_FAILED;
    case 19: {
      int values[ADC_CHANNELS];
      adc_ReadMCH2(s.byte() < 16 ? nullptr : values);
      return false;
    }
    case 20:
      return !ad79x8_ChangeChannels(s.byte(), s.pick_int(), s.pick_int());
    case 21:
      simspi_SetFault(s.byte() % 6);
      return false;
    case 22:
      return !pwm_Init();
    case 23:
      pwm_Close();
      return false;
    case 24: {
      int ch = s.pick_int();
      uint32_t period = s.pick_u32();
      return !pwm_SetPulse(ch, period, s.pick_u32());
    }
    case 25:
      return !rcservo_Init(s.pick_u32());
    case 26:
      rcservo_Close();
      return false;
    case 27: {
      int ch = s.pick_int();
      return !rcservo_SetServo(ch, s.pick_int());
    }
    case 28: {
      // A position read fails with no error by design (a wrong channel says nothing, the
      // others only warn): only that it returns is checked.
      int ch = s.byte() % 34 - 1;
      rcservo_ReadPosition(ch, s.pick_int());
      return false;
    }
    case 29: {
      int port = s.byte() % 6 - 1;
      return !com_Init(port, s.pick_int());
    }
    case 30:
      com_Close(s.byte() % 6 - 1);
      return false;
    case 31: {
      int port = s.byte() % 6 - 1;
      uint8_t* buf = buffer_or_null(s);
      return !com_Send(port, buf, buffer_count(s));
    }
    case 32:
      return !com_SetBaud(s.byte() % 6 - 1, static_cast<unsigned>(s.pick_int()));
    case 33:
      delay_ms(s.byte() % 4);
      delay_us(s.byte());
      return false;
    case 34:
      return io_Init() < 0;
    case 35:
      io_Close(s.pick_int());
      return false;
    case 36:
      return !tarnix_SetVTVer(s.pick_int());
    case 37:
      simi2c_AttachSRF08(s.byte() % 2, s.pick_addr());
      return false;
    case 38:
      if (s.byte() & 1)
        simspi_DetachADC();
      else
        simspi_AttachADC(7908 + 10 * (s.byte() % 3));
      return false;
    case 39:
      io_inpb(static_cast<uint16_t>(s.u32()));
      return false;
    default:
      return false;
  }
}
constexpr int kOps = 40;

// Returns the library to closed and the board to healthy, as a program would after an
// error: clear the faults, close every module.
void settle() {
  simi2c_SetFault(0, SIMI2C_FAULT_NONE);
  simi2c_SetFault(1, SIMI2C_FAULT_NONE);
  simspi_SetFault(SIMSPI_FAULT_NONE);
  tarnix_SetVTVer(VTVER_100);
  rcservo_Close();
  pwm_Close();
  ad79x8_Close();
  spi_Close();
  spi_CloseSW();
  i2c_Close();
  i2c_CloseSW();
  for (int port = 0; port < 4; ++port) com_Close(port);
  for (int n = 0; n < 128; ++n) io_Close(n);
}

constexpr uint8_t kEeprom = 0x50;

// Every module opens again and works.
void check_modules_work(int steps) {
  uint8_t page[3] = {0x10, 0x5A, 0xA5};
  if (!i2c_Init(I2C_SPEED_STANDARD, 100000)) broken("I2C does not open again", steps, -1);
  if (!i2c_Send(kEeprom, page, 3)) broken("I2C does not write after the script", steps, -1);
  delay_ms(6);  // the write cycle
  uint8_t back[2] = {};
  if (!i2c_SensorRead(kEeprom, 0x10, back, 2) || back[0] != 0x5A || back[1] != 0xA5)
    broken("I2C does not read back after the script", steps, -1);
  i2c_Close();

  simspi_AttachADC(7928);
  simspi_SetInput(3, 2.5);
  if (!spi_Init(SPI_CLK_10MHZ)) broken("SPI does not open again", steps, -1);
  if (!ad79x8_Initialize(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY))
    broken("the converter does not open again", steps, -1);
  int v = ad7928_ReadChannel(3, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
  if (v < 2046 || v > 2049) broken("the converter reads wrong after the script", steps, -1);
  ad79x8_Close();
  spi_Close();

  if (!pwm_Init()) broken("PWM does not open again", steps, -1);
  pwm_Close();
  if (!com_Init(0, 0)) broken("COM1 does not open again", steps, -1);
  com_Close(0);
}

// No bus line is left held once everything is closed.
void check_lines_free(int steps) {
  uint8_t port3 = io_inpb(0x7B);
  if ((port3 & 0xF0) != 0xF0) broken("an I2C line is left held", steps, -1);
}

void build_scene() {
  simi2c_AttachEEPROM(0, kEeprom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr tarnix::fuzz::Target kTarget = {
      "api_fuzz",         "API_FUZZ_TRACE", 64, kOps, build_scene, step, settle,
      check_modules_work, check_lines_free};
  return tarnix::fuzz::run(kTarget, data, size);
}
