// SPDX-License-Identifier: MIT
// I2C service: opening and closing for the hardware controllers or for software I2C on
// the module pins, the bit-rate search, master transactions under a per-module state
// machine, slave mode by polling and whole-buffer transfers. The per-module wrappers are
// in i2c_wrappers.cpp.
#include "i2c.h"

#include <cstdint>
#include <initializer_list>

#include "common.h"
#include "export.h"
#include "gpio_ports.h"
#include "i2c_bitbang.h"
#include "i2c_regs.h"
#include "i2c_state.h"
#include "io.h"
#include "south_bridge.h"

using tarnix::i2c::kModules;
using tarnix::i2c::valid_address;
using tarnix::i2c::valid_base;
using tarnix::i2c::valid_module;
using tarnix::i2c::bitbang::clear_bus;
using tarnix::i2c::bitbang::i2csw_Read;
using tarnix::i2c::bitbang::i2csw_Start;
using tarnix::i2c::bitbang::i2csw_Stop;
using tarnix::i2c::bitbang::i2csw_Write;

extern "C" {
int I2C_ioSection = -1;
int I2C_action[kModules] = {I2C_STATE_OFF, I2C_STATE_OFF};
int I2C_speedMode[kModules] = {I2C_SPEED_STANDARD, I2C_SPEED_STANDARD};
uint8_t I2C_curAddr[kModules] = {0, 0};
int I2C_count[kModules] = {0, 0};
I2C_RestartInfo I2C_rsInfo[kModules] = {};
int OLD_I2CGPIO3FLAG[kModules] = {0, 0};
uint8_t OLD_I2CGPIO3DIR[kModules] = {0, 0};
uint8_t OLD_I2CGPIO3VAL[kModules] = {0, 0};
bool I2C_needReset[kModules] = {false, false};
}

void tarnix::i2c::reset_state() {
  I2C_ioSection = -1;
  for (int dev = 0; dev < kModules; ++dev) {
    I2C_action[dev] = I2C_STATE_OFF;
    I2C_swMode[dev] = 0;
    I2C_speedMode[dev] = I2C_SPEED_STANDARD;
    I2CSW_delay[dev] = 0;
    I2C_curAddr[dev] = 0;
    I2C_count[dev] = 0;
    I2C_rsInfo[dev] = {};
    OLD_I2CGPIO3FLAG[dev] = 0;
    OLD_I2CGPIO3DIR[dev] = 0;
    OLD_I2CGPIO3VAL[dev] = 0;
    I2C_needReset[dev] = false;
  }
  reset_base();
}

namespace {

constexpr int kErrAlreadyOpen = 600;
constexpr int kErrResetFailed = 602;
constexpr int kErrNoResponse = 620;
using tarnix::i2c::kErrArbitrationLost;
using tarnix::i2c::kErrNoAck;
constexpr int kErrUsage = 630;

constexpr uint32_t kSpeedFailed = 0xFFFFFFFFu;

namespace regs = tarnix::i2c::regs;
using regs::kBits;
using regs::pin_mask;
using regs::scl_bit;
using regs::sda_bit;

// The bit of south-bridge register 0xCC that gives a module's two pins the I2C function;
// cleared, they are plain pins of GPIO port 3.
constexpr uint8_t kSbPinFunction = tarnix::sb::I2cPinFunction::kIndex;
constexpr uint32_t OLD_I2CGPIO3MASK[kModules] = {tarnix::sb::I2c0Pins::kMask,
                                                 tarnix::sb::I2c1Pins::kMask};

namespace gpio = tarnix::gpio;
constexpr gpio::DataRegister kGpio3Data = gpio::kPort3.data();
constexpr gpio::DirectionRegister kGpio3Dir = gpio::kPort3.direction();
constexpr gpio::DataRegister kGpio2Data = gpio::kPort2.data();
constexpr gpio::DirectionRegister kGpio2Dir = gpio::kPort2.direction();
constexpr uint8_t kResetPinBit = 0x80;

// Every board version carries module 0 only.
constexpr int kPermittedModules = 0x1;

constexpr unsigned int kFirmwareBase = 0xFFFF;
constexpr uint32_t kFallbackBase = 0xFB00;
constexpr uint8_t kAllInterrupts = kBits<regs::CtrlInterrupts>;
constexpr uint8_t kFlagBits = kBits<regs::StatFlags>;  // cleared by writing 1
constexpr uint32_t kOpeningRate = 100000;
constexpr uint8_t kOpeningSlaveAddr = 0x7F;

// Bit-rate search: rate = kModuleClock / (d1 * d2).
constexpr uint32_t kModuleClock = 33000000;
constexpr uint32_t kMinDiv1 = 10;
constexpr uint32_t kMaxDiv1 = 255;
constexpr uint32_t kMaxDiv2 = 128;
constexpr uint32_t kStandardLimit = 100000;
constexpr uint32_t kFastLimit = 400000;

// Status register flags, as the bytes read from it hold them.
constexpr uint8_t kStatMaster = kBits<regs::StatMaster>;
constexpr uint8_t kStatSlaveEnd = kBits<regs::StatSlaveEnd>;
constexpr uint8_t kStatArLoss = kBits<regs::StatArLoss>;
constexpr uint8_t kStatAckErr = kBits<regs::StatAckErr>;
constexpr uint8_t kStatTxDone = kBits<regs::StatTxDone>;
constexpr uint8_t kStatRxRdy = kBits<regs::StatRxRdy>;
constexpr uint8_t kStatSlaveWreq = kBits<regs::StatSlaveWreq>;
// What a master transaction raises; a new one must not see them from the last one.
constexpr uint8_t kMasterFlags = kStatArLoss | kStatAckErr | kStatTxDone | kStatRxRdy;

// Hardware waits: a tight phase counted in polls, then a timed phase.
constexpr uint32_t kFastPolls = 100000;
constexpr uint32_t kWaitTimeoutMs = 500;

constexpr uint8_t kHighSpeedMasterCode = 7;  // address byte 0x0E
constexpr uint32_t kRestartSettleUs = 150;

constexpr int kReadBit = 1;

// Half a clock of the bus clear on the hardware path, where no software step delay is
// set: a standard-mode clock, which every device takes.
constexpr uint32_t kBusClearStepUs = 5;

bool software(int dev) {
  return I2C_swMode[dev] != 0;
}
bool hardware(int dev) {
  return I2C_swMode[dev] == 0;
}
uint8_t direction(uint8_t rwbit) {
  return rwbit != 0 ? kReadBit : 0;
}
int opened_state(uint8_t rwbit) {
  return rwbit != 0 ? I2C_STATE_MASTER_RX_START : I2C_STATE_MASTER_TX;
}

// --- Pin hand-over ---------------------------------------------------------------------------
// Gives the module's pins to GPIO port 3, noting what opening found so closing can put
// it back.
void claim_pins(int dev) {
  uint32_t function = read_sb_reg(kSbPinFunction);
  OLD_I2CGPIO3FLAG[dev] = static_cast<int>(function & OLD_I2CGPIO3MASK[dev]);
  write_sb_reg(kSbPinFunction, function & ~OLD_I2CGPIO3MASK[dev]);
  OLD_I2CGPIO3DIR[dev] = static_cast<uint8_t>(gpio::read(kGpio3Dir) & pin_mask(dev));
  OLD_I2CGPIO3VAL[dev] = static_cast<uint8_t>(gpio::read(kGpio3Data) & pin_mask(dev));
}

void restore_pins(int dev) {
  gpio::replace(kGpio3Dir, pin_mask(dev), OLD_I2CGPIO3DIR[dev]);
  gpio::replace(kGpio3Data, pin_mask(dev), OLD_I2CGPIO3VAL[dev]);
  uint32_t r = read_sb_reg(kSbPinFunction) & ~OLD_I2CGPIO3MASK[dev];
  write_sb_reg(kSbPinFunction, r | static_cast<uint32_t>(OLD_I2CGPIO3FLAG[dev]));
}

// --- Bit-rate search ---------------------------------------------------------------------------
uint32_t clkerr(uint32_t bps, uint32_t product) {
  if (product == 0) return UINT32_MAX;
  uint32_t rate = kModuleClock / product;
  return rate > bps ? rate - bps : bps - rate;
}

// --- Hardware waits ------------------------------------------------------------------------------
template <typename Ready>
bool poll_until(Ready ready) {
  for (uint32_t n = 0; n < kFastPolls; ++n)
    if (ready()) return true;
  uint32_t t0 = timer_nowtime();
  while (timer_nowtime() - t0 < kWaitTimeoutMs)
    if (ready()) return true;
  return false;
}

bool status_has(int dev, uint8_t bit) {
  return (i2c_ReadStatREG(dev) & bit) != 0;
}

// Waits for `done` (transmit done or receive ready), then reads what the controller
// reported with it. The acknowledge-error bit means nothing after a byte this module
// received.
bool check_done(int dev, uint8_t done) {
  poll_until([dev, done] { return status_has(dev, done); });
  uint8_t status = i2c_ReadStatREG(dev);
  i2c_ClearSTAT(dev, done);
  bool lost = (status & kStatArLoss) != 0;
  bool nak = done == kStatTxDone && (status & kStatAckErr) != 0;
  if (lost) {
    err_SetMsg(kErrArbitrationLost, "arbitration loss for I2C bus");
    i2cmaster_ClearARLoss(dev);
  }
  if (nak) {
    err_SetMsg(kErrNoAck, "receive no ACK after transmitting");
    i2cmaster_ClearAckErr(dev);
  }
  if (lost || nak) return false;
  if ((status & kStatMaster) == 0) {
    err_SetMsg(kErrNoResponse, "I2C%d module isn't in Master Mode", dev);
    return false;
  }
  if ((status & done) == 0) {
    err_SetMsg(kErrNoResponse, "I2C%d module doesn't respond", dev);
    I2C_needReset[dev] = true;
    return false;
  }
  return true;
}

bool check_TX_done(int dev) {
  return check_done(dev, kStatTxDone);
}
bool check_RX_done(int dev) {
  return check_done(dev, kStatRxRdy);
}

bool check_STOP_done(int dev) {
  if (poll_until([dev] { return i2cmaster_CheckStopBit(dev) == 0; })) return true;
  err_SetMsg(kErrNoResponse, "fail to stop the transaction");
  I2C_needReset[dev] = true;
  return false;
}

// Address phase through the controller: start (or repeated start) and the address byte.
bool i2cmaster_Start1(int dev, uint8_t addr, uint8_t rwbit) {
  if (i2c_IsMaster(dev) == 0) {
    err_SetMsg(kErrUsage, "can't start a transaction in Slave state");
    return false;
  }
  i2cmaster_WriteAddrREG(dev, addr, rwbit);
  return check_TX_done(dev);
}

// A new transaction inherits nothing from the last one. A module that gave up waiting may
// still be busy with that transaction (it finishes a byte once a held clock is let go,
// and raises its flags long after the library stopped looking), and a stop request that
// never completed would go out straight after the new address: either way the module is
// reset first. Flags nobody cleared (after a failure, or after the caller's own register
// writes) would pass a stale transmit done off as the new address's, or a stale
// acknowledge error as its failure. A module that a remote master is talking to is left
// alone: those flags belong to that exchange, and the address phase refuses to start
// there.
bool clear_leftovers(int dev) {
  if (i2c_IsMaster(dev) == 0) return true;
  if (I2C_needReset[dev] || i2cmaster_CheckStopBit(dev) != 0) {
    if (!tarnix::i2c::reset_keeping_settings(dev)) return false;
    I2C_needReset[dev] = false;
  }
  i2c_ClearSTAT(dev, kMasterFlags);
  return true;
}

// --- Transaction helpers -----------------------------------------------------------------
// After a repeated start: the new transaction is open with the recorded direction and count.
bool enter_restarted(int dev, bool started) {
  if (!started) return false;
  I2C_action[dev] = opened_state(I2C_rsInfo[dev].rwbit);
  I2C_count[dev] = I2C_rsInfo[dev].count;
  return true;
}

// Hardware only: before the last byte is received, the controller must know what comes
// after it, a stop or the repeated start's address.
void arm_end(int dev) {
  const I2C_RestartInfo& rs = I2C_rsInfo[dev];
  if (rs.restart) {
    i2cmaster_WriteAddrREG(dev, rs.addr, rs.rwbit);
    delay_us(kRestartSettleUs);
  } else {
    i2cmaster_SetStopBit(dev);
  }
}

bool refuse_null(const void* buf, int size, const char* function) {
  if (buf != nullptr || size < 1) return false;
  err_SetMsg(kErrUsage, "%s() receives a NULL buffer", function);
  return true;
}

bool refuse_count(int count) {
  if (count >= 1) return false;
  err_SetMsg(kErrUsage, "the number of bytes to read/write must > 0");
  return true;
}

bool read_into(uint8_t* buf, int size) {
  for (int i = 0; i < size; ++i) {
    unsigned int v = i2cmaster_ReadN(0);
    if (v == I2C_READ_FAILED) return false;
    buf[i] = static_cast<uint8_t>(v);
  }
  return true;
}

bool sensor_read(const char* function, uint8_t addr, const uint8_t* cmd, int csize, uint8_t* buf,
                 int size) {
  if (refuse_null(cmd, csize, function) || refuse_null(buf, size, function)) return false;
  if (refuse_count(csize)) return false;
  // A read of nothing would leave module 0 inside an open read transaction after the
  // repeated start, refusing every later start; refuse it before the bus is touched.
  if (refuse_count(size)) return false;
  if (!i2cmaster_StartN(0, addr, 0, csize) || !i2cmaster_SetRestartN(0, kReadBit, size))
    return false;
  for (int i = 0; i < csize; ++i)
    if (!i2cmaster_WriteN(0, cmd[i])) return false;
  return read_into(buf, size);
}

}  // namespace

// --- Opening and closing -----------------------------------------------------------------
TARNIX_API bool i2c_Init2(unsigned int baseaddr, int usedmodule, int i2c0irq, int i2c1irq) {
  if (I2C_ioSection != -1) {
    err_SetMsg(kErrAlreadyOpen, "I2C lib was already opened");
    return false;
  }
  if (baseaddr != kFirmwareBase && !valid_base(baseaddr)) return false;
  I2C_ioSection = io_Init();
  if (I2C_ioSection == -1) return false;

  if (baseaddr != kFirmwareBase)
    i2c_SetBaseAddress(baseaddr);
  else if (i2c_SetDefaultBaseAddress() == 0)
    i2c_SetBaseAddress(kFallbackBase);

  usedmodule &= kPermittedModules;
  i2c1irq = 0;
  i2c_SetIRQ(i2c0irq, i2c1irq);

  for (int dev = 0; dev < kModules; ++dev) {
    I2C_action[dev] = I2C_STATE_OFF;
    I2C_swMode[dev] = 0;
  }
  for (int dev = 0; dev < kModules; ++dev) {
    if (((usedmodule >> dev) & 1) == 0) continue;
    I2C_action[dev] = I2C_STATE_IDLE;
    claim_pins(dev);
    // The pins are GPIO pins until the controller gets them below: the moment to free a
    // bus that a device still holds.
    clear_bus(dev, kBusClearStepUs);
    if (!i2c_Reset(dev)) {
      i2c_Close();
      err_SetMsg(kErrResetFailed, "can't reset the I2C modules");
      return false;
    }
    I2C_needReset[dev] = false;
    i2c_DisableINT(dev, kAllInterrupts);
    i2c_ClearSTAT(dev, kFlagBits);
    i2c_DisableNoiseFilter(dev);
    i2c_DisableStandardHSM(dev);
    i2c_SetSpeed(dev, I2C_SPEED_AUTO, kOpeningRate);
    i2cslave_SetAddr(dev, kOpeningSlaveAddr);
    i2cslave_EnableACK(dev);
    write_sb_reg(kSbPinFunction, read_sb_reg(kSbPinFunction) | OLD_I2CGPIO3MASK[dev]);
  }
  return true;
}

TARNIX_API bool i2c_Initialize(int irq) {
  return i2c_Init2(kFirmwareBase, 1, irq, 0);
}

TARNIX_API bool i2c_Init(int mode, uint32_t bps) {
  if (!i2c_Initialize(0)) return false;
  return i2c_SetSpeed(0, mode, bps) != kSpeedFailed;
}

TARNIX_API void i2c_Close(void) {
  if (I2C_ioSection == -1) return;
  for (int dev = 0; dev < kModules; ++dev) {
    if (I2C_action[dev] == I2C_STATE_OFF) continue;
    restore_pins(dev);
    I2C_action[dev] = I2C_STATE_OFF;
  }
  io_Close(I2C_ioSection);
  I2C_ioSection = -1;
}

TARNIX_API bool i2c_InUse(void) {
  return I2C_ioSection != -1;
}

TARNIX_API bool i2c_InitSW2(int usedmodule, int swmode0, uint32_t delay0, int swmode1,
                            uint32_t delay1) {
  if (I2C_ioSection != -1) {
    err_SetMsg(kErrAlreadyOpen, "I2C lib was already opened");
    return false;
  }
  for (uint32_t delay : {delay0, delay1}) {
    if (delay <= I2CSW_MAX_DELAY) continue;
    err_SetMsg(kErrUsage, "software I2C step delay %lu us is above the maximum of %lu us",
               static_cast<unsigned long>(delay), static_cast<unsigned long>(I2CSW_MAX_DELAY));
    return false;
  }
  I2C_ioSection = io_Init();
  if (I2C_ioSection == -1) return false;

  usedmodule &= kPermittedModules;
  I2C_swMode[0] = swmode0;
  I2C_swMode[1] = swmode1;
  I2CSW_delay[0] = delay0;
  I2CSW_delay[1] = delay1;
  for (int dev = 0; dev < kModules; ++dev) I2C_action[dev] = I2C_STATE_OFF;
  for (int dev = 0; dev < kModules; ++dev) {
    if (((usedmodule >> dev) & 1) == 0) continue;
    I2C_action[dev] = I2C_STATE_IDLE;
    claim_pins(dev);
    clear_bus(dev, I2CSW_delay[dev]);  // leaves both lines released
  }
  return true;
}

TARNIX_API bool i2c_InitSW(int swmode, uint32_t delay) {
  return i2c_InitSW2(1, swmode, delay, swmode, 0);
}

TARNIX_API void i2c_CloseSW(void) {
  i2c_Close();
}

// --- Speed -------------------------------------------------------------------------------
TARNIX_API uint32_t i2c_SetSpeed(int dev, int mode, uint32_t bps) {
  if (!valid_module(dev)) return kSpeedFailed;
  if (I2C_action[dev] != I2C_STATE_IDLE) {
    err_SetMsg(kErrUsage, "can only set I2C's speed when it is idle");
    return kSpeedFailed;
  }
  if (mode == I2C_SPEED_AUTO) {
    if (bps <= kStandardLimit)
      mode = I2C_SPEED_STANDARD;
    else if (bps <= kFastLimit)
      mode = I2C_SPEED_FAST;
    else
      mode = I2C_SPEED_HIGH;
  }
  uint32_t d1 = kMaxDiv1;
  uint32_t d2 = kMaxDiv2;
  if (bps != 0) {
    d1 = kMinDiv1;
    d2 = 1;
    for (uint32_t i = 1; i <= kMaxDiv2; ++i) {
      // Formed in 64 bits: a high rate times the divisor must not wrap to 0.
      uint64_t f64 = kModuleClock / (uint64_t{bps} * i);
      uint32_t f = f64 < kMinDiv1   ? kMinDiv1
                   : f64 > kMaxDiv1 ? kMaxDiv1
                                    : static_cast<uint32_t>(f64);
      if (f < kMaxDiv1 && clkerr(bps, (f + 1) * i) < clkerr(bps, f * i)) ++f;
      if (clkerr(bps, f * i) < clkerr(bps, d1 * d2)) {
        d1 = f;
        d2 = i;
      }
    }
  }
  i2c_SetCLKREG(dev, mode != I2C_SPEED_STANDARD ? 1 : 0, static_cast<uint8_t>(d1),
                static_cast<uint8_t>(d2 - 1));
  I2C_speedMode[dev] = mode;
  return kModuleClock / (d1 * d2);
}

// --- Reset pin ---------------------------------------------------------------------------
namespace {
bool has_reset_pin() {
  int ver = tarnix_GetVTVer();
  return ver == VTVER_110 || ver == VTVER_50;
}
}  // namespace

TARNIX_API void i2c_SetResetPin(void) {
  if (!has_reset_pin()) return;
  gpio::set_bits(kGpio2Dir, kResetPinBit);
  gpio::set_bits(kGpio2Data, kResetPinBit);
}

TARNIX_API void i2c_ClearResetPin(void) {
  if (!has_reset_pin()) return;
  gpio::set_bits(kGpio2Dir, kResetPinBit);
  gpio::clear_bits(kGpio2Data, kResetPinBit);
}

// --- Master transactions -----------------------------------------------------------------
TARNIX_API bool i2cmaster_Start(int dev, uint8_t addr, uint8_t rwbit) {
  if (!valid_module(dev) || !valid_address(addr)) return false;
  if (I2C_action[dev] != I2C_STATE_IDLE) {
    err_SetMsg(kErrUsage, "can't start a transaction because I2C%d isn't idle", dev);
    return false;
  }
  I2C_rsInfo[dev].restart = false;
  // Any non-zero rwbit means read; only bit 0 may reach the address byte, or a larger
  // value would address the next device up.
  rwbit = direction(rwbit);
  bool ok;
  if (software(dev)) {
    ok = i2csw_Start(dev, addr, rwbit, false);
  } else {
    ok = clear_leftovers(dev);
    ok = ok &&
         (I2C_speedMode[dev] != I2C_SPEED_HIGH || i2cmaster_Start1(dev, kHighSpeedMasterCode, 0));
    ok = ok && i2cmaster_Start1(dev, addr, rwbit);
  }
  if (!ok) return false;
  I2C_curAddr[dev] = addr;
  I2C_action[dev] = opened_state(rwbit);
  return true;
}

TARNIX_API bool i2cmaster_Write(int dev, uint8_t val) {
  if (!valid_module(dev)) return false;
  if (I2C_action[dev] != I2C_STATE_MASTER_TX) {
    err_SetMsg(kErrUsage, "must start a correct transaction before writing data");
    return false;
  }
  bool ok;
  if (software(dev)) {
    ok = i2csw_Write(dev, val);
  } else {
    i2c_WriteDataREG(dev, val);
    ok = check_TX_done(dev);
  }
  if (!ok) I2C_action[dev] = I2C_STATE_IDLE;
  return ok;
}

TARNIX_API bool i2cmaster_WriteLast(int dev, uint8_t val) {
  if (!i2cmaster_Write(dev, val)) return false;
  I2C_action[dev] = I2C_STATE_IDLE;
  I2C_RestartInfo& rs = I2C_rsInfo[dev];
  if (rs.restart) {
    rs.restart = false;
    return enter_restarted(dev, software(dev) ? i2csw_Start(dev, rs.addr, rs.rwbit, true)
                                              : i2cmaster_Start1(dev, rs.addr, rs.rwbit));
  }
  if (software(dev)) {
    i2csw_Stop(dev);
    return true;
  }
  i2cmaster_SetStopBit(dev);
  return check_STOP_done(dev);
}

TARNIX_API unsigned int i2cmaster_Read1(int dev, bool secondLast) {
  if (!valid_module(dev)) return I2C_READ_FAILED;
  switch (I2C_action[dev]) {
    case I2C_STATE_MASTER_RX_START:
      // Reading the data register starts the reception of the first byte.
      if (hardware(dev)) (void)i2c_ReadDataREG(dev);
      I2C_action[dev] = I2C_STATE_MASTER_RX;
      break;
    case I2C_STATE_MASTER_RX:
      break;
    case I2C_STATE_MASTER_RX_LAST:
      err_SetMsg(kErrUsage, "call i2cmaster_ReadLast() to read the last byte");
      return I2C_READ_FAILED;
    default:
      err_SetMsg(kErrUsage, "must start a correct transaction before reading data");
      return I2C_READ_FAILED;
  }
  if (hardware(dev)) {
    if (!check_RX_done(dev)) {
      I2C_action[dev] = I2C_STATE_IDLE;
      return I2C_READ_FAILED;
    }
    if (secondLast) arm_end(dev);
  }
  if (secondLast) I2C_action[dev] = I2C_STATE_MASTER_RX_LAST;
  return software(dev) ? i2csw_Read(dev, false) : i2c_ReadDataREG(dev);
}

TARNIX_API unsigned int i2cmaster_ReadLast(int dev) {
  if (!valid_module(dev)) return I2C_READ_FAILED;
  switch (I2C_action[dev]) {
    case I2C_STATE_MASTER_RX_START:
      // A one-byte read: what follows the byte is armed before its reception starts.
      if (hardware(dev)) arm_end(dev);
      break;
    case I2C_STATE_MASTER_RX_LAST:
      I2C_action[dev] = I2C_STATE_MASTER_RX;
      break;
    case I2C_STATE_MASTER_RX:
      err_SetMsg(kErrUsage, "set Second-Last-Read before calling %s()", "i2cmaster_ReadLast");
      return I2C_READ_FAILED;
    default:
      err_SetMsg(kErrUsage, "must start a correct transaction before reading data");
      return I2C_READ_FAILED;
  }
  unsigned int value = software(dev) ? i2csw_Read(dev, true) : i2cmaster_Read1(dev, false);
  I2C_action[dev] = I2C_STATE_IDLE;
  if (value == I2C_READ_FAILED) return I2C_READ_FAILED;
  I2C_RestartInfo& rs = I2C_rsInfo[dev];
  if (rs.restart) {
    // In hardware the address went out with the last byte's arming; only its end is left.
    rs.restart = false;
    bool started = software(dev) ? i2csw_Start(dev, rs.addr, rs.rwbit, true) : check_TX_done(dev);
    return enter_restarted(dev, started) ? value : I2C_READ_FAILED;
  }
  if (software(dev)) {
    i2csw_Stop(dev);
    return value;
  }
  return check_STOP_done(dev) ? value : I2C_READ_FAILED;
}

TARNIX_API bool i2cmaster_SetRestart(int dev, uint8_t addr, uint8_t rwbit) {
  if (!valid_module(dev) || !valid_address(addr)) return false;
  if (I2C_action[dev] != I2C_STATE_MASTER_TX && I2C_action[dev] != I2C_STATE_MASTER_RX_START) {
    err_SetMsg(kErrUsage, "wrong time to call %s()", "i2cmaster_SetRestart");
    return false;
  }
  I2C_rsInfo[dev] = I2C_RestartInfo{true, addr, direction(rwbit), 0};
  return true;
}

TARNIX_API bool i2cmaster_StartN(int dev, uint8_t addr, uint8_t rwbit, int count) {
  if (!valid_module(dev)) return false;
  if (refuse_count(count)) return false;
  if (!i2cmaster_Start(dev, addr, rwbit)) return false;
  I2C_count[dev] = count;
  return true;
}

TARNIX_API bool i2cmaster_WriteN(int dev, uint8_t val) {
  if (!valid_module(dev)) return false;
  if (I2C_count[dev] == 0) return true;
  if (--I2C_count[dev] == 0) return i2cmaster_WriteLast(dev, val);
  if (!i2cmaster_Write(dev, val)) {
    I2C_count[dev] = 0;
    return false;
  }
  return true;
}

TARNIX_API unsigned int i2cmaster_ReadN(int dev) {
  if (!valid_module(dev)) return I2C_READ_FAILED;
  if (I2C_count[dev] == 0) return 0;
  int left = --I2C_count[dev];
  unsigned int value = left == 0   ? i2cmaster_ReadLast(dev)
                       : left == 1 ? i2cmaster_Read1(dev, true)
                                   : i2cmaster_Read1(dev, false);
  if (value == I2C_READ_FAILED) I2C_count[dev] = 0;
  return value;
}

TARNIX_API bool i2cmaster_SetRestartN(int dev, uint8_t rwbit, int count) {
  if (!valid_module(dev)) return false;
  // The count of the transaction the repeated start opens is checked as StartN checks its
  // own: a count below 1 would run the counted reads and writes past their last byte.
  if (refuse_count(count)) return false;
  if (!i2cmaster_SetRestart(dev, I2C_curAddr[dev], rwbit)) return false;
  I2C_rsInfo[dev].count = count;
  return true;
}

// --- Slave mode --------------------------------------------------------------------------
TARNIX_API int i2cslave_Listen(int dev) {
  constexpr int kListenError = static_cast<int>(I2C_READ_FAILED);
  if (!valid_module(dev)) return kListenError;
  switch (I2C_action[dev]) {
    case I2C_STATE_OFF:
      err_SetMsg(kErrUsage, "must enable the I2C module first");
      return kListenError;
    case I2C_STATE_IDLE:
      if (i2c_IsMaster(dev) == 1) return I2C_LISTEN_REFUSED;
      I2C_action[dev] = I2C_STATE_SLAVE_LISTEN;
      return I2C_LISTEN_BEGUN;
    case I2C_STATE_SLAVE_LISTEN: {
      uint8_t status = i2c_ReadStatREG(dev);
      if ((status & kStatRxRdy) != 0) {
        I2C_action[dev] = I2C_STATE_SLAVE_RX_READY;
        return I2C_LISTEN_RX_READY;
      }
      if ((status & kStatSlaveEnd) != 0) {
        i2c_ClearSTAT(dev, kFlagBits);
        I2C_action[dev] = I2C_STATE_IDLE;
        return I2C_LISTEN_DONE;
      }
      if ((status & kStatSlaveWreq) != 0) {
        I2C_action[dev] = I2C_STATE_SLAVE_TX_REQ;
        return I2C_LISTEN_TX_REQUEST;
      }
      return I2C_LISTEN_PENDING;
    }
    case I2C_STATE_SLAVE_TX_REQ:
    case I2C_STATE_SLAVE_RX_READY:
      err_SetMsg(kErrUsage, "must deal with the salve read/write request");
      return kListenError;
    default:
      err_SetMsg(kErrUsage, "can't use %s() when I2C master is working", "i2cslave_Listen");
      return kListenError;
  }
}

TARNIX_API unsigned int i2cslave_Read(int dev) {
  if (!valid_module(dev)) return I2C_READ_FAILED;
  if (I2C_action[dev] != I2C_STATE_SLAVE_RX_READY) {
    err_SetMsg(kErrUsage, "slave must read data only when data is ready");
    return I2C_READ_FAILED;
  }
  // The flag goes first: the controller holds the remote master until it is cleared.
  i2c_ClearRXRdy(dev);
  I2C_action[dev] = I2C_STATE_SLAVE_LISTEN;
  return i2c_ReadDataREG(dev);
}

TARNIX_API bool i2cslave_Write(int dev, uint8_t val) {
  if (!valid_module(dev)) return false;
  if (I2C_action[dev] != I2C_STATE_SLAVE_TX_REQ) {
    err_SetMsg(kErrUsage, "slave must write data only when being requested");
    return false;
  }
  i2cslave_ClearSlaveWREQ(dev);
  i2c_WriteDataREG(dev, val);
  // One more look after a time-out; a byte that has gone out costs no second read.
  auto sent = [dev] { return status_has(dev, kStatTxDone); };
  if (!poll_until(sent) && !sent()) {
    err_SetMsg(kErrNoResponse, "the I2C module doesn't respond");
    I2C_action[dev] = I2C_STATE_IDLE;
    return false;
  }
  i2c_ClearTXDone(dev);
  I2C_action[dev] = I2C_STATE_SLAVE_LISTEN;
  return true;
}

// --- Whole-buffer transfers on module 0 --------------------------------------------------
TARNIX_API bool i2c_Send(uint8_t addr, const uint8_t* buf, int size) {
  if (refuse_null(buf, size, "i2c_Send")) return false;
  if (!i2cmaster_StartN(0, addr, 0, size)) return false;
  for (int i = 0; i < size; ++i)
    if (!i2cmaster_WriteN(0, buf[i])) return false;
  return true;
}

TARNIX_API bool i2c_Receive(uint8_t addr, uint8_t* buf, int size) {
  if (refuse_null(buf, size, "i2c_Receive")) return false;
  if (!i2cmaster_StartN(0, addr, kReadBit, size)) return false;
  return read_into(buf, size);
}

TARNIX_API bool i2c_SensorReadEX(uint8_t addr, const uint8_t* cmd, int csize, uint8_t* buf,
                                 int size) {
  return sensor_read("i2c_SensorReadEX", addr, cmd, csize, buf, size);
}

TARNIX_API bool i2c_SensorRead(uint8_t addr, uint8_t cmd, uint8_t* buf, int size) {
  return sensor_read("i2c_SensorRead", addr, &cmd, 1, buf, size);
}
