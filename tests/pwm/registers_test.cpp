// SPDX-License-Identifier: MIT
// The PWM register layer on the simulated controller: what each call reads and writes,
// the GPIO port 4 function switched on and back, and channel numbers outside 0..31.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pwm_fixture.h"

namespace tarnix::test {
namespace {

using PwmRegisters = PwmFixture;

// The layer shares one saved copy of the function register among the port 4 channels, 24..31. The
// first enable saves it and sets bit 1, and disabling the last such pin puts the saved state back.
// With 0x11 at the start, the enables give 0x11 | 0x2 = 0x13, and bits 0 and 4 are kept
// throughout.
TEST_F(PwmRegisters, Gpio4FunctionStaysOnUntilTheLastPortFourPinIsDisabled) {
  sb_poke(kSbGpio4Function, 0x11);  // other functions' bits, PWM function off
  pwmdx_EnablePin(25);
  pwmdx_EnablePin(30);
  EXPECT_EQ(sb_peek(kSbGpio4Function), 0x13u);
  pwmdx_DisablePin(25);
  EXPECT_EQ(sb_peek(kSbGpio4Function), 0x13u) << "channel 30 still carries its pin";
  pwmdx_DisablePin(30);
  EXPECT_EQ(sb_peek(kSbGpio4Function), 0x11u);
  EXPECT_EQ(sb_peek(kSbPinEnable), 0u);
  // The next enable saves the register afresh.
  sb_poke(kSbGpio4Function, 0x13);
  // Bit 1 is already set when this enable saves the register, so the disable must restore it as
  // set. Simply clearing the bit on the last disable would fail here.
  pwmdx_EnablePin(24);
  pwmdx_DisablePin(24);
  EXPECT_EQ(sb_peek(kSbGpio4Function), 0x13u) << "someone else had set the bit: it stays";
}

TEST_F(PwmRegisters, MultiPinCallsTouchTheFunctionRegisterOnlyForPortFourChannels) {
  sb_poke(kSbGpio4Function, 0);
  // The mask names channels 0..3 and 8..15, all below 24, so the function register must not even
  // be selected for a read.
  auto log = accesses_during([] { pwmdx_EnableMultiPin(0x0000FF0F); });
  EXPECT_FALSE(selects_sb(log, kSbGpio4Function));
  EXPECT_EQ(sb_peek(kSbPinEnable), 0x0000FF0Fu);

  pwmdx_EnableMultiPin(0x81000000);
  EXPECT_EQ(sb_peek(kSbGpio4Function), kGpio4PwmBit);
  // The pins were enabled through a mask but are disabled one by one: both kinds of call must
  // share the same record of enabled pins and the same saved value.
  pwmdx_DisablePin(24);
  pwmdx_DisablePin(31);  // the last port 4 pin: the function goes back off
  EXPECT_EQ(sb_peek(kSbGpio4Function), 0u);
  sb_poke(kSbGpio4Function, kGpio4PwmBit);  // set behind the layer's back
  log = accesses_during([] { pwmdx_DisableMultiPin(0x0000FFFF); });
  EXPECT_FALSE(selects_sb(log, kSbGpio4Function)) << "no port 4 channel in the mask";
  EXPECT_EQ(sb_peek(kSbGpio4Function), kGpio4PwmBit);

  // Channels 24 and 25. No port 4 pin is enabled at this point, so this call saves the register
  // anew, now holding 2. Disabling 24 leaves 25 in use, and disabling 25 restores the 2.
  pwmdx_EnableMultiPin(0x03000000);
  pwmdx_DisableMultiPin(0x01000000);
  EXPECT_EQ(sb_peek(kSbGpio4Function), kGpio4PwmBit);
  pwmdx_DisableMultiPin(0x02000000);
  EXPECT_EQ(sb_peek(kSbGpio4Function), kGpio4PwmBit) << "the saved value was 2";
}

TEST_F(PwmRegisters, SettingRegisterFieldsKeepTheirNeighbours) {
  sb_poke(kSbSetting, 0xFE00FFFF);
  pwm_SetBaseAddress(0xA400);
  // Bits 0..8 cleared, base in 9..15, decode bit set, the high half kept.
  EXPECT_EQ(sb_peek(kSbSetting), 0xFE80A400u);
  EXPECT_EQ(tarnix::pwmdx::BaseAddress, 0xA400u);

  // 2 has bit 0 clear, so it asks for the same clock as 0, and bit 24 stays clear.
  pwm_SelectClock(2);  // only bit 0 of the argument counts
  EXPECT_EQ(sb_peek(kSbSetting), 0xFE80A400u);
  pwm_SelectClock(0);
  EXPECT_EQ(sb_peek(kSbSetting), 0xFE80A400u & ~kSetting50MHz);
  // The IRQ field is bits 16..19. Of 0x15 only the low four bits, 5, go in, which turns 0x80 into
  // 0x85 in that byte; the 0x10 must not spill into bit 20.
  pwm_SetIRQ(0x15);
  EXPECT_EQ(sb_peek(kSbSetting), 0xFE85A400u & ~kSetting50MHz);
  EXPECT_EQ(pwm_ReadPWMSettingREG(), 0xFE85A400u & ~kSetting50MHz);

  // The register takes the value whole, while the base the layer works with is just bits 9..15:
  // 0xC3FF & 0xFE00 = 0xC200.
  pwm_SetPWMSettingREG(0x0080C3FF);
  EXPECT_EQ(sb_peek(kSbSetting), 0x0080C3FFu);
  EXPECT_EQ(tarnix::pwmdx::BaseAddress, 0xC200u);
}

TEST_F(PwmRegisters, ABaseOverTheConfigurationPortsIsRefusedAndChangesNothing) {
  pwm_SetBaseAddress(0xA400);
  uint32_t setting = sb_peek(kSbSetting);
  pwm_SetBaseAddress(0x0C00);  // channel 19's control register would be port 0xCF8
  EXPECT_EQ(tarnix_GetErrCode(), 313);
  // 0xA500 has bit 8 set, below the base field, so bases go in steps of 0x200. The call after it
  // tries the refused base 0x0C00 again through the whole-register setter, with the decode bit
  // set.
  pwm_SetBaseAddress(0xA500);  // not a base the register can hold
  pwm_SetPWMSettingREG(0x00800C00);
  EXPECT_EQ(sb_peek(kSbSetting), setting);
  EXPECT_EQ(tarnix::pwmdx::BaseAddress, 0xA400u);
}

// The setters of the base refuse a block over another device as opening does: the
// board's fixed ports, the COM ports, the I2C modules, the SPI controller.
TEST_F(PwmRegisters, ABaseOverAnotherDeviceIsRefusedAndChangesNothing) {
  pwm_SetBaseAddress(0xA400);
  const uint32_t setting = sb_peek(kSbSetting);
  for (uint32_t base : {0x0000u, 0x0200u, 0xFA00u, 0xFC00u}) {
    SCOPED_TRACE(base);
    // Resetting the error before each call keeps a 313 left by the previous one from satisfying
    // the check.
    err_SetMsg(0, "none");
    auto log = accesses_during([&] { pwm_SetBaseAddress(base); });
    EXPECT_EQ(tarnix_GetErrCode(), 313);
    // The refusal comes before any port access, so the setting register is not even read.
    EXPECT_TRUE(log.empty());
    err_SetMsg(0, "none");
    pwm_SetPWMSettingREG(0x00800000u | base);
    EXPECT_EQ(tarnix_GetErrCode(), 313);
    EXPECT_EQ(sb_peek(kSbSetting), setting);
    EXPECT_EQ(tarnix::pwmdx::BaseAddress, 0xA400u);
  }
}

TEST_F(PwmRegisters, DefaultBaseComesFromTheRegisterOnlyWhenDecoded) {
  // The base field holds 0x8400, but without bit 23 it does not count: the call returns 0 and
  // leaves BaseAddress as it was.
  sb_poke(kSbSetting, 0x00008400);  // decode bit clear
  tarnix::pwmdx::BaseAddress = 0xFE00;
  EXPECT_EQ(pwm_SetDefaultBaseAddress(), 0u);
  EXPECT_EQ(tarnix::pwmdx::BaseAddress, 0xFE00u);
  // Bit 23 is now set. The low nine bits are not part of the base: 0x85FF & 0xFE00 = 0x8400.
  sb_poke(kSbSetting, 0x008085FF);
  EXPECT_EQ(pwm_SetDefaultBaseAddress(), 0x8400u);
  EXPECT_EQ(tarnix::pwmdx::BaseAddress, 0x8400u);
}

TEST_F(PwmRegisters, ChannelRegistersFollowTheBase) {
  pwm_SetBaseAddress(0xA000);
  auto log = accesses_during([] {
    pwmdx_SetHREG(2, 7);
    pwmdx_SetLREG(31, 8);
    pwmdx_SetCtrlREG(0, 9);
    pwm_SetINTREG(1);
    pwm_SetSyncREG(2);
  });
  std::vector<std::pair<uint16_t, uint32_t>> written;
  for (const SIM_PortAccess& a : log) {
    EXPECT_EQ(a.width, 4);
    if (a.write) written.emplace_back(a.port, a.value);
  }
  // Each channel takes 12 bytes, so channel 2 lies 24 and channel 31 lies 372 past channel 0's
  // registers. Comparing the whole list also checks the order and that no other write occurred.
  const std::vector<std::pair<uint16_t, uint32_t>> expected{
      {0xA000 + 0x10 + 24, 7}, {0xA000 + 0x0C + 372, 8}, {0xA014, 9}, {0xA000, 1}, {0xA008, 2}};
  EXPECT_EQ(written, expected);
  EXPECT_EQ(pwmdx_ReadHREG(2), 7u);
  EXPECT_EQ(pwmdx_ReadLREG(31), 8u);
  EXPECT_EQ(pwm_ReadINTREG(), 1u);
  EXPECT_EQ(pwm_ReadSyncREG(), 2u);
}

// Control-register operations: what the register read, the call, what it wrote back.
struct CtrlCase {
  const char* name;
  uint32_t before;
  std::function<void()> call;
  // Compared with the logged write, not with a later read of the register.
  uint32_t written;
};

TEST_F(PwmRegisters, ControlRegisterOperationsChangeOnlyTheirField) {
  // Being constexpr, n can be used in the lambdas below without a capture; a plain int could not.
  constexpr int n = 5;
  // The count field is the low 28 bits, counting mode is bit 30 and waveform bit 29. In the first
  // case 0x12345678 loses its top digit, and 0x02345678 joins the kept 0x70000000.
  const CtrlCase cases[] = {
      {"count keeps bits 28..31", 0x70000003, [] { pwmdx_SetPulseCount(n, 0x12345678); },
       0x72345678},
      {"counting mode 1", 0x00000010, [] { pwmdx_SetCountingMode(n, 1); }, 0x40000010},
      {"counting mode 0", 0x60000010, [] { pwmdx_SetCountingMode(n, 0); }, 0x20000010},
      {"counting mode 2 lands in bit 31", 0x00000010, [] { pwmdx_SetCountingMode(n, 2); },
       0x80000010},
      {"waveform 1", 0x40000000, [] { pwmdx_SetWaveform(n, 1); }, 0x60000000},
      {"waveform 0", 0x7FFFFFFF, [] { pwmdx_SetWaveform(n, 0); }, 0x5FFFFFFF},
      {"disable", 0xC0000004, [] { pwmdx_DisablePWM(n); }, 0x40000004},
      {"whole register", 0x12345678, [] { pwmdx_SetCtrlREG(n, 0x0ABCDEF0); }, 0x0ABCDEF0},
  };
  for (const CtrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    poke32(reg_ctrl(n), c.before);
    auto w = writes_to(accesses_during(c.call), reg_ctrl(n));
    // One write per call means no half-changed value ever reaches the register. The ASSERT also
    // stops the test before w[0] is read from an empty vector.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].value, c.written);
  }
}

TEST_F(PwmRegisters, ControlRegisterReadersTakeTheirField) {
  // Bit 30 gives mode 1 and the low 28 bits give the count. The enable bit, 31, is clear.
  poke32(reg_ctrl(7), 0x4FFFFFFE);
  EXPECT_EQ(pwmdx_ReadCountingMode(7), 1);
  EXPECT_EQ(pwmdx_ReadPulseCount(7), 0x0FFFFFFEu);
  EXPECT_EQ(pwmdx_ReadCtrlREG(7), 0x4FFFFFFEu);
}

TEST_F(PwmRegisters, SharedBitRegistersAreReadModifyWritten) {
  pwm_SetSyncREG(0x00000101);
  pwmdx_Lock(4);
  // The mask is channel 31. Starting from 0x101, bits 4 and 31 are added and bit 0 is removed,
  // giving 0x80000110; bit 8 shows that bits no call named survive.
  pwmdx_LockMulti(0x80000000);
  pwmdx_Unlock(0);
  EXPECT_EQ(pwm_ReadSyncREG(), 0x80000110u);
  pwmdx_UnlockMulti(0x80000100);
  EXPECT_EQ(pwm_ReadSyncREG(), 0x00000010u);

  pwm_SetINTREG(0x2);
  pwmdx_EnableINT(31);
  pwmdx_EnableMultiINT(0x30);
  pwmdx_DisableINT(1);
  EXPECT_EQ(pwm_ReadINTREG(), 0x80000030u);
  pwmdx_DisableMultiINT(0x80000010);
  EXPECT_EQ(pwm_ReadINTREG(), 0x20u);
}

TEST_F(PwmRegisters, ClearingFlagsWritesOneOnlyToTheSetFlagsOfTheMask) {
  // Three counted trains of one short pulse each end and raise flags 0..2.
  for (int n = 0; n < 3; ++n) {
    pwmdx_SetHREG(n, 10);
    pwmdx_SetLREG(n, 10);
    pwmdx_SetPulseCount(n, 1);
    // Enabling comes last, once the widths and the count are in place for the train to start with.
    pwmdx_EnablePWM(n);
  }
  while (pwmdx_ReadPulseCount(0) != 0 || pwmdx_ReadPulseCount(1) != 0 ||
         pwmdx_ReadPulseCount(2) != 0) {
  }
  ASSERT_EQ(pwmdx_ReadMultiFLAG(0xFFFFFFFF), 0x7u);
  EXPECT_EQ(pwmdx_ReadMultiFLAG(0x6), 0x6u);
  auto w = writes_to(accesses_during([] { pwmdx_ClearMultiFLAG(0x5); }), kBase + kRegFlag);
  ASSERT_EQ(w.size(), 1u);
  // Writing 1 clears a flag. Flag 1 is set but outside the mask 0x5, so its bit is the one written
  // as 0; a 1 there would lose it. Bits whose flags are not set are written as 1.
  EXPECT_EQ(w[0].value, 0xFFFFFFFDu);
  EXPECT_EQ(pwmdx_ReadMultiFLAG(0xFFFFFFFF), 0x2u);
}

TEST_F(PwmRegisters, MultiChannelEnableVisitsChannelsInAscendingOrder) {
  // Bits 0, 2, 16 and 31. Each channel has its own control register, so this takes one write per
  // channel, unlike the shared bit registers.
  auto log = accesses_during([] { pwmdx_EnableMultiPWM(0x80010005); });
  std::vector<uint16_t> ports;
  for (const SIM_PortAccess& a : log)
    if (a.write) ports.push_back(a.port);
  EXPECT_EQ(ports, (std::vector<uint16_t>{reg_ctrl(0), reg_ctrl(2), reg_ctrl(16), reg_ctrl(31)}));
  for (int n : {0, 2, 16, 31}) EXPECT_NE(peek32(reg_ctrl(n)) & kCtrlEnable, 0u) << n;
  pwmdx_DisableMultiPWM(0x00010004);
  EXPECT_EQ(peek32(reg_ctrl(2)) & kCtrlEnable, 0u);
  EXPECT_EQ(peek32(reg_ctrl(16)) & kCtrlEnable, 0u);
  EXPECT_NE(peek32(reg_ctrl(0)) & kCtrlEnable, 0u);
}

// A channel number the layer has no register for reaches no port at all, whatever
// the call; readers give 0.
TEST_F(PwmRegisters, ChannelsOutsideTheBlockReachNoPort) {
  // 32 is the first number past the block. For all of these a 32-bit shift by n is undefined, and
  // for INT_MIN and INT_MAX 12 * n overflows an int, so the range check has to come before either
  // is computed.
  for (int n : {32, 33, 40, 1000, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(n);
    uint32_t results = 0;
    auto log = accesses_during([&] {
      pwmdx_EnablePin(n);
      pwmdx_DisablePin(n);
      pwmdx_Lock(n);
      pwmdx_Unlock(n);
      pwmdx_EnableINT(n);
      pwmdx_DisableINT(n);
      pwmdx_EnablePWM(n);
      pwmdx_DisablePWM(n);
      pwmdx_SetCountingMode(n, 1);
      pwmdx_SetWaveform(n, 1);
      pwmdx_SetPulseCount(n, 5);
      pwmdx_SetCtrlREG(n, 5);
      pwmdx_SetHREG(n, 5);
      pwmdx_SetLREG(n, 5);
      // The readers' results are ORed together, so a nonzero value from any one of them shows in
      // the single check below.
      results |= static_cast<uint32_t>(pwmdx_ReadCountingMode(n));
      results |= pwmdx_ReadPulseCount(n) | pwmdx_ReadCtrlREG(n);
      results |= pwmdx_ReadHREG(n) | pwmdx_ReadLREG(n);
    });
    EXPECT_TRUE(log.empty()) << log.size() << " accesses, the first at port " << std::hex
                             << (log.empty() ? 0 : log[0].port);
    EXPECT_EQ(results, 0u);
  }
}

}  // namespace
}  // namespace tarnix::test
