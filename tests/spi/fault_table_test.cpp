// SPDX-License-Identifier: MIT
// Every fault of the simulated SPI bus, seen from the calls a program makes: the error
// it gets, how long in virtual time the failing call may take, that the first call once
// the fault is gone works, and that chip select, the south-bridge pin function and the
// GPIO port 3 pins are back as they were when the bus is closed.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "spi/spi_fixture.h"

namespace tarnix::test {
namespace {

enum class Bus { Controller, Software };

// Not a controller fault: the converter is taken off the bus and its data line floats.
constexpr int kConverterGone = -1;

constexpr uint64_t kPortNs = 250;
// A wait gives up once more than 500 ms have passed; the reads spin 100000 times first.
constexpr uint64_t kWaitNs = 502 * kMsNs;
constexpr uint64_t kSpinsNs = 100000 * kPortNs;

constexpr int kChannel = 4;
constexpr double kVolts = 1.25;  // of 0..5 V on the 10-bit converter
constexpr int kCode = 256;

bool reads_channel() {
  return adc_ReadChannel(kChannel, 1, 0) == kCode;
}

struct FaultCase {
  const char* name;
  int fault;
  Bus bus;
  bool call_opens;              // the call is the opening itself
  std::function<bool()> fails;  // true when the call returned its failure value
  int code;
  const char* message;
  uint64_t bound_ns;            // the failing call ends within this much virtual time
  std::function<bool()> works;  // the first call once the fault is gone; true when right
};

const char* const kWriteAdc = "fail to write ADC because SPI fails";
const char* const kReadAdc = "fail to read ADC because SPI fails";
const char* const kNoConverter = "fail to read ADC because the converter doesn't respond";

const FaultCase kFaultCases[] = {
    {"BusyStuckOpening", SIMSPI_FAULT_BUSY_STUCK, Bus::Controller, true,
     [] { return !spi_Init(SPI_CLK_10MHZ); }, 202, "fail to write SPI Control Register", kWaitNs,
     [] { return spi_Init(SPI_CLK_10MHZ); }},
    {"BusyStuckDivisor", SIMSPI_FAULT_BUSY_STUCK, Bus::Controller, false,
     [] { return !spi_SetClockDivisor(3); }, 210,
     "fail to write SPI Control Register because SPI Controller is busy", kWaitNs,
     [] { return spi_SetClockDivisor(3) && (spi_ReadControlREG() & 0x0F) == 3; }},
    {"FifoStaysFullWrite", SIMSPI_FAULT_FIFO_STAYS_FULL, Bus::Controller, false,
     [] { return !spi_Write(0x12); }, 214,
     "fail to write SPI because SPI output-FIFO remains to be full", kWaitNs,
     [] { return spi_WriteFlush(0x12); }},
    {"FifoStaysFullReadChannel", SIMSPI_FAULT_FIFO_STAYS_FULL, Bus::Controller, false,
     [] { return adc_ReadChannel(kChannel, 1, 0) == ADC_READ_FAILED; }, 510, kWriteAdc, kWaitNs,
     reads_channel},
    {"FifoStaysFullBatchOpening", SIMSPI_FAULT_FIFO_STAYS_FULL, Bus::Controller, false,
     [] { return !ad79x8_InitializeMCH(0x08, 1, 0) && !ad79x8_InUse(); }, 510, kWriteAdc, kWaitNs,
     [] { return ad79x8_InitializeMCH(0x08, 1, 0) && adc_ReadMCH()[kChannel] == kCode; }},
    {"FifoNeverDrainsFlush", SIMSPI_FAULT_FIFO_NEVER_DRAINS, Bus::Controller, false,
     [] { return !spi_FIFOFlush(); }, 215, "fail to clear SPI output-FIFO", kWaitNs,
     [] { return spi_FIFOFlush(); }},
    {"FifoNeverDrainsSlaveSelect", SIMSPI_FAULT_FIFO_NEVER_DRAINS, Bus::Controller, false,
     [] { return !spi_EnableSS(); }, 215, "fail to clear SPI output-FIFO", kWaitNs,
     [] { return spi_EnableSS() && spi_DisableSS(); }},
    {"FifoNeverDrainsReadChannel", SIMSPI_FAULT_FIFO_NEVER_DRAINS, Bus::Controller, false,
     [] { return adc_ReadChannel(kChannel, 1, 0) == ADC_READ_FAILED; }, 510, kWriteAdc, kWaitNs,
     reads_channel},
    {"NoInputRead", SIMSPI_FAULT_NO_INPUT, Bus::Controller, false,
     [] { return spi_Read() == SPI_READ_FAILED; }, 219,
     "fail to read SPI input because waiting no data", kWaitNs + kSpinsNs,
     [] { return spi_Read() < 0x100; }},
    // Both halves of the frame are waited for.
    {"NoInputReadChannel", SIMSPI_FAULT_NO_INPUT, Bus::Controller, false,
     [] { return adc_ReadChannel(kChannel, 1, 0) == ADC_READ_FAILED; }, 510, kReadAdc,
     2 * (kWaitNs + kSpinsNs) + kMsNs, reads_channel},
    {"StaleInputStrictRead", SIMSPI_FAULT_STALE_INPUT, Bus::Controller, false,
     [] { return spi_ReadStrict() == SPI_READ_FAILED; }, 219,
     "can't clear overdue data in SPI input buffer", kMsNs,
     [] { return spi_ReadStrict() < 0x100; }},
    {"ConverterGoneReadChannel", kConverterGone, Bus::Controller, false,
     [] { return adc_ReadChannel(kChannel, 1, 0) == ADC_READ_FAILED; }, 510, kNoConverter, kMsNs,
     reads_channel},
    {"ConverterGoneBatchRead", kConverterGone, Bus::Controller, false,
     [] {
       // The control words go out unanswered; only the reads can tell.
       if (!ad79x8_InitializeMCH(0x08, 1, 0)) return false;
       const int* r = adc_ReadMCH();
       return std::all_of(r, r + 8, [](int v) { return v == ADC_READ_FAILED; });
     },
     510, kNoConverter, kMsNs,
     // The converter put back is a fresh part with no sequence: batch mode starts anew.
     [] {
       return ad79x8_Close() && ad79x8_InitializeMCH(0x08, 1, 0) &&
              adc_ReadMCH()[kChannel] == kCode;
     }},
    {"ConverterGoneSoftwareReadChannel", kConverterGone, Bus::Software, false,
     [] { return adc_ReadChannel(kChannel, 1, 0) == ADC_READ_FAILED; }, 510, kNoConverter,
     2 * kMsNs, reads_channel},
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

bool open_bus(Bus bus) {
  // The converter idles its clock high and shifts on falling edges: software mode 4.
  return bus == Bus::Controller ? spi_Init(SPI_CLK_10MHZ) : spi_InitSW(4, 1);
}

void close_bus() {
  spi_Close();
  spi_CloseSW();
}

bool set_fault(int fault) {
  if (fault != kConverterGone) return simspi_SetFault(fault);
  simspi_DetachADC();
  return true;
}

bool clear_fault(int fault) {
  if (fault != kConverterGone) return simspi_SetFault(SIMSPI_FAULT_NONE);
  return simspi_AttachADC(7918) && simspi_SetInput(kChannel, kVolts);
}

class SpiFaultTest : public SpiTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SpiFaultTest, GivesItsErrorInTimeAndTheBusRecovers) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(simspi_AttachADC(7918));
  simspi_SetRefIn(2.5);
  ASSERT_TRUE(simspi_SetInput(kChannel, kVolts));
  simtime_SetCosts(kPortNs, 50);
  // Pins as an earlier user left them: GPIO port 3 bits 7..5 outputs, 3 high.
  port_poke(kGpio3Dir, 0xE0);
  port_poke(kGpio3Data, 0xA8);
  const uint8_t dir = port_peek(kGpio3Dir);
  const uint8_t data = port_peek(kGpio3Data);
  const uint32_t sb = sb_peek(kSbPinFunction);
  sim::Wire& cs = *board().wire("spi.cs");
  sim::Wire& sw_cs = *board().wire("gpio3.0");
  sim::Wire& ss = *board().wire("gpio3.7");
  const bool ss_level = ss.level();

  if (!c.call_opens) {
    ASSERT_TRUE(open_bus(c.bus));
  }
  ASSERT_TRUE(set_fault(c.fault));
  err_SetMsg(0, "%s", "");
  const uint64_t before = simtime_Now();
  EXPECT_TRUE(c.fails());
  EXPECT_LE(simtime_Now() - before, c.bound_ns);
  expect_error(c.code, c.message);
  // No select line is left asserted, and the slave select kept its level.
  EXPECT_TRUE(cs.level());
  EXPECT_TRUE(sw_cs.level());
  EXPECT_EQ(ss.level(), ss_level);
  if (c.call_opens) {
    EXPECT_FALSE(spi_InUse());
    EXPECT_FALSE(io_InUse());
    EXPECT_EQ(sb_peek(kSbPinFunction), sb);
  }

  ASSERT_TRUE(clear_fault(c.fault));
  EXPECT_TRUE(c.works());

  ad79x8_Close();
  close_bus();
  EXPECT_FALSE(io_InUse());
  EXPECT_TRUE(cs.level());
  EXPECT_EQ(sb_peek(kSbPinFunction), sb);
  EXPECT_EQ(port_peek(kGpio3Dir), dir);
  EXPECT_EQ(port_peek(kGpio3Data), data);
}

INSTANTIATE_TEST_SUITE_P(Faults, SpiFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace tarnix::test
