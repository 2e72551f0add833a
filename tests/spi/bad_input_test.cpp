// SPDX-License-Identifier: MIT
// The SPI service and its registers under hostile arguments: bases that would wrap the
// port numbers or reach the configuration ports, clock modes and step delays outside
// their ranges, second openings, closings without an opening and double closes. Every
// refusal leaves the bus closed (or as it was), touches neither bridge nor port, and the
// next good call works.
#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "spi/spi_fixture.h"

namespace tarnix::test {
namespace {

struct SpiBadCase {
  const char* name;
  std::function<void()> before;  // the state the case starts from
  std::function<bool()> call;    // true when the call succeeded
  int code;                      // the error the call records
  std::string message;
  bool open_after;  // the bus is open afterwards (with what `before` opened)
};

void nothing() {}
void open_hw() {
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
}
void open_sw() {
  ASSERT_TRUE(spi_InitSW(4, 1));
}

const std::string kBadBase = "invalid SPI base address ";
const std::string kBadDelay = "software SPI step delay ";
const std::string kAlreadyOpen = "SPI was already opened";
const std::string kBadMode = "invalid SPI clock mode";

const SpiBadCase kSpiBadCases[] = {
    // Registers at base + 8..13 would run past 0xFFFF onto ports 0x0000 and up.
    {"BaseFFF8", nothing, [] { return spi_Init2(0xFFF8, SPI_CLK_10MHZ); }, 212, kBadBase + "0xFFF8",
     false},
    {"BaseFFF3", nothing, [] { return spi_Init2(0xFFF3, SPI_CLK_10MHZ); }, 212, kBadBase + "0xFFF3",
     false},
    // Only the low 16 bits name ports.
    {"Base1FFF8", nothing, [] { return spi_Init2(0x1FFF8, SPI_CLK_10MHZ); }, 212,
     kBadBase + "0x1FFF8", false},
    // The decoded block or the registers would cover 0xCF8..0xCFF.
    {"BaseCF0", nothing, [] { return spi_Init2(0xCF0, SPI_CLK_10MHZ); }, 212, kBadBase + "0xCF0",
     false},
    {"BaseCF8", nothing, [] { return spi_Init2(0xCF8, SPI_CLK_10MHZ); }, 212, kBadBase + "0xCF8",
     false},
    {"BaseCFF", nothing, [] { return spi_Init2(0xCFF, SPI_CLK_10MHZ); }, 212, kBadBase + "0xCFF",
     false},
    {"BaseCEB", nothing, [] { return spi_Init2(0xCEB, SPI_CLK_10MHZ); }, 212, kBadBase + "0xCEB",
     false},
    {"BaseCF7", nothing, [] { return spi_Init2(0xCF7, SPI_CLK_10MHZ); }, 212, kBadBase + "0xCF7",
     false},
    {"HardwareModeIntMin", nothing, [] { return spi_Init(INT_MIN); }, 230, kBadMode, false},
    {"HardwareModeIntMax", nothing, [] { return spi_Init2(0xE800, INT_MAX); }, 230, kBadMode,
     false},
    {"StepDelayJustAbove", nothing, [] { return spi_InitSW(4, SPI_SW_MAX_DELAY + 1); }, 231,
     kBadDelay + "10001 us is above the maximum of 10000 us", false},
    {"StepDelayFiveSeconds", nothing, [] { return spi_InitSW(4, 5000000); }, 231,
     kBadDelay + "5000000 us is above the maximum of 10000 us", false},
    {"StepDelayUintMax", nothing, [] { return spi_InitializeSW(0, UINT_MAX); }, 231,
     kBadDelay + "4294967295 us is above the maximum of 10000 us", false},
    {"SecondHardwareOpening", open_hw, [] { return spi_Init2(0xE800, SPI_CLK_150MHZ); }, 200,
     kAlreadyOpen, true},
    {"SoftwareAfterHardware", open_hw, [] { return spi_InitSW(4, 1); }, 200, kAlreadyOpen, true},
    {"HardwareAfterSoftware", open_sw, [] { return spi_Initialize(SPI_CLK_10MHZ); }, 200,
     kAlreadyOpen, true},
    {"SecondSoftwareOpening", open_sw, [] { return spi_InitSW(1, 7); }, 200, kAlreadyOpen, true},
    // An opening already refused wins over a bad argument: nothing is looked at.
    {"SecondOpeningWithABadBase", open_hw, [] { return spi_Init2(0xFFF8, SPI_CLK_10MHZ); }, 200,
     kAlreadyOpen, true},
};

void PrintTo(const SpiBadCase& c, std::ostream* os) {
  *os << c.name;
}

class SpiBadInputTest : public SpiTest, public ::testing::WithParamInterface<SpiBadCase> {};

TEST_P(SpiBadInputTest, IsRefusedWithoutTouchingTheBoard) {
  const SpiBadCase& c = GetParam();
  c.before();
  const int section = SPI_ioSection;
  const uint32_t nb = nb_peek(kNbSpiBase);
  const uint32_t sb = sb_peek(kSbPinFunction);
  const unsigned base = tarnix::spidx::BaseAddress;
  err_SetMsg(0, "%s", "");
  simport_LogEnable(true);
  EXPECT_FALSE(c.call());
  expect_error(c.code, c.message);
  EXPECT_EQ(simport_LogCount(), 0u);
  simport_LogEnable(false);
  EXPECT_EQ(spi_InUse(), c.open_after);
  EXPECT_EQ(SPI_ioSection, section);
  EXPECT_EQ(nb_peek(kNbSpiBase), nb);
  EXPECT_EQ(sb_peek(kSbPinFunction), sb);
  EXPECT_EQ(tarnix::spidx::BaseAddress, base);

  // The next good opening works.
  spi_Close();
  spi_CloseSW();
  EXPECT_FALSE(io_InUse());
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  EXPECT_EQ(spi_ReadCSREG(), 1);
}

INSTANTIATE_TEST_SUITE_P(Spi, SpiBadInputTest, ::testing::ValuesIn(kSpiBadCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The bases next to the refused ones still open, and the controller answers there.
TEST_F(SpiTest, BasesNextToTheRefusedOnesOpen) {
  for (unsigned base : {0xFFF0u, 0xCE0u, 0xD00u}) {
    SCOPED_TRACE(base);
    ASSERT_TRUE(spi_Init2(base, SPI_CLK_10MHZ));
    EXPECT_EQ(tarnix::spidx::BaseAddress, base);
    EXPECT_EQ(nb_peek(kNbSpiBase) & 0xFFFF, base | 1);
    EXPECT_EQ(port_peek(static_cast<uint16_t>(base + kRegCs)), 1);
    ASSERT_TRUE(spidx_WriteFlush(0x5A));
    spi_Close();
  }
}

// The register layer refuses the same bases on its own: the bridge and the base stay.
TEST_F(SpiTest, SetBaseAddressRefusesABaseTheRegistersCannotUse) {
  for (unsigned base : {0xFFF8u, 0xCF0u, 0xCEBu}) {
    SCOPED_TRACE(base);
    const uint32_t nb = nb_peek(kNbSpiBase);
    simport_LogEnable(true);
    simport_LogClear();
    spi_SetBaseAddress(base);
    EXPECT_EQ(simport_LogCount(), 0u);
    EXPECT_EQ(tarnix_GetErrCode(), 212);
    EXPECT_EQ(nb_peek(kNbSpiBase), nb);
    EXPECT_EQ(tarnix::spidx::BaseAddress, kDefaultBase);
  }
}

// The longest step delay is accepted, and a byte then takes its 16 waits, no more.
TEST_F(SpiTest, TheLongestStepDelayGivesABoundedByte) {
  ASSERT_TRUE(spi_InitSW(4, SPI_SW_MAX_DELAY));
  uint64_t before = simtime_Now();
  EXPECT_LT(spi_Exchange(0xA5), 0x100u);
  uint64_t elapsed = simtime_Now() - before;
  EXPECT_GE(elapsed, 16u * SPI_SW_MAX_DELAY * 1000u);
  EXPECT_LE(elapsed, 16u * SPI_SW_MAX_DELAY * 1000u + kMsNs);
}

// Closing what is not open does nothing, however often: no port access, and no I/O
// section that belongs to another module is given back.
TEST_F(SpiTest, ClosingWhatIsNotOpenDoesNothing) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<void()> close;
  } cases[] = {
      {"hardware close without opening", [] {}, [] { spi_Close(); }},
      {"software close without opening", [] {}, [] { spi_CloseSW(); }},
      {"hardware close twice",
       [] {
         ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
         spi_Close();
       },
       [] { spi_Close(); }},
      {"software close twice",
       [] {
         ASSERT_TRUE(spi_InitSW(4, 0));
         spi_CloseSW();
       },
       [] { spi_CloseSW(); }},
  };
  const int other = io_Init();  // held by another module
  ASSERT_NE(other, -1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const uint32_t sb = sb_peek(kSbPinFunction);
    const uint8_t dir = port_peek(kGpio3Dir);
    const uint8_t data = port_peek(kGpio3Data);
    err_SetMsg(0, "%s", "");
    simport_LogEnable(true);
    simport_LogClear();
    c.close();
    EXPECT_EQ(simport_LogCount(), 0u);
    simport_LogEnable(false);
    EXPECT_EQ(tarnix_GetErrCode(), 0);
    EXPECT_FALSE(spi_InUse());
    EXPECT_TRUE(io_InUse());
    EXPECT_EQ(sb_peek(kSbPinFunction), sb);
    EXPECT_EQ(port_peek(kGpio3Dir), dir);
    EXPECT_EQ(port_peek(kGpio3Data), data);
  }
  // The other module's section is still its own: a new opening gets another.
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  EXPECT_NE(SPI_ioSection, other);
  spi_Close();
  io_Close(other);
  EXPECT_FALSE(io_InUse());
}

}  // namespace
}  // namespace tarnix::test
