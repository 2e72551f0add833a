// SPDX-License-Identifier: MIT
// The SPI controller's register layer on the simulated controller: base address,
// divisor and error-register writes, and every wait that gives up after 500 ms.
#include <functional>
#include <ostream>
#include <string>

#include "spi/spi_fixture.h"
#include "spi_controller.h"

namespace tarnix::test {
namespace {

using SpidxTest = SpiTest;

TEST_F(SpidxTest, DefaultBaseAddressNeedsTheDecodeFieldToReadOne) {
  struct Case {
    uint32_t nb40;
    unsigned result;
    unsigned base_after;
  } cases[] = {
      {0xFC01, 0xFC00, 0xFC00}, {0xE801, 0xE800, 0xE800},
      {0xE80D, 0xE800, 0xE800},  // bits 3..2 are not part of the test
      {0xE803, 0xFFFF, 0x1230},  // bits 1..0 = 11
      {0xE800, 0xFFFF, 0x1230},  // bits 1..0 = 00
      {0xE802, 0xFFFF, 0x1230},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nb40);
    tarnix::spidx::BaseAddress = 0x1230;
    nb_poke(kNbSpiBase, c.nb40);
    EXPECT_EQ(spi_SetDefaultBaseAddress(), c.result);
    EXPECT_EQ(tarnix::spidx::BaseAddress, c.base_after);
  }
}

TEST_F(SpidxTest, SetBaseAddressMasksTheBridgeButKeepsTheAddressForAccesses) {
  spi_SetBaseAddress(0xE805);
  EXPECT_EQ(nb_peek(kNbSpiBase) & 0xFFFF, 0xE801u);
  EXPECT_EQ(tarnix::spidx::BaseAddress, 0xE805u);
  simport_LogEnable(true);
  spi_ReadControlREG();
  auto log = port_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].port, 0xE805 + kRegControl);
  // The bridge decodes the block from 0xE800, so that port is no register of it.
  ASSERT_EQ(simboard_GuestErrorCount(), 1u);
  EXPECT_NE(std::string(simboard_GuestError(0)).find("offset 0xf"), std::string::npos);
  simboard_GuestErrorsClear();
}

TEST_F(SpidxTest, ClockDivisorOutsideOneToFifteenIsRefusedWithoutTouchingControl) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(spi_SetControlREG(0xB3));
  for (unsigned char code : std::vector<unsigned char>{0, 16, 255}) {
    SCOPED_TRACE(static_cast<int>(code));
    simport_LogEnable(true);
    simport_LogClear();
    EXPECT_FALSE(spi_SetClockDivisor(code));
    expect_error(211, "invalid clock divisor");
    EXPECT_EQ(accesses_to(reg(kRegControl)), 0u);
  }
  simport_LogClear();
  EXPECT_TRUE(spi_SetClockDivisor(15));
  EXPECT_EQ(writes_to(reg(kRegControl)), std::vector<uint8_t>{0xBF});
  EXPECT_EQ(spi_ReadControlREG(), 0xBF);
}

TEST_F(SpidxTest, FifoEnableChangesOnlyBitFour) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(spi_SetControlREG(0xA5));
  ASSERT_TRUE(spi_EnableFIFO());
  EXPECT_EQ(spi_ReadControlREG(), 0xB5);
  ASSERT_TRUE(spi_DisableFIFO());
  EXPECT_EQ(spi_ReadControlREG(), 0xA5);
}

TEST_F(SpidxTest, ErrorClearsWriteOnlyTheirOwnFlags) {
  struct Case {
    void (*clear)();
    uint8_t written;
  } cases[] = {
      {spi_ClearErrors, 0x1E},
      {spierror_ClearSPIBusy, 0x10},
      {spierror_ClearInputOverlap, 0x08},
      {spierror_ClearFIFOUnderrun, 0x04},
      {spierror_ClearFIFOOverrun, 0x02},
  };
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  simport_LogEnable(true);
  for (const auto& c : cases) {
    simport_LogClear();
    c.clear();
    EXPECT_EQ(writes_to(reg(kRegError)), std::vector<uint8_t>{c.written});
    EXPECT_EQ(port_log().size(), 1u);
  }
}

TEST_F(SpidxTest, ChipSelectRegisterFollowsEnableAndDisable) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  spidx_EnableCS();
  EXPECT_EQ(spi_ReadCSREG(), 0);
  spidx_DisableCS();
  EXPECT_EQ(spi_ReadCSREG(), 1);
}

TEST_F(SpidxTest, ReadTwoTakesAReadyByteWithoutStartingAReception) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  simport_LogEnable(true);
  // A reception leaves its byte waiting in the input register.
  port_poke(reg(kRegInput), 0);
  while (!spi_InputReady()) {
  }
  simport_LogClear();
  EXPECT_LT(spidx_Read2(), 0x100u);
  EXPECT_TRUE(writes_to(reg(kRegInput)).empty());
}

// Every wait on the controller gives up after 500 ms of the millisecond clock. The read
// paths spin 100000 times on the status register before they start the clock.
struct TimeoutCase {
  const char* name;
  int fault;
  std::function<bool()> fails;  // true when the call returned its failure value
  int code;
  const char* message;
  bool spins_first;
  size_t polls_before_clock;  // status reads before the millisecond clock is first read
};

const char* const kBusyMsg = "fail to write SPI Control Register because SPI Controller is busy";
const char* const kFullMsg = "fail to write SPI because SPI output-FIFO remains to be full";
const char* const kFlushMsg = "fail to clear SPI output-FIFO";
const char* const kNoDataMsg = "fail to read SPI input because waiting no data";

const TimeoutCase kTimeouts[] = {
    // A wait looks once; only a condition that holds starts the clock.
    {"SetControlREG", SIMSPI_FAULT_BUSY_STUCK, [] { return !spi_SetControlREG(0x13); }, 210,
     kBusyMsg, false, 1},
    {"EnableFIFO", SIMSPI_FAULT_BUSY_STUCK, [] { return !spi_EnableFIFO(); }, 210, kBusyMsg, false,
     1},
    {"DisableFIFO", SIMSPI_FAULT_BUSY_STUCK, [] { return !spi_DisableFIFO(); }, 210, kBusyMsg,
     false, 1},
    {"SetClockDivisor", SIMSPI_FAULT_BUSY_STUCK, [] { return !spi_SetClockDivisor(3); }, 210,
     kBusyMsg, false, 1},
    {"Write", SIMSPI_FAULT_FIFO_STAYS_FULL, [] { return !spidx_Write(0x55); }, 214, kFullMsg, false,
     1},
    // The write's time-out ends the call: no second wait for the drain.
    {"WriteFlushFull", SIMSPI_FAULT_FIFO_STAYS_FULL, [] { return !spidx_WriteFlush(0x55); }, 214,
     kFullMsg, false, 1},
    // The write goes out at once, then the drain waits.
    {"WriteFlushNeverDrains", SIMSPI_FAULT_FIFO_NEVER_DRAINS,
     [] { return !spidx_WriteFlush(0x55); }, 215, kFlushMsg, false, 2},
    {"FIFOFlush", SIMSPI_FAULT_FIFO_NEVER_DRAINS, [] { return !spidx_FIFOFlush(); }, 215, kFlushMsg,
     false, 1},
    // One look at the output FIFO, then the drain's own.
    {"ReadNeverDrains", SIMSPI_FAULT_FIFO_NEVER_DRAINS, [] { return spidx_Read() == 0xFFFF; }, 215,
     kFlushMsg, false, 2},
    // One look at the input, then exactly 100000 spins before the clock.
    {"Read2", SIMSPI_FAULT_NO_INPUT, [] { return spidx_Read2() == 0xFFFF; }, 219, kNoDataMsg, true,
     100001},
    {"Read", SIMSPI_FAULT_NO_INPUT, [] { return spidx_Read() == 0xFFFF; }, 219, kNoDataMsg, true,
     100002},
    // One look for stale input, and none again once it was seen empty.
    {"ReadStrict", SIMSPI_FAULT_NO_INPUT, [] { return spidx_ReadStrict() == 0xFFFF; }, 219,
     kNoDataMsg, true, 100003},
    {"ServiceRead", SIMSPI_FAULT_NO_INPUT, [] { return spi_Read() == 0xFFFF; }, 219, kNoDataMsg,
     true, 100002},
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << c.name;
}

class SpidxTimeoutTest : public SpiTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SpidxTimeoutTest, GivesUpAfterFiveHundredMilliseconds) {
  const TimeoutCase& c = GetParam();
  constexpr uint64_t kPortNs = 250;
  simtime_SetCosts(kPortNs, 50);
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  if (c.fault == SIMSPI_FAULT_FIFO_NEVER_DRAINS) {
    ASSERT_TRUE(spidx_Write(0xA5));
  }
  ASSERT_TRUE(simspi_SetFault(c.fault));

  uint64_t before = simtime_Now();
  EXPECT_TRUE(c.fails());
  uint64_t elapsed = simtime_Now() - before;
  expect_error(c.code, c.message);

  // Polling goes on while at most 500 ms have passed, so the call ends within the
  // millisecond after that, plus the spins that come before the clock is started.
  constexpr uint64_t kSpinsNs = 100000 * kPortNs;
  uint64_t bound = 502 * kMsNs + (c.spins_first ? kSpinsNs : 0);
  EXPECT_GE(elapsed, 500 * kMsNs);
  EXPECT_LE(elapsed, bound);
}

// With port accesses nearly free and every clock read costing a millisecond, the first
// clock read shows as the first gap in the port log. The test counts every poll, so the
// idle skip, which leaves identical polls out and makes gaps of its own, is off.
TEST_P(SpidxTimeoutTest, StartsTheClockOnlyAfterItsFirstLooks) {
  const TimeoutCase& c = GetParam();
  constexpr uint64_t kPortNs = 10;
  simtime_SetIdleSkip(false);
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  if (c.fault == SIMSPI_FAULT_FIFO_NEVER_DRAINS) {
    ASSERT_TRUE(spidx_Write(0xA5));
  }
  ASSERT_TRUE(simspi_SetFault(c.fault));
  simtime_SetCosts(kPortNs, kMsNs);
  simport_LogEnable(true);
  EXPECT_TRUE(c.fails());

  auto log = port_log();
  size_t polls = 0;
  bool clock_read = false;
  for (size_t n = 0; n < log.size() && !clock_read; ++n) {
    clock_read = n > 0 && log[n].time_ns - log[n - 1].time_ns > kPortNs;
    if (!clock_read && !log[n].write && log[n].port == reg(kRegStatus)) ++polls;
  }
  EXPECT_TRUE(clock_read);
  EXPECT_EQ(polls, c.polls_before_clock);
}

TEST_F(SpidxTest, ReadStrictReturnsAByteThatArrivesAfterTheInputWasSeenEmpty) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  // A reception asked for just before the call completes between the call's first and
  // second port access: the stale-input check sees nothing, the fresh read finds it.
  const uint64_t byte_ns = board().find<sim::SpiController>()->byte_time();
  simtime_SetCosts(byte_ns * 3 / 4, 50);
  port_poke(reg(kRegInput), 0);
  simport_LogEnable(true);
  // Nothing selects the converter, so the byte that came in is the floating line.
  EXPECT_EQ(spidx_ReadStrict(), 0xFFu);
  EXPECT_NE(tarnix_GetErrCode(), 219);
  // The byte was taken as it stood; no reception was started for it.
  EXPECT_TRUE(writes_to(reg(kRegInput)).empty());
}

TEST_F(SpidxTest, ReadThatCannotDrainTheOutputNeverStartsAReception) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(spidx_Write(0xA5));
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS));
  simport_LogEnable(true);
  EXPECT_EQ(spidx_Read(), 0xFFFFu);
  EXPECT_EQ(accesses_to(reg(kRegInput)), 0u);
}

TEST_F(SpidxTest, ReadStrictGivesUpOnInputThatNeverEmpties) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_STALE_INPUT));
  simport_LogEnable(true);
  EXPECT_EQ(spidx_ReadStrict(), 0xFFFFu);
  expect_error(219, "can't clear overdue data in SPI input buffer");
  size_t reads = 0;
  for (const auto& a : port_log())
    if (!a.write && a.port == reg(kRegInput)) ++reads;
  EXPECT_EQ(reads, 20u);
}

INSTANTIATE_TEST_SUITE_P(Waits, SpidxTimeoutTest, ::testing::ValuesIn(kTimeouts),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace tarnix::test
