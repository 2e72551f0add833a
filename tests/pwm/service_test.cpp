// SPDX-License-Identifier: MIT
// The PWM service: opening and closing, channel counts by board version, pulse setting
// in the three units, and the guarded register operations.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pwm_fixture.h"
#include "wire.h"

namespace tarnix::test {
namespace {

using PwmService = PwmFixture;

// High then low register writes of a call on channel 3.
std::vector<uint32_t> pulse_writes(const std::function<bool()>& call, bool* result) {
  std::vector<uint32_t> out;
  for (const SIM_PortAccess& a : accesses_during([&] { *result = call(); }))
    if (a.write && (a.port == reg_high(3) || a.port == reg_low(3))) out.push_back(a.value);
  return out;
}

// The expected list is in ticks: the duty first, then the rest of the period, not the period
// itself.
struct PulseCase {
  const char* name;
  int clock;
  std::function<bool()> call;
  std::vector<uint32_t> high_then_low;
};

TEST_F(PwmService, PulsesAreConvertedIntoTicksOfTheSelectedClock) {
  const PulseCase cases[] = {
      {"us at 50 MHz",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse(3, 20000, 1500); },
       {75000, 925000}},
      {"us at 10 MHz",
       PWM_CLOCK_10MHZ,
       [] { return pwm_SetPulse(3, 20000, 1500); },
       {15000, 185000}},
      {"100 ns units at 50 MHz",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse_10MHZ(3, 200000, 15000); },
       {75000, 925000}},
      {"100 ns units at 10 MHz",
       PWM_CLOCK_10MHZ,
       [] { return pwm_SetPulse_10MHZ(3, 200000, 15000); },
       {15000, 185000}},
      {"20 ns units at 50 MHz",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse_50MHZ(3, 1000000, 75000); },
       {75000, 925000}},
      // The longest times whose ticks still fit the 32-bit registers.
      {"the longest low time at 50 MHz",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse(3, 85899346, 1); },
       {50, 4294967250u}},
      {"the longest high time at 50 MHz",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse(3, 85899346, 85899345); },
       {4294967250u, 50}},
      {"100 s at 10 MHz",
       PWM_CLOCK_10MHZ,
       [] { return pwm_SetPulse(3, 100000000, 1000); },
       {10000, 999990000}},
      {"the longest 100 ns low time at 50 MHz",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse_10MHZ(3, 858993460, 1); },
       {5, 4294967295u}},
      {"20 ns units take the whole register",
       PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse_50MHZ(3, 0xFFFFFFFF, 1); },
       {1, 0xFFFFFFFE}},
  };
  ASSERT_TRUE(pwm_Init());
  for (const PulseCase& c : cases) {
    SCOPED_TRACE(c.name);
    pwm_SetBaseClock(c.clock);
    EXPECT_EQ((sb_peek(kSbSetting) & kSetting50MHz) != 0, c.clock == PWM_CLOCK_50MHZ);
    bool ok = false;
    EXPECT_EQ(pulse_writes(c.call, &ok), c.high_then_low);
    EXPECT_TRUE(ok);
  }
}

struct RefusalCase {
  const char* name;
  int clock;
  std::function<bool()> call;
  int code;
  std::string message;
};

TEST_F(PwmService, PulseSettingsAreCheckedChannelFirstThenWidthsThenClock) {
  const RefusalCase cases[] = {
      {"duty equal to period", PWM_CLOCK_50MHZ, [] { return pwm_SetPulse(3, 1500, 1500); }, 311,
       "invalid pulse setting"},
      {"duty above period", PWM_CLOCK_50MHZ, [] { return pwm_SetPulse(3, 1500, 1501); }, 311,
       "invalid pulse setting"},
      {"zero duty", PWM_CLOCK_50MHZ, [] { return pwm_SetPulse(3, 20000, 0); }, 311,
       "invalid pulse setting"},
      {"zero duty in 100 ns units", PWM_CLOCK_50MHZ, [] { return pwm_SetPulse_10MHZ(3, 9, 0); },
       311, "invalid pulse setting"},
      {"20 ns units need the 50 MHz clock", PWM_CLOCK_10MHZ,
       [] { return pwm_SetPulse_50MHZ(3, 1000000, 75000); }, 312,
       "PWM clock mode doesn't match (require 50MHZ)"},
      {"channel before clock", PWM_CLOCK_10MHZ,
       [] { return pwm_SetPulse_50MHZ(24, 1000000, 75000); }, 310, "channel 24 doesn't exist"},
      {"widths before clock", PWM_CLOCK_10MHZ, [] { return pwm_SetPulse_50MHZ(3, 1000000, 0); },
       311, "invalid pulse setting"},
      {"negative channel", PWM_CLOCK_50MHZ, [] { return pwm_SetPulse(-1, 20000, 1500); }, 310,
       "channel -1 doesn't exist"},
      // Ticks that do not fit 32 bits would wrap into a far shorter time (100 s into
      // 14.1 s at 50 MHz): refused.
      {"100 s low time at 50 MHz", PWM_CLOCK_50MHZ, [] { return pwm_SetPulse(3, 100000000, 1000); },
       311, "pulse setting too long for the PWM clock"},
      {"one us past the longest low time", PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse(3, 85899347, 1); }, 311,
       "pulse setting too long for the PWM clock"},
      {"high time past 32 bits", PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse(3, 0xFFFFFFFF, 90000000); }, 311,
       "pulse setting too long for the PWM clock"},
      {"past 32 bits at 10 MHz", PWM_CLOCK_10MHZ, [] { return pwm_SetPulse(3, 500000000, 1000); },
       311, "pulse setting too long for the PWM clock"},
      {"100 ns units five times over at 50 MHz", PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse_10MHZ(3, 900000000, 15000); }, 311,
       "pulse setting too long for the PWM clock"},
      {"widths before their ticks", PWM_CLOCK_50MHZ,
       [] { return pwm_SetPulse(3, 100000000, 100000000); }, 311, "invalid pulse setting"},
  };
  ASSERT_TRUE(pwm_Init());  // board version 100: 24 channels
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    pwm_SetBaseClock(c.clock);
    err_SetMsg(0, "none");
    bool ok = true;
    EXPECT_TRUE(pulse_writes(c.call, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(tarnix_GetErrCode(), c.code);
    EXPECT_EQ(err_msg(), c.message);
  }
}

// The tick conversion and the controller's clock follow the same reading of the clock
// argument, whatever the caller passes: a pulse is as long on the wire as it was asked.
TEST_F(PwmService, TheClockRunsAtTheRateItsTicksAreCountedFor) {
  const std::pair<int, bool> clocks[] = {{0, false}, {1, true}, {2, true}, {3, true}, {-1, true}};
  for (auto [clock, fast] : clocks) {
    SCOPED_TRACE(clock);
    ASSERT_TRUE(pwm_Init2(PWM_FIRMWARE_BASE, clock, 0));
    EXPECT_EQ((sb_peek(kSbSetting) & kSetting50MHz) != 0, fast);
    EXPECT_EQ(PWM_clockFactor, fast ? 50 : 10);
    // A 1500 us pulse on channel 3, seen on its output.
    std::vector<uint64_t> rises, falls;
    sim::Wire& out = *board().wire("pwm3");
    int token = out.subscribe([&](const sim::Wire& w, bool level) {
      (level ? rises : falls).push_back(w.clock().now());
    });
    ASSERT_TRUE(pwm_SetPulse(3, 20000, 1500));
    pwm_SetPulseCount(3, 1);
    pwm_EnablePWM(3);
    while (pwm_ReadPulseCount(3) != 0) {
    }
    out.unsubscribe(token);
    ASSERT_EQ(rises.size(), 1u);
    ASSERT_EQ(falls.size(), 1u);
    EXPECT_EQ(falls[0] - rises[0], 1'500'000u);
    pwm_Close();
    pwm_SetBaseClock(clock);
    EXPECT_EQ((sb_peek(kSbSetting) & kSetting50MHz) != 0, fast);
    EXPECT_EQ(PWM_clockFactor, fast ? 50 : 10);
  }
}

// Counting mode and waveform are one bit each: the service passes on 0 and 1 only. Any
// other value, shifted as the register layer takes it, would land in the enable bit (or
// beyond the word) and start the channel.
TEST_F(PwmService, CountingModeAndWaveformTakeOneBitOnly) {
  ASSERT_TRUE(pwm_Init());
  struct Case {
    const char* name;
    void (*call)(int, uint32_t);
    uint32_t value;
  };
  const Case refused[] = {
      {"counting mode 2", pwm_SetCountingMode, 2},
      {"counting mode 3", pwm_SetCountingMode, 3},
      {"counting mode all ones", pwm_SetCountingMode, 0xFFFFFFFF},
      {"waveform 2", pwm_SetWaveform, 2},
      {"waveform 4", pwm_SetWaveform, 4},
      {"waveform all ones", pwm_SetWaveform, 0xFFFFFFFF},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    pwm_SetPulseCount(3, 5);
    auto log = accesses_during([&] { c.call(3, c.value); });
    EXPECT_TRUE(writes_to(log, reg_ctrl(3)).empty());
    EXPECT_EQ(peek32(reg_ctrl(3)), 5u) << "the channel stays off";
  }
  pwm_SetCountingMode(3, PWM_CONTINUE_MODE);
  pwm_SetWaveform(3, 1);
  EXPECT_EQ(peek32(reg_ctrl(3)), kCtrlContinuous | (1u << 29) | 5u);
  pwm_SetCountingMode(3, PWM_COUNT_MODE);
  pwm_SetWaveform(3, 0);
  EXPECT_EQ(peek32(reg_ctrl(3)), 5u);
}

TEST_F(PwmService, ChannelCountFollowsTheBoardVersion) {
  // Each pair is a board version and its channel count. Neighbouring versions on both sides of a
  // change are listed, such as 98 with 32 channels and 99 with 24.
  const std::pair<int, int> boards[] = {{50, 16},  {97, 32},  {98, 32}, {99, 24},
                                        {100, 24}, {101, 24}, {110, 16}};
  for (auto [version, channels] : boards) {
    SCOPED_TRACE(version);
    simboard_Reset();
    // The processor model has to fit the board version or opening fails: 23 goes with version 50
    // and with 101 upwards, 21 with 97 to 100.
    ASSERT_TRUE(simboard_SetCpuModel(version == 50 || version >= 101 ? 23 : 21));
    ASSERT_TRUE(tarnix_SetVTVer(version));
    // Cleared after the board is set up, so the code read below can only come from opening.
    err_SetMsg(0, "none");
    ASSERT_TRUE(pwm_Init());
    EXPECT_EQ(pwm_NumCh(), channels);
    // Opening programs every channel number; the missing ones leave error 310 behind.
    if (channels < 32) {
      // Each missing channel overwrites the error of the one before, so the message naming channel
      // 31 shows that it was the last one tried.
      EXPECT_EQ(tarnix_GetErrCode(), 310);
      EXPECT_EQ(err_msg(), "channel 31 doesn't exist");
    } else {
      EXPECT_EQ(tarnix_GetErrCode(), 0);
    }
    // The mask names all 32 channels; the enable bit may then appear only on those below the
    // board's count.
    pwm_EnableMultiPWM(0xFFFFFFFF);
    for (int n = 0; n < 32; ++n)
      EXPECT_EQ((peek32(reg_ctrl(n)) & kCtrlEnable) != 0, n < channels) << "channel " << n;
    pwm_Close();
    EXPECT_EQ(pwm_NumCh(), 0);
  }
}

TEST_F(PwmService, OpeningResetsEveryChannelAndLeavesThePinsAlone) {
  // Pins and control registers start out non-zero, so that both halves of the test mean something:
  // the pins must keep this value, while the zeros in the control registers must have been written
  // by opening.
  sb_poke(kSbPinEnable, 0x00F0000F);
  for (int n = 0; n < 24; ++n) poke32(reg_ctrl(n), 0xE0000000 | 7);
  ASSERT_TRUE(pwm_Init());
  EXPECT_TRUE(pwm_InUse());
  for (int n = 0; n < 24; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(peek32(reg_ctrl(n)), 0u) << "disabled, counted, waveform 0, no pulses";
    // The default pulse is 1500 us high in a 20000 us period at 50 ticks per us, which is 75000
    // ticks high and 925000 low.
    EXPECT_EQ(peek32(reg_high(n)), 1500u * 50);
    EXPECT_EQ(peek32(reg_low(n)), 18500u * 50);
  }
  EXPECT_EQ(sb_peek(kSbPinEnable), 0x00F0000Fu);
  // The mask keeps the clock bit, the decode bit and the base address bits 0xFE00; other bits of
  // the setting are not checked.
  EXPECT_EQ(sb_peek(kSbSetting) & (kSetting50MHz | kSettingDecode | 0xFE00u),
            kSetting50MHz | kSettingDecode | kBase);

  // Pin 5 is bit 0x20, which turns 0x00F0000F into the 0x00F0002F that must outlive the closing.
  pwm_EnablePin(5);
  pwm_Close();
  EXPECT_FALSE(pwm_InUse());
  EXPECT_EQ(sb_peek(kSbPinEnable), 0x00F0002Fu) << "closing gives no pin back";
}

TEST_F(PwmService, OpeningTakesTheGivenBaseOrTheFirmwaresOrTheFallback) {
  ASSERT_TRUE(pwm_Init2(0xA400, PWM_CLOCK_10MHZ, 5));
  // The third argument, 5, lands shifted left by 16 as 0x50000, next to the base in the low 16
  // bits.
  EXPECT_EQ(sb_peek(kSbSetting) & 0x01FFFFFF, kSettingDecode | 0x50000u | 0xA400u);
  EXPECT_EQ(PWM_clockFactor, 10);
  pwm_Close();

  // The low bits hold 0x8400 but the decode bit is clear, so opening must ignore that address and
  // fall back to kBase.
  sb_poke(kSbSetting, 0x00008400);  // no base decoded
  ASSERT_TRUE(pwm_Initialize(PWM_FIRMWARE_BASE, PWM_CLOCK_50MHZ, 0));
  EXPECT_EQ(sb_peek(kSbSetting) & 0xFFFFu, kBase);
  EXPECT_EQ(tarnix::pwmdx::BaseAddress, kBase);
  EXPECT_EQ(PWM_clockFactor, 50);
}

// A base the block cannot use is refused before anything is opened or written: one the
// setting register cannot hold (the library would address a block nobody decodes), one
// past the last port, and one whose 0x18C ports cover another device: the configuration
// ports, the board's fixed devices, the COM ports, the I2C modules or the SPI controller.
TEST_F(PwmService, OpeningRefusesABaseTheBlockCannotUse) {
  const std::pair<uint32_t, const char*> refused[] = {
      {0xA401u, "not a multiple of 0x200"},
      {0xFF00u, "not a multiple of 0x200"},
      {0x10000u, "past the last port"},
      {0xFFFFFE00u, "past the last port"},
      {0x0C00u, "configuration ports 0xCF8-0xCFF"},
      {0x0000u, "interrupt controllers, timer, keyboard controller, CMOS, GPIO ports"},
      {0x0200u, "COM2 and COM4 at 0x2F8 and 0x2E8"},
      {0xFA00u, "the I2C modules at 0xFB00"},
      {0xFC00u, "the SPI controller at 0xFC00"},
  };
  for (auto [base, why] : refused) {
    SCOPED_TRACE(why);
    uint32_t setting = sb_peek(kSbSetting);
    bool ok = true;
    auto log = accesses_during([&] { ok = pwm_Init2(base, PWM_CLOCK_50MHZ, 0); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(tarnix_GetErrCode(), 313);
    char text[64];
    std::snprintf(text, sizeof text, "invalid PWM base address 0x%X", base);
    EXPECT_EQ(err_msg(), text);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(sb_peek(kSbSetting), setting);
    EXPECT_FALSE(pwm_InUse());
  }
  // Blocks beside the taken ports are fine: 0x0400..0x058B lies above the COM ports,
  // 0xF800..0xF98B below the I2C modules, and 0xFE00 is the power-on base.
  for (uint32_t base : {0x0400u, 0xB000u, 0xF800u, 0xFE00u}) {
    SCOPED_TRACE(base);
    ASSERT_TRUE(pwm_Init2(base, PWM_CLOCK_50MHZ, 0));
    EXPECT_EQ(tarnix::pwmdx::BaseAddress, base);
    pwm_Close();
  }
}

TEST_F(PwmService, SecondOpeningIsRefusedAndChangesNothing) {
  ASSERT_TRUE(pwm_Init());
  pwm_SetPulse(3, 3000, 1000);
  bool ok = true;
  auto log = accesses_during([&] { ok = pwm_Init(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(tarnix_GetErrCode(), 300);
  EXPECT_EQ(err_msg(), "PWM lib was already opened");
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(pwm_Init2(0xA400, 0, 0));
  EXPECT_FALSE(pwm_Initialize(0xA400, 0, 0));
  EXPECT_EQ(peek32(reg_high(3)), 50000u);
}

// The guarded family against the register layer: for a channel the board has, both
// touch the same ports with the same values and return the same; for one it lacks, the
// setters touch nothing and record nothing, the readers record 310 and give -1. Each
// pair is written out here on its own, so a wrong entry in the library's list shows.
struct Guarded {
  const char* name;
  // Both sides are wrapped to one signature so that a single loop can run them all. Setters return
  // 0 here, and a reader's result is converted to uint32_t, so -1 becomes 0xFFFFFFFF.
  std::function<uint32_t(int)> guarded;
  std::function<uint32_t(int)> direct;
  bool reader;
};

std::vector<Guarded> guarded_pairs() {
  auto set1 = [](void (*g)(int), void (*d)(int)) {
    return std::pair{std::function<uint32_t(int)>([g](int n) { return g(n), 0u; }),
                     std::function<uint32_t(int)>([d](int n) { return d(n), 0u; })};
  };
  auto set2 = [](void (*g)(int, uint32_t), void (*d)(int, uint32_t)) {
    return std::pair{std::function<uint32_t(int)>([g](int n) { return g(n, 0x60000005), 0u; }),
                     std::function<uint32_t(int)>([d](int n) { return d(n, 0x60000005), 0u; })};
  };
  // Counting mode and waveform are one bit each; values beyond it are the subject of
  // their own test below.
  auto set_bit = [](void (*g)(int, uint32_t), void (*d)(int, uint32_t)) {
    return std::pair{std::function<uint32_t(int)>([g](int n) { return g(n, 1), 0u; }),
                     std::function<uint32_t(int)>([d](int n) { return d(n, 1), 0u; })};
  };
  auto rd = [](auto g, auto d) {
    return std::pair{std::function<uint32_t(int)>([g](int n) { return uint32_t(g(n)); }),
                     std::function<uint32_t(int)>([d](int n) { return uint32_t(d(n)); })};
  };
  std::vector<Guarded> out;
  auto add = [&](const char* name, auto pair, bool reader) {
    out.push_back({name, pair.first, pair.second, reader});
  };
  add("EnablePin", set1(pwm_EnablePin, pwmdx_EnablePin), false);
  add("DisablePin", set1(pwm_DisablePin, pwmdx_DisablePin), false);
  add("Lock", set1(pwm_Lock, pwmdx_Lock), false);
  add("Unlock", set1(pwm_Unlock, pwmdx_Unlock), false);
  add("EnableINT", set1(pwm_EnableINT, pwmdx_EnableINT), false);
  add("DisableINT", set1(pwm_DisableINT, pwmdx_DisableINT), false);
  add("EnablePWM", set1(pwm_EnablePWM, pwmdx_EnablePWM), false);
  add("DisablePWM", set1(pwm_DisablePWM, pwmdx_DisablePWM), false);
  add("SetCountingMode", set_bit(pwm_SetCountingMode, pwmdx_SetCountingMode), false);
  add("SetWaveform", set_bit(pwm_SetWaveform, pwmdx_SetWaveform), false);
  add("SetPulseCount", set2(pwm_SetPulseCount, pwmdx_SetPulseCount), false);
  add("SetCtrlREG", set2(pwm_SetCtrlREG, pwmdx_SetCtrlREG), false);
  add("SetHREG", set2(pwm_SetHREG, pwmdx_SetHREG), false);
  add("SetLREG", set2(pwm_SetLREG, pwmdx_SetLREG), false);
  add("ReadCountingMode", rd(pwm_ReadCountingMode, pwmdx_ReadCountingMode), true);
  add("ReadPulseCount", rd(pwm_ReadPulseCount, pwmdx_ReadPulseCount), true);
  add("ReadCtrlREG", rd(pwm_ReadCtrlREG, pwmdx_ReadCtrlREG), true);
  add("ReadHREG", rd(pwm_ReadHREG, pwmdx_ReadHREG), true);
  add("ReadLREG", rd(pwm_ReadLREG, pwmdx_ReadLREG), true);
  return out;
}

struct Access {
  uint16_t port;
  bool write;
  uint32_t value;
  bool operator==(const Access&) const = default;
};
template <typename Body>
std::vector<Access> recorded(Body body) {
  std::vector<Access> out;
  for (const SIM_PortAccess& a : accesses_during(body)) out.push_back({a.port, a.write, a.value});
  return out;
}

// Bit 0x10 belongs to channel 4. On channel 4 the clearing operations therefore have something to
// clear, and on channels 0 and 23 it is a neighbour's bit. High and low hold different values, so
// a reader of the wrong register is noticed.
void scene(int n) {
  poke32(reg_ctrl(n), 0x2000000A);
  poke32(reg_high(n), 0x11);
  poke32(reg_low(n), 0x22);
  sb_poke(kSbPinEnable, 0x10);
  poke32(kBase + kRegSync, 0x10);
  poke32(kBase + kRegInt, 0x10);
}

TEST_F(PwmService, GuardedChannelOperationsMatchTheRegisterLayer) {
  ASSERT_TRUE(pwm_Init());
  for (const Guarded& g : guarded_pairs()) {
    SCOPED_TRACE(g.name);
    // The first channel, one in between and the last one of a 24-channel board.
    for (int n : {0, 4, 23}) {
      scene(n);
      uint32_t want = 0, got = 0;
      auto direct = recorded([&] { want = g.direct(n); });
      // The direct call may have changed the registers, so the scene is laid again; otherwise the
      // guarded call would read other values and the logs would differ.
      scene(n);
      auto guarded = recorded([&] { got = g.guarded(n); });
      EXPECT_EQ(guarded, direct) << "channel " << n;
      EXPECT_EQ(got, want);
    }
    // The first missing channel, the last one a 32-bit mask can name, one beyond any mask, and a
    // negative number.
    for (int n : {24, 31, 40, -1}) {
      err_SetMsg(0, "none");
      uint32_t got = 0;
      EXPECT_TRUE(recorded([&] { got = g.guarded(n); }).empty()) << "channel " << n;
      if (g.reader) {
        // Both branches are the same number, since uint32_t(-1) is 0xFFFFFFFF.
        EXPECT_EQ(got, g.name == std::string("ReadCountingMode") ? uint32_t(-1) : 0xFFFFFFFFu);
        EXPECT_EQ(tarnix_GetErrCode(), 310);
        EXPECT_EQ(err_msg(), "channel " + std::to_string(n) + " doesn't exist");
      } else {
        EXPECT_EQ(tarnix_GetErrCode(), 0) << "setters record nothing";
      }
    }
  }
}

TEST_F(PwmService, MaskOperationsDropChannelsTheBoardLacks) {
  ASSERT_TRUE(pwm_Init());  // 24 channels
  pwm_EnableMultiPin(0xFFFFFFFF);
  EXPECT_EQ(sb_peek(kSbPinEnable), 0x00FFFFFFu);
  EXPECT_EQ(sb_peek(kSbGpio4Function) & kGpio4PwmBit, 0u) << "no port 4 channel on this board";
  pwm_DisableMultiPin(0x0000FF00);
  EXPECT_EQ(sb_peek(kSbPinEnable), 0x00FF00FFu);
  pwm_LockMulti(0xFFFFFFFF);
  EXPECT_EQ(pwm_ReadSyncREG(), 0x00FFFFFFu);
  pwm_UnlockMulti(0xFF0000FF);
  EXPECT_EQ(pwm_ReadSyncREG(), 0x00FFFF00u);
  pwm_EnableMultiINT(0xFFFFFFFF);
  EXPECT_EQ(pwm_ReadINTREG(), 0x00FFFFFFu);
  pwm_DisableMultiINT(0x0F000F00);
  EXPECT_EQ(pwm_ReadINTREG(), 0x00FFF0FFu);
  pwm_EnableMultiPWM(0xFFFFFFFF);
  pwm_DisableMultiPWM(0xFF00000F);
  for (int n = 0; n < 32; ++n)
    EXPECT_EQ((peek32(reg_ctrl(n)) & kCtrlEnable) != 0, n >= 4 && n < 24) << n;
  auto log = accesses_during([] { EXPECT_EQ(pwm_ReadMultiFLAG(0xFF000000), 0u); });
  EXPECT_EQ(log.size(), 1u);
  auto w = writes_to(accesses_during([] { pwm_ClearMultiFLAG(0xFFFFFFFF); }), kBase + kRegFlag);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].value | 0x00FFFFFFu, w[0].value) << "the bits of existing channels are 1";
}

TEST_F(PwmService, ClosedServiceHasNoChannels) {
  auto exercise = [] {
    pwm_EnablePin(0);
    pwm_SetHREG(0, 5);
    pwm_EnableMultiPWM(0xFFFFFFFF);
    pwm_LockMulti(0xFFFFFFFF);
    EXPECT_FALSE(pwm_SetPulse(0, 20000, 1500));
    EXPECT_EQ(pwm_ReadHREG(0), PWM_READ_FAILED);
    EXPECT_EQ(tarnix_GetErrCode(), 310);
  };
  // A mask operation on no channel still reads and writes the register back unchanged.
  auto changed = [](const std::vector<SIM_PortAccess>& log) {
    for (const SIM_PortAccess& a : log)
      if (a.write && a.port != kConfigAddress && a.port != kBase + kRegSync) return true;
    return false;
  };
  EXPECT_FALSE(changed(accesses_during(exercise))) << "before opening";
  ASSERT_TRUE(pwm_Init());
  pwm_Close();
  pwm_Close();  // closing a closed service does nothing
  EXPECT_FALSE(changed(accesses_during(exercise))) << "after closing";
  EXPECT_EQ(pwm_ReadSyncREG(), 0u);
}

}  // namespace
}  // namespace tarnix::test
