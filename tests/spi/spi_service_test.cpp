// SPDX-License-Identifier: MIT
// The SPI service on the simulated board: opening and closing in both modes with the
// bits they save, the divisor chosen from the DRAM clock, the software clock modes on
// the GPIO port 3 wires, and the select lines.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "spi/spi_fixture.h"

namespace tarnix::test {
namespace {

using SpiServiceTest = SpiTest;

// --- Divisor ---------------------------------------------------------------------------
struct DivisorCase {
  unsigned dram_field;
  uint32_t dram_mhz;
  int mode;
  unsigned char code;
};

void PrintTo(const DivisorCase& c, std::ostream* os) {
  *os << c.dram_mhz << " MHz mode " << c.mode;
}

class SpiDivisorTest : public SpiTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(SpiDivisorTest, OpeningProgramsTheNearestDivisor) {
  const DivisorCase& c = GetParam();
  simboard_SetClockFields(c.dram_field, 9);
  ASSERT_TRUE(spi_Init(c.mode));
  ASSERT_EQ(io_GetDRAMCLK(), c.dram_mhz);
  EXPECT_EQ(spi_CalcClockDivisor(c.mode), c.code);
  EXPECT_EQ(spi_ReadControlREG(), 0x10 | c.code);
}

INSTANTIATE_TEST_SUITE_P(DramClocks, SpiDivisorTest,
                         ::testing::Values(DivisorCase{0, 166, SPI_CLK_10MHZ, 8},
                                           DivisorCase{1, 200, SPI_CLK_10MHZ, 10},
                                           // The differences still fall at code 15.
                                           DivisorCase{4, 300, SPI_CLK_10MHZ, 15},
                                           DivisorCase{0, 166, SPI_CLK_150MHZ, 1},
                                           DivisorCase{6, 366, SPI_CLK_150MHZ, 1},
                                           // 200 and 100 MHz are equally far from 150.
                                           DivisorCase{7, 400, SPI_CLK_150MHZ, 2}));

// --- Opening and closing -----------------------------------------------------------------
TEST_F(SpiServiceTest, HardwareOpeningReleasesChipSelectClearsErrorsThenSetsControl) {
  simport_LogEnable(true);
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  EXPECT_TRUE(spi_InUse());
  EXPECT_FALSE(SPI_swMode);
  EXPECT_EQ(spi_ReadCSREG(), 1);
  unsigned char code = spi_CalcClockDivisor(SPI_CLK_10MHZ);
  EXPECT_EQ(spi_ReadControlREG(), 0x10 | code);

  std::vector<uint16_t> order;
  for (const auto& a : port_log())
    if (a.write &&
        (a.port == reg(kRegCs) || a.port == reg(kRegError) || a.port == reg(kRegControl)))
      order.push_back(static_cast<uint16_t>(a.port << 8 | a.value));
  EXPECT_EQ(order,
            (std::vector<uint16_t>{static_cast<uint16_t>(reg(kRegCs) << 8 | 1),
                                   static_cast<uint16_t>(reg(kRegError) << 8 | 0x1E),
                                   static_cast<uint16_t>(reg(kRegControl) << 8 | 0x10 | code)}));
}

TEST_F(SpiServiceTest, OpeningAndClosingPutBackTheSouthBridgeBit) {
  for (uint32_t before : {0x00C0FFEEu, 0x00C0FFEFu}) {
    SCOPED_TRACE(before);
    sb_poke(kSbPinFunction, before);
    ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
    EXPECT_EQ(sb_peek(kSbPinFunction), before | 1);
    EXPECT_EQ(OLD_SPIFLAG, static_cast<int>(before & 1));
    spi_Close();
    EXPECT_EQ(sb_peek(kSbPinFunction), before);
    EXPECT_EQ(OLD_SPIFLAG, -1);
    EXPECT_FALSE(io_InUse());

    ASSERT_TRUE(spi_InitSW(4, 0));
    EXPECT_EQ(sb_peek(kSbPinFunction), before & ~1u);
    spi_CloseSW();
    EXPECT_EQ(sb_peek(kSbPinFunction), before);
    EXPECT_FALSE(spi_InUse());
    EXPECT_FALSE(io_InUse());
  }
}

TEST_F(SpiServiceTest, SoftwareOpeningSetsThePinsAndClosingRestoresOnlyTheLowNibble) {
  auto& gpio = board().gpio;
  // Pins 7..3 outputs (MISO too, as some earlier user left it), 2..0 inputs on their
  // pull-ups: the data register reads 0xEF.
  port_poke(kGpio3Dir, 0xF8);
  port_poke(kGpio3Data, 0xEC);
  ASSERT_EQ(port_peek(kGpio3Data), 0xEF);
  ASSERT_TRUE(spi_InitSW(5, 0));
  // CS, SCK and MOSI outputs, MISO input; CS high, SCK at its idle level (high).
  EXPECT_EQ(gpio.direction(3), 0xF7);
  EXPECT_EQ(gpio.data_latch(3), 0xE3);
  EXPECT_EQ(OLD_SPIGPIO3DIR, 0x08);
  EXPECT_EQ(OLD_SPIGPIO3VAL, 0x0F);

  ASSERT_TRUE(spi_EnableSS());
  spi_CloseSW();
  // The slave select stays enabled: only the bus pins go back.
  EXPECT_EQ(gpio.direction(3), 0xF8);
  EXPECT_EQ(gpio.data_latch(3), 0x6F);
  EXPECT_FALSE(board().wire("gpio3.7")->level());
}

TEST_F(SpiServiceTest, ASecondOpeningFailsAndKeepsTheFirst) {
  struct Case {
    bool first_sw;
    bool second_sw;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_sw * 2 + c.second_sw);
    ASSERT_TRUE(c.first_sw ? spi_InitSW(6, 2) : spi_Init(SPI_CLK_10MHZ));
    int section = SPI_ioSection;
    unsigned char control = c.first_sw ? 0 : spi_ReadControlREG();
    EXPECT_FALSE(c.second_sw ? spi_InitSW(1, 7) : spi_Init2(0xE800, SPI_CLK_150MHZ));
    expect_error(200, "SPI was already opened");
    EXPECT_EQ(SPI_ioSection, section);
    EXPECT_EQ(SPI_swMode, c.first_sw);
    if (c.first_sw) {
      EXPECT_EQ(SPISW_clockMode, 6);
      EXPECT_EQ(SPISW_delay, 2u);
    } else {
      EXPECT_EQ(spi_ReadControlREG(), control);
      EXPECT_EQ(tarnix::spidx::BaseAddress, kDefaultBase);
    }
    spi_Close();
    spi_CloseSW();
    EXPECT_FALSE(spi_InUse());
  }
}

TEST_F(SpiServiceTest, BaseComesFromTheBridgeOrFallsBackToFC00) {
  struct Case {
    uint32_t nb40;
    unsigned arg;
    unsigned base;
  } cases[] = {
      {0xE801, SPI_DEFAULT_BASE, 0xE800},  // the bridge decodes a base
      {0xE800, SPI_DEFAULT_BASE, 0xFC00},  // decoding off
      {0xE803, SPI_DEFAULT_BASE, 0xFC00},  // bits 1..0 = 11
      {0x0001, SPI_DEFAULT_BASE, 0xFC00},  // enabled at base 0
      {0xFC01, 0xE800, 0xE800},            // an explicit base wins over the bridge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nb40);
    nb_poke(kNbSpiBase, c.nb40);
    ASSERT_TRUE(spi_Init2(c.arg, SPI_CLK_10MHZ));
    EXPECT_EQ(tarnix::spidx::BaseAddress, c.base);
    EXPECT_EQ(nb_peek(kNbSpiBase) & 0xFFFF, c.base | 1);
    // The controller answers at its new base.
    EXPECT_EQ(port_peek(static_cast<uint16_t>(c.base + kRegCs)), 1);
    spi_Close();
  }
}

TEST_F(SpiServiceTest, HardwareClockModeOutsideTheTableIsRefusedBeforeOpening) {
  uint32_t nb = nb_peek(kNbSpiBase);
  uint32_t sb = sb_peek(kSbPinFunction);
  simport_LogEnable(true);
  for (int mode : {-1, 15, 1000}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(spi_Init(mode));
    expect_error(230, "invalid SPI clock mode");
    EXPECT_FALSE(spi_InUse());
    EXPECT_FALSE(io_InUse());
  }
  EXPECT_EQ(simport_LogCount(), 0u);
  EXPECT_EQ(nb_peek(kNbSpiBase), nb);
  EXPECT_EQ(sb_peek(kSbPinFunction), sb);
}

TEST_F(SpiServiceTest, AnOpeningThatGetsNoIoSectionLeavesTheBusClosed) {
  // Board version 110 carries another processor than the power-on board's.
  ASSERT_TRUE(tarnix_SetVTVer(110));
  for (bool sw : {false, true}) {
    SCOPED_TRACE(sw);
    EXPECT_FALSE(sw ? spi_InitSW(4, 0) : spi_Init(SPI_CLK_10MHZ));
    expect_error(800, "unmatched Vantrel version");
    EXPECT_EQ(SPI_ioSection, -1);
    EXPECT_FALSE(SPI_swMode);
    EXPECT_FALSE(spi_InUse());
  }
}

TEST_F(SpiServiceTest, ControllerStuckBusyFailsTheOpeningAndLeavesItClosed) {
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_BUSY_STUCK));
  uint32_t sb = sb_peek(kSbPinFunction);
  EXPECT_FALSE(spi_Init(SPI_CLK_10MHZ));
  expect_error(202, "fail to write SPI Control Register");
  EXPECT_FALSE(spi_InUse());
  EXPECT_FALSE(io_InUse());
  EXPECT_EQ(sb_peek(kSbPinFunction), sb);
}

TEST_F(SpiServiceTest, StaleInputThatCannotBeReadFailsTheOpeningAndLeavesItClosed) {
  // A byte received by an earlier user waits in the input register, and a byte queued
  // behind it never leaves the output FIFO: reading the stale byte means draining first.
  port_poke(reg(kRegInput), 0);
  simtime_Advance(kMsNs);
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS));
  port_poke(reg(kRegOutput), 0x42);
  uint32_t sb = sb_peek(kSbPinFunction);
  EXPECT_FALSE(spi_Init(SPI_CLK_10MHZ));
  expect_error(202, "fail to clear SPI input buffer");
  EXPECT_FALSE(spi_InUse());
  EXPECT_FALSE(io_InUse());
  EXPECT_EQ(OLD_SPIFLAG, -1);
  EXPECT_EQ(sb_peek(kSbPinFunction), sb);
  EXPECT_EQ(spi_ReadCSREG(), 1);
}

// Port accesses of opening and closing, in order: GPIO port 3 reads and writes, the
// controller's chip-select, error and control registers, and south-bridge register 0xC0
// through the configuration ports. What opening does to identify the processor is left
// out: it comes before the first access of the bus.
std::vector<std::string> bus_accesses(const std::vector<SIM_PortAccess>& log) {
  constexpr uint16_t kConfigAddress = 0xCF8;
  constexpr uint16_t kConfigData = 0xCFC;
  auto reg = [](uint16_t offset) {
    return static_cast<uint16_t>(tarnix::spidx::BaseAddress + offset);
  };
  uint32_t address = 0;
  std::vector<std::string> out;
  for (const auto& a : log) {
    std::string rw = a.write ? "w" : "r";
    if (a.port == kConfigAddress && a.write) {
      address = a.value;
    } else if (a.port == kConfigData && address == kSouthBridge + kSbPinFunction) {
      out.push_back(rw + "sb");
    } else if (a.port == kGpio3Dir) {
      out.push_back(rw + "dir");
    } else if (a.port == kGpio3Data) {
      out.push_back(rw + "data");
    } else if (a.write && a.port == reg(kRegCs)) {
      out.push_back("cs" + std::to_string(a.value));
    } else if (a.write && a.port == reg(kRegError)) {
      out.push_back("errors");
    } else if (a.write && a.port == reg(kRegControl)) {
      out.push_back("control");
    }
  }
  return out;
}

TEST_F(SpiServiceTest, OpeningAndClosingTouchTheRegistersInThisOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<bool()> open;
    std::function<void()> close;
    V opening;
    V closing;
  } cases[] = {
      {"hardware", [] { return spi_Init(SPI_CLK_10MHZ); }, [] { spi_Close(); },
       V{"cs1", "errors", "control", "rsb", "wsb"}, V{"cs1", "errors", "rsb", "wsb"}},
      {"software", [] { return spi_InitSW(4, 0); }, [] { spi_CloseSW(); },
       V{"rdir", "rdata", "wdir", "wdata", "rsb", "wsb"},
       V{"rsb", "wsb", "rdir", "wdir", "rdata", "wdata"}},
  };
  simport_LogEnable(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simport_LogClear();
    ASSERT_TRUE(c.open());
    EXPECT_EQ(bus_accesses(port_log()), c.opening);
    simport_LogClear();
    c.close();
    EXPECT_EQ(bus_accesses(port_log()), c.closing);
  }
}

TEST_F(SpiServiceTest, OpeningDrainsAtMostTwentyStaleBytes) {
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_STALE_INPUT));
  simport_LogEnable(true);
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  size_t reads = 0;
  for (const auto& a : port_log())
    if (!a.write && a.port == reg(kRegInput)) ++reads;
  EXPECT_EQ(reads, 20u);
  EXPECT_TRUE(spi_InputReady());
}

TEST_F(SpiServiceTest, HardwareExchangeQueuesTheByteAndReturnsFF) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  simport_LogEnable(true);
  EXPECT_EQ(spi_Exchange(0x5A), 0xFFu);
  EXPECT_EQ(writes_to(reg(kRegOutput)), std::vector<uint8_t>{0x5A});
}

// --- Software clock modes ---------------------------------------------------------------
// A device on the software SPI pins that answers on MISO with the level of SCK or of
// MOSI, and counts the clock edges: what the library samples shows where in the bit it
// samples.
class Loopback {
 public:
  enum class Echo { Clock, DataOut };
  Loopback(sim::Board& b, Echo echo)
      : sck_(*b.wire("gpio3.1")),
        mosi_(*b.wire("gpio3.2")),
        miso_(*b.wire("gpio3.3")),
        echo_(echo) {
    driver_ = miso_.add_driver();
    sck_token_ = sck_.subscribe([this](const sim::Wire&, bool) {
      ++sck_edges_;
      follow();
    });
    mosi_token_ = mosi_.subscribe([this](const sim::Wire&, bool) { follow(); });
    follow();
  }
  ~Loopback() {
    sck_.unsubscribe(sck_token_);
    mosi_.unsubscribe(mosi_token_);
    miso_.drive(driver_, sim::Drive::Z);
  }
  int sck_edges() const { return sck_edges_; }
  bool sck() const { return sck_.level(); }

 private:
  void follow() {
    bool level = echo_ == Echo::Clock ? sck_.level() : mosi_.level();
    miso_.drive(driver_, level ? sim::Drive::High : sim::Drive::Low);
  }
  sim::Wire& sck_;
  sim::Wire& mosi_;
  sim::Wire& miso_;
  Echo echo_;
  int driver_ = 0;
  int sck_token_ = 0;
  int mosi_token_ = 0;
  int sck_edges_ = 0;
};

struct SwModeCase {
  int mode;
  unsigned clock_echo;  // sampled with MISO following SCK
  unsigned data_echo;   // sampled with MISO following MOSI, sending 0xA5
  int edges;            // SCK edges of one byte from the idle level
  bool ends_idle;
};

void PrintTo(const SwModeCase& c, std::ostream* os) {
  *os << "mode " << c.mode;
}

class SpiSoftwareModeTest : public SpiTest, public ::testing::WithParamInterface<SwModeCase> {};

TEST_P(SpiSoftwareModeTest, SamplesWhereTheModeSays) {
  const SwModeCase& c = GetParam();
  constexpr unsigned kDelayUs = 3;
  ASSERT_TRUE(spi_InitSW(c.mode, kDelayUs));
  bool idle_high = (c.mode & SPI_SWCLK_IDLE_HIGH) != 0;
  {
    Loopback dev(board(), Loopback::Echo::Clock);
    EXPECT_EQ(dev.sck(), idle_high);
    uint64_t before = simtime_Now();
    EXPECT_EQ(spi_Exchange(0xA5), c.clock_echo);
    // Two waits of the half-period in every bit.
    EXPECT_GE(simtime_Now() - before, 16u * kDelayUs * 1000u);
    EXPECT_EQ(dev.sck_edges(), c.edges);
    EXPECT_EQ(dev.sck(), c.ends_idle ? idle_high : !idle_high);
  }
  spi_CloseSW();
  ASSERT_TRUE(spi_InitSW(c.mode, kDelayUs));
  {
    Loopback dev(board(), Loopback::Echo::DataOut);
    EXPECT_EQ(spi_Read2(), 0x00u);  // data out stays low while reading
    EXPECT_EQ(spi_Exchange(0xA5), c.data_echo);
  }
}

// Sequences 0 and 3 leave the clock at its active level; 2 samples before the new data
// bit is put out, so it sees the previous one.
INSTANTIATE_TEST_SUITE_P(
    AllModes, SpiSoftwareModeTest,
    ::testing::Values(SwModeCase{0, 0x00, 0xA5, 15, false}, SwModeCase{1, 0xFF, 0xA5, 16, true},
                      SwModeCase{2, 0x00, 0x52, 16, true}, SwModeCase{3, 0xFF, 0xA5, 15, false},
                      SwModeCase{4, 0xFF, 0xA5, 15, false}, SwModeCase{5, 0x00, 0xA5, 16, true},
                      SwModeCase{6, 0xFF, 0x52, 16, true}, SwModeCase{7, 0x00, 0xA5, 15, false}));

TEST_F(SpiServiceTest, ModeZeroPutsTheFirstBitOutWithTheClockLow) {
  ASSERT_TRUE(spi_InitSW(0, 0));
  simport_LogEnable(true);
  // MISO is left to its pull-up.
  EXPECT_EQ(spi_Exchange(0x80), 0xFFu);
  auto writes = writes_to(kGpio3Data);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0] & 0x06, 0x04);
}

TEST_F(SpiServiceTest, SoftwareBusIgnoresTheControllerOperations) {
  ASSERT_TRUE(spi_InitSW(4, 0));
  simport_LogEnable(true);
  EXPECT_TRUE(spi_FIFOFlush());
  spi_Close();
  EXPECT_EQ(simport_LogCount(), 0u);
  EXPECT_TRUE(spi_InUse());
  spi_CloseSW();
  EXPECT_FALSE(spi_InUse());
}

TEST_F(SpiServiceTest, HardwareCloseLeavesTheSoftwareBusAloneAndViceVersa) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  spi_CloseSW();
  EXPECT_TRUE(spi_InUse());
  spi_Close();
  EXPECT_FALSE(spi_InUse());
}

TEST_F(SpiServiceTest, SoftwareClockModeOutsideZeroToSevenFailsEveryTransfer) {
  for (int mode : {9, -1}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(spi_InitSW(mode, 0));
    simport_LogEnable(true);
    simport_LogClear();
    EXPECT_EQ(spi_Read(), 0xFFFFu);
    expect_error(230, "invalid SPI clock mode");
    EXPECT_EQ(spi_Exchange(0x12), 0xFFFFu);
    EXPECT_TRUE(spi_Write(0x12));
    EXPECT_TRUE(spi_WriteFlush(0x12));
    EXPECT_EQ(spi_ReadStrict(), 0xFFFFu);
    expect_error(230, "invalid SPI clock mode");
    // Not one pin moved.
    EXPECT_EQ(simport_LogCount(), 0u);
    simport_LogEnable(false);
    spi_CloseSW();
  }
}

// --- Chip select and slave select ---------------------------------------------------------
TEST_F(SpiServiceTest, ChipSelectIsTheControllerRegisterOrTheSoftwarePin) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  spi_EnableCS();
  EXPECT_EQ(spi_ReadCSREG(), 0);
  spi_DisableCS();
  EXPECT_EQ(spi_ReadCSREG(), 1);
  spi_Close();

  ASSERT_TRUE(spi_InitSW(4, 0));
  sim::Wire& cs = *board().wire("gpio3.0");
  EXPECT_TRUE(cs.level());
  spi_EnableCS();
  EXPECT_FALSE(cs.level());
  EXPECT_EQ(board().gpio.data_latch(3) & 0x06, 0x02);  // clock and data out untouched
  spi_DisableCS();
  EXPECT_TRUE(cs.level());
}

TEST_F(SpiServiceTest, SlaveSelectDrivesPinSevenInBothModes) {
  sim::Wire& ss = *board().wire("gpio3.7");
  for (bool sw : {false, true}) {
    SCOPED_TRACE(sw);
    ASSERT_TRUE(sw ? spi_InitSW(4, 0) : spi_Init(SPI_CLK_10MHZ));
    ASSERT_TRUE(spi_EnableSS());
    EXPECT_NE(board().gpio.direction(3) & 0x80, 0);
    EXPECT_FALSE(ss.level());
    ASSERT_TRUE(spi_DisableSS());
    EXPECT_TRUE(ss.level());
    spi_Close();
    spi_CloseSW();
  }
}

TEST_F(SpiServiceTest, SlaveSelectExistsOnlyOnSomeBoardVersions) {
  struct Case {
    int version;
    bool has_ss;
  } cases[] = {{50, false}, {97, true},  {98, true},  {99, true},
               {100, true}, {101, true}, {110, false}};
  sim::Wire& ss = *board().wire("gpio3.7");
  simport_LogEnable(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(tarnix_SetVTVer(c.version));
    port_poke(kGpio3Dir, 0x00);
    simport_LogClear();
    EXPECT_EQ(spi_EnableSS(), c.has_ss);
    if (c.has_ss) {
      EXPECT_FALSE(ss.level());
      EXPECT_TRUE(spi_DisableSS());
      EXPECT_TRUE(ss.level());
    } else {
      expect_error(220, "this version of Vantrel is unsupported");
      EXPECT_FALSE(spi_DisableSS());
      expect_error(220, "this version of Vantrel is unsupported");
      EXPECT_EQ(accesses_to(kGpio3Data) + accesses_to(kGpio3Dir), 0u);
    }
  }
}

TEST_F(SpiServiceTest, SlaveSelectWaitsForTheOutputAndLeavesThePinWhenItCannotDrain) {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(spidx_Write(0x33));
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS));
  simport_LogEnable(true);
  EXPECT_FALSE(spi_EnableSS());
  expect_error(215, "fail to clear SPI output-FIFO");
  EXPECT_TRUE(writes_to(kGpio3Data).empty());
  EXPECT_TRUE(writes_to(kGpio3Dir).empty());
}

}  // namespace
}  // namespace tarnix::test
