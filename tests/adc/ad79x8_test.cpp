// SPDX-License-Identifier: MIT
// The converter driver against the simulated AD7908/AD7918/AD7928: the frames each
// control call sends, results from known input voltages over the controller and over the
// software bus, batch reads, and the failure paths.
#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

#include "spi/spi_fixture.h"

namespace tarnix::test {
namespace {

enum class Bus { Controller, Software };

// The converter idles its clock high and shifts on falling edges: software mode 4.
constexpr int kConverterSwMode = 4;
constexpr unsigned kSwHalfPeriodUs = 1;

bool open_bus(Bus bus) {
  return bus == Bus::Controller ? spi_Init(SPI_CLK_10MHZ)
                                : spi_InitSW(kConverterSwMode, kSwHalfPeriodUs);
}

std::string bus_name(Bus bus) {
  return bus == Bus::Controller ? "Controller" : "Software";
}

// Parameters print by name: their padding bytes are never read.
void PrintTo(Bus bus, std::ostream* os) {
  *os << bus_name(bus);
}

// Shadow-register bits 15..8 select VIN0..VIN7: the mask's top bit is channel 0.
bool selects(unsigned char mask, int channel) {
  return (mask & (0x80 >> channel)) != 0;
}

using AdcTest = SpiTest;

// --- Frames of the control calls -------------------------------------------------------------
struct FrameCase {
  const char* name;
  std::function<void()> before;  // puts the driver into the state the case starts from
  std::function<bool()> call;
  std::vector<uint16_t> sent;
  bool result;
  int error;  // 0: no error expected
  std::function<void()> after;
};

const FrameCase kFrameCases[] = {
    {"ChangeChannel3Wide",
     [] {},
     [] { return ad79x8_ChangeChannel(3, 1, 0); },
     {0x8F10, 0x0000},
     true,
     0,
     [] { EXPECT_EQ(AD79x8_currentCoding, 0); }},
    {"ChangeChannel3NarrowTwos",
     [] {},
     [] { return ad79x8_ChangeChannel(3, 0, 1); },
     {0x8F20, 0x0000},
     true,
     0,
     [] { EXPECT_EQ(AD79x8_currentCoding, 1); }},
    {"ChangeChannel8", [] {}, [] { return ad79x8_ChangeChannel(8, 1, 0); }, {}, false, 511, [] {}},
    {"ChangeChannelMinus1",
     [] {},
     [] { return ad79x8_ChangeChannel(-1, 1, 0); },
     {},
     false,
     511,
     [] {}},
    {"Initialize5",
     [] {},
     [] { return ad79x8_Initialize(5, 0, 0); },
     {0x9730, 0x0000},
     true,
     0,
     [] { EXPECT_TRUE(ad79x8_InUse()); }},
    {"InitializeMCH",
     [] {},
     [] { return ad79x8_InitializeMCH(0xC3, 1, 0); },
     {0x8390, 0xC300, 0x0000},
     true,
     0,
     [] {
       EXPECT_TRUE(ad79x8_InUse());
       EXPECT_EQ(AD79x8_usedChannels, 0xC3);
       EXPECT_EQ(AD79x8_numChannels, 4);
     }},
    {"SameMaskContinuesTheSequence",
     [] { ASSERT_TRUE(ad79x8_InitializeMCH(0xC3, 1, 0)); },
     [] { return ad79x8_ChangeChannels(0xC3, 0, 1); },
     {0xC320, 0x0000},
     true,
     0,
     [] { EXPECT_EQ(AD79x8_currentCoding, 1); }},
    {"NewMaskReloadsTheSequence",
     [] { ASSERT_TRUE(ad79x8_InitializeMCH(0xC3, 1, 0)); },
     [] { return ad79x8_ChangeChannels(0x0F, 1, 0); },
     {0x8390, 0x0F00, 0x0000},
     true,
     0,
     [] {
       EXPECT_EQ(AD79x8_numChannels, 4);
       EXPECT_EQ(AD79x8_usedChannels, 0x0F);
     }},
    {"SameMaskAfterCloseReloads",
     [] {
       ASSERT_TRUE(ad79x8_InitializeMCH(0xC3, 1, 0));
       ASSERT_TRUE(ad79x8_Close());
     },
     [] { return ad79x8_ChangeChannels(0xC3, 0, 1); },
     {0x83A0, 0xC300, 0x0000},
     true,
     0,
     [] {}},
    // Batch mode open on a single channel runs no sequence, whatever mask was loaded
    // before: the same mask is loaded again.
    {"SameMaskAfterSingleChannelBatchReloads",
     [] {
       ASSERT_TRUE(ad79x8_InitializeMCH(0x81, 1, 0));
       ASSERT_TRUE(ad79x8_Close());
       ASSERT_TRUE(ad79x8_Initialize(2, 1, 0));
     },
     [] { return ad79x8_ChangeChannels(0x81, 1, 0); },
     {0x8390, 0x8100, 0x0000},
     true,
     0,
     [] { EXPECT_EQ(AD79x8_numChannels, 2); }},
    {"SameMaskAfterAChannelChangeReloads",
     [] {
       ASSERT_TRUE(ad79x8_InitializeMCH(0x81, 1, 0));
       ASSERT_TRUE(ad79x8_ChangeChannel(2, 1, 0));
     },
     [] { return ad79x8_ChangeChannels(0x81, 1, 0); },
     {0x8390, 0x8100, 0x0000},
     true,
     0,
     [] {}},
    {"CloseOpenBatch",
     [] { ASSERT_TRUE(ad79x8_InitializeMCH(0xC3, 1, 0)); },
     [] { return ad79x8_Close(); },
     {0x8220},
     true,
     0,
     [] { EXPECT_FALSE(ad79x8_InUse()); }},
    {"CloseWithoutBatch", [] {}, [] { return ad79x8_Close(); }, {}, true, 0, [] {}},
    {"InitializeTwice",
     [] { ASSERT_TRUE(ad79x8_Initialize(2, 1, 0)); },
     [] { return ad79x8_Initialize(1, 1, 0); },
     {},
     false,
     532,
     [] {}},
    {"InitializeMCHWhileOpen",
     [] { ASSERT_TRUE(ad79x8_Initialize(2, 1, 0)); },
     [] { return ad79x8_InitializeMCH(0xFF, 1, 0); },
     {},
     false,
     532,
     [] {}},
    {"WriteCTRLREG",
     [] {},
     [] { return ad79x8_WriteCTRLREG(0x1234); },
     {0x1234, 0x0000},
     true,
     0,
     [] {}},
    {"ReadMCHOfAnEmptySequence",
     [] {},
     [] {
       const int* r = ad7908_ReadMCH();
       return std::all_of(r, r + 8, [](int v) { return v == ADC_READ_FAILED; });
     },
     {},
     true,
     0,
     [] {}},
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class AdcFrameTest : public SpiTest,
                     public ::testing::WithParamInterface<std::tuple<Bus, FrameCase>> {};

TEST_P(AdcFrameTest, SendsTheseFrames) {
  auto [bus, c] = GetParam();
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(open_bus(bus));
  c.before();
  simspi_LogClear();
  EXPECT_EQ(c.call(), c.result);
  EXPECT_EQ(frames_in(), c.sent);
  if (c.error != 0) {
    EXPECT_EQ(tarnix_GetErrCode(), c.error);
  }
  c.after();
}

INSTANTIATE_TEST_SUITE_P(Control, AdcFrameTest,
                         ::testing::Combine(::testing::Values(Bus::Controller, Bus::Software),
                                            ::testing::ValuesIn(kFrameCases)),
                         [](const auto& tp) {
                           return bus_name(std::get<0>(tp.param)) + std::get<1>(tp.param).name;
                         });

// --- Results from known voltages ----------------------------------------------------------
struct PartCase {
  int model;
  int bits;
  int (*read_channel)(int, int, int);
  int (*read)(void);
  int* (*read_mch)(void);
  void (*read_mch2)(int*);
};

const PartCase kParts[] = {
    {7908, 8, ad7908_ReadChannel, ad7908_Read, ad7908_ReadMCH, ad7908_ReadMCH2},
    {7918, 10, ad7918_ReadChannel, ad7918_Read, ad7918_ReadMCH, ad7918_ReadMCH2},
    {7928, 12, ad7928_ReadChannel, ad7928_Read, ad7928_ReadMCH, ad7928_ReadMCH2},
};

constexpr double kRefIn = 2.5;

// Channel n sits at (2n + 1)/16 of the range, so every channel reads differently.
double input_volts(int channel, int range) {
  double full = range == ADC_RANGE_REFIN ? kRefIn : 2 * kRefIn;
  return full * (2 * channel + 1) / 16.0;
}

// The code an ideal converter gives, independent of the driver's own arithmetic.
int ideal_code(const PartCase& p, double volts, int range, int coding) {
  double full = range == ADC_RANGE_REFIN ? kRefIn : 2 * kRefIn;
  int span = 1 << p.bits;
  int code = std::clamp(static_cast<int>(std::floor(volts / full * span)), 0, span - 1);
  return coding == ADC_CODING_TWOS ? code - span / 2 : code;
}

struct ReadCase {
  Bus bus;
  PartCase part;
  int range;
  int coding;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << bus_name(c.bus) << " AD" << c.part.model << " range " << c.range << " coding " << c.coding;
}

class AdcReadTest : public SpiTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  void SetUp() override {
    SpiTest::SetUp();
    const ReadCase& c = GetParam();
    ASSERT_TRUE(simspi_AttachADC(c.part.model));
    simspi_SetRefIn(kRefIn);
    for (int ch = 0; ch < 8; ++ch) ASSERT_TRUE(simspi_SetInput(ch, input_volts(ch, c.range)));
    ASSERT_TRUE(open_bus(c.bus));
  }
  int expected(int channel) const {
    const ReadCase& c = GetParam();
    return ideal_code(c.part, input_volts(channel, c.range), c.range, c.coding);
  }
};

TEST_P(AdcReadTest, SingleReadsGiveTheInputsCode) {
  const ReadCase& c = GetParam();
  for (int ch : {0, 3, 4, 7}) {
    SCOPED_TRACE(ch);
    EXPECT_NEAR(c.part.read_channel(ch, c.range, c.coding), expected(ch), 1);
  }
  // Batch mode on one channel: every read converts that channel again.
  ASSERT_TRUE(ad79x8_Initialize(5, c.range, c.coding));
  for (int n = 0; n < 3; ++n) EXPECT_NEAR(c.part.read(), expected(5), 1);
}

// 0x60 reads differently from its mirror image: a sequence taken bit 0 first would show.
TEST_P(AdcReadTest, BatchReadsPlaceEachResultAtItsChannel) {
  const ReadCase& c = GetParam();
  for (unsigned char mask : std::vector<unsigned char>{0xC3, 0x18, 0xFF, 0x60}) {
    SCOPED_TRACE(static_cast<int>(mask));
    ASSERT_TRUE(ad79x8_InitializeMCH(mask, c.range, c.coding));
    for (int pass = 0; pass < 2; ++pass) {
      int values[8];
      std::fill(std::begin(values), std::end(values), -12345);
      c.part.read_mch2(values);
      for (int ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(ch);
        if (selects(mask, ch))
          EXPECT_NEAR(values[ch], expected(ch), 1);
        else
          EXPECT_EQ(values[ch], ADC_READ_FAILED);
      }
    }
    ASSERT_TRUE(ad79x8_Close());
  }
}

std::vector<ReadCase> all_read_cases() {
  std::vector<ReadCase> out;
  for (Bus bus : {Bus::Controller, Bus::Software})
    for (const auto& part : kParts)
      for (int range : {ADC_RANGE_REFIN, ADC_RANGE_2REFIN})
        for (int coding : {ADC_CODING_BINARY, ADC_CODING_TWOS})
          out.push_back({bus, part, range, coding});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Parts, AdcReadTest, ::testing::ValuesIn(all_read_cases()),
                         [](const auto& tp) {
                           const ReadCase& c = tp.param;
                           return bus_name(c.bus) + "AD" + std::to_string(c.part.model) +
                                  (c.range == ADC_RANGE_REFIN ? "Refin" : "TwoRefin") +
                                  (c.coding == ADC_CODING_TWOS ? "Twos" : "Binary");
                         });

// --- Conversion of result frames -------------------------------------------------------------
TEST_F(AdcTest, TheStoredCodingDecidesTheSignExtension) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  // 897.5 LSB of 1024 over 0..REFIN: the converter answers 0x3E04 (channel 3, 0x381).
  ASSERT_TRUE(simspi_SetInput(3, 897.5 / 1024 * kRefIn));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(ad79x8_ChangeChannel(3, ADC_RANGE_REFIN, ADC_CODING_BINARY));
  simspi_LogClear();
  EXPECT_EQ(ad7918_Read(), 897);
  ASSERT_EQ(simspi_LogCount(), 1u);
  EXPECT_EQ(frames()[0].dout, 0x3E04);
  AD79x8_currentCoding = 1;
  EXPECT_EQ(ad7918_Read(), -127);
}

TEST_F(AdcTest, FullScaleOnChannelSevenIsAResultNotAFailure) {
  ASSERT_TRUE(simspi_AttachADC(7928));
  ASSERT_TRUE(simspi_SetInput(0, 1.0));
  ASSERT_TRUE(simspi_SetInput(7, kRefIn));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(ad79x8_ChangeChannel(7, ADC_RANGE_REFIN, ADC_CODING_BINARY));
  simspi_LogClear();
  EXPECT_EQ(ad7928_Read(), 4095);
  ASSERT_EQ(simspi_LogCount(), 1u);
  EXPECT_EQ(frames()[0].dout, 0x7FFF);

  ASSERT_TRUE(ad79x8_InitializeMCH(0x81, ADC_RANGE_REFIN, ADC_CODING_BINARY));
  const int* r = ad7928_ReadMCH();
  EXPECT_EQ(r[7], 4095);
  EXPECT_NEAR(r[0], ideal_code(kParts[2], 1.0, ADC_RANGE_REFIN, ADC_CODING_BINARY), 1);
  // Read as two's complement the same frame is -1.
  AD79x8_currentCoding = 1;
  EXPECT_EQ(ad7928_Read(), -1);
}

// Batch mode reopened on one channel, then the earlier mask asked for again: the
// sequence is loaded anew and each input reads at its own entry.
TEST_F(AdcTest, ASequenceAskedForAgainAfterASingleChannelBatchReadsEveryChannel) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  simspi_SetRefIn(kRefIn);
  for (int ch = 0; ch < 8; ++ch) ASSERT_TRUE(simspi_SetInput(ch, input_volts(ch, 1)));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(ad79x8_InitializeMCH(0x81, 1, 0));
  ASSERT_TRUE(ad79x8_Close());
  ASSERT_TRUE(ad79x8_Initialize(2, 1, 0));
  ASSERT_TRUE(ad79x8_ChangeChannels(0x81, 1, 0));
  const int* r = adc_ReadMCH();
  EXPECT_NEAR(r[0], ideal_code(kParts[1], input_volts(0, 1), 1, 0), 1);
  EXPECT_NEAR(r[7], ideal_code(kParts[1], input_volts(7, 1), 1, 0), 1);
  EXPECT_EQ(r[2], ADC_READ_FAILED);
}

// Bytes another SPI user left in the controller's output go out before the converter is
// selected: none of them becomes part of a converter frame.
TEST_F(AdcTest, OutputLeftQueuedIsDrainedBeforeTheFrame) {
  struct Case {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"one written byte", [] { ASSERT_TRUE(spi_Write(0xAA)); }},
      {"an exchanged byte", [] { spi_Exchange(0x55); }},
      {"a full FIFO's worth",
       [] {
         for (int n = 0; n < 16; ++n) ASSERT_TRUE(spi_Write(0xAA));
       }},
  };
  ASSERT_TRUE(simspi_AttachADC(7918));
  simspi_SetRefIn(kRefIn);
  ASSERT_TRUE(simspi_SetInput(2, input_volts(2, 1)));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave();
    ASSERT_FALSE(spi_OutputFIFOEmpty());
    simspi_LogClear();
    EXPECT_EQ(adc_ReadChannel(2, 1, 0), ideal_code(kParts[1], input_volts(2, 1), 1, 0));
    EXPECT_EQ(frames_in(), (std::vector<uint16_t>{0x8B10, 0x0000, 0x0000}));
    EXPECT_EQ(simspi_AbortedCount(), 0u);
  }
}

TEST_F(AdcTest, OutputThatNeverDrainsFailsTheFrameWithoutSelectingTheConverter) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(spi_Write(0xAA));
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_NEVER_DRAINS));
  simport_LogEnable(true);
  EXPECT_EQ(adc_ReadChannel(2, 1, 0), ADC_READ_FAILED);
  expect_error(510, "fail to write ADC because SPI fails");
  EXPECT_EQ(ad79x8_RawRead(), static_cast<unsigned>(ADC_READ_FAILED));
  expect_error(510, "fail to read ADC because SPI fails");
  EXPECT_TRUE(writes_to(reg(kRegCs)).empty());
  EXPECT_EQ(simspi_LogCount(), 0u);
}

// With no converter on the bus the data line floats high and every frame reads all ones;
// a converter's frame always begins with a 0 bit.
struct FloatingCase {
  const char* name;
  std::function<bool()> fails;  // true when the read returned its failure value
};

const FloatingCase kFloatingCases[] = {
    {"ReadChannel", [] { return adc_ReadChannel(2, 1, 0) == ADC_READ_FAILED; }},
    {"Read", [] { return adc_Read() == ADC_READ_FAILED; }},
    {"AD7928Read", [] { return ad7928_Read() == ADC_READ_FAILED; }},
    {"RawRead", [] { return ad79x8_RawRead() == static_cast<unsigned>(ADC_READ_FAILED); }},
    {"ReadMCH",
     [] {
       const int* r = adc_ReadMCH();
       return std::all_of(r, r + 8, [](int v) { return v == ADC_READ_FAILED; });
     }},
};

void PrintTo(const FloatingCase& c, std::ostream* os) {
  *os << c.name;
}

class AdcFloatingLineTest : public SpiTest,
                            public ::testing::WithParamInterface<std::tuple<Bus, FloatingCase>> {};

TEST_P(AdcFloatingLineTest, IsAFailedReadUntilAConverterAnswersAgain) {
  auto [bus, c] = GetParam();
  ASSERT_TRUE(simspi_AttachADC(7918));
  simspi_SetRefIn(kRefIn);
  ASSERT_TRUE(open_bus(bus));
  ASSERT_TRUE(ad79x8_InitializeMCH(0x24, 1, 0));  // VIN2 and VIN5
  simspi_DetachADC();
  err_SetMsg(0, "%s", "");
  EXPECT_TRUE(c.fails());
  expect_error(510, "fail to read ADC because the converter doesn't respond");
  EXPECT_TRUE(ad79x8_InUse());

  // The first read once a converter is back gives its result.
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(simspi_SetInput(2, input_volts(2, 1)));
  ASSERT_TRUE(ad79x8_ChangeChannel(2, 1, 0));
  EXPECT_EQ(adc_Read(), ideal_code(kParts[1], input_volts(2, 1), 1, 0));
}

INSTANTIATE_TEST_SUITE_P(Reads, AdcFloatingLineTest,
                         ::testing::Combine(::testing::Values(Bus::Controller, Bus::Software),
                                            ::testing::ValuesIn(kFloatingCases)),
                         [](const auto& tp) {
                           return bus_name(std::get<0>(tp.param)) + std::get<1>(tp.param).name;
                         });

// --- Failures ----------------------------------------------------------------------------------
TEST_F(AdcTest, NothingWorksWithoutAnOpenBus) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  EXPECT_EQ(adc_ReadChannel(2, 1, 0), ADC_READ_FAILED);
  expect_error(531, "detect no SPI lib");
  EXPECT_FALSE(ad79x8_Initialize(2, 1, 0));
  expect_error(531, "detect no SPI lib");
  EXPECT_FALSE(ad79x8_InitializeMCH(0xFF, 1, 0));
  expect_error(531, "detect no SPI lib");
  EXPECT_EQ(simspi_LogCount(), 0u);
}

TEST_F(AdcTest, SpiFailuresBecomeTheConvertersErrorAndTheFrameIsStillClosed) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(ad79x8_InitializeMCH(0xF0, 1, 0));

  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_STAYS_FULL));
  EXPECT_FALSE(ad79x8_ChangeChannel(1, 1, 1));
  expect_error(510, "fail to write ADC because SPI fails");
  EXPECT_EQ(AD79x8_currentCoding, 0);  // unchanged by the failed call
  EXPECT_EQ(spi_ReadCSREG(), 1);

  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_NO_INPUT));
  EXPECT_EQ(ad79x8_RawRead(), static_cast<unsigned>(ADC_READ_FAILED));
  expect_error(510, "fail to read ADC because SPI fails");
  EXPECT_EQ(adc_Read(), ADC_READ_FAILED);
  const int* r = adc_ReadMCH();
  EXPECT_TRUE(std::all_of(r, r + 8, [](int v) { return v == ADC_READ_FAILED; }));
  EXPECT_EQ(spi_ReadCSREG(), 1);

  // A shutdown frame that does not get through still ends batch mode.
  ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_STAYS_FULL));
  EXPECT_FALSE(ad79x8_Close());
  EXPECT_FALSE(ad79x8_InUse());
}

// A new sequence takes two control frames: the SHADOW word, then the mask. A failure
// of the first leaves the old sequence; a failure of the second keeps the new mask, which
// the converter may already expect. Neither changes the stored coding, and after either
// the same mask is loaded again in full.
TEST_F(AdcTest, ASequenceChangeThatFailsKeepsTheMaskOnlyOnceItWasAnnounced) {
  struct Case {
    const char* name;
    int good_frames;  // frames that get through before the controller's FIFO stays full
    unsigned char mask_after;
    int count_after;
  } cases[] = {
      {"shadow word fails", 0, 0xC3, 4},
      {"mask fails", 1, 0x07, 3},
  };
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  sim::Wire& cs = *board().wire("spi.cs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ad79x8_InitializeMCH(0xC3, ADC_RANGE_2REFIN, ADC_CODING_BINARY));
    int frames_left = c.good_frames;
    auto fail_after = [&frames_left] {
      if (frames_left-- == 0) {
        EXPECT_TRUE(simspi_SetFault(SIMSPI_FAULT_FIFO_STAYS_FULL));
      }
    };
    fail_after();
    // Chip select going high ends a frame.
    int token = cs.subscribe([&](const sim::Wire&, bool level) {
      if (level) fail_after();
    });
    EXPECT_FALSE(ad79x8_ChangeChannels(0x07, ADC_RANGE_2REFIN, ADC_CODING_TWOS));
    cs.unsubscribe(token);
    expect_error(510, "fail to write ADC because SPI fails");
    EXPECT_EQ(AD79x8_usedChannels, c.mask_after);
    EXPECT_EQ(AD79x8_numChannels, c.count_after);
    EXPECT_EQ(AD79x8_currentCoding, ADC_CODING_BINARY);
    EXPECT_TRUE(ad79x8_InUse());
    ASSERT_TRUE(simspi_SetFault(SIMSPI_FAULT_NONE));
    // Whichever frame failed, no sequence is known to run: asking again loads it.
    simspi_LogClear();
    ASSERT_TRUE(ad79x8_ChangeChannels(0x07, ADC_RANGE_2REFIN, ADC_CODING_TWOS));
    EXPECT_EQ(frames_in(), (std::vector<uint16_t>{0x8380, 0x0700, 0x0000}));
    ASSERT_TRUE(ad79x8_Close());
  }
}

TEST_F(AdcTest, BatchReadIntoNoBufferIsRefusedAndSendsNothing) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  ASSERT_TRUE(ad79x8_InitializeMCH(0xFF, 1, 0));
  simspi_LogClear();
  adc_ReadMCH2(nullptr);
  expect_error(512, "no buffer for ADC results");
  EXPECT_EQ(simspi_LogCount(), 0u);
}

TEST_F(AdcTest, BoardVersion110GatesEveryFrameWithGpio2Bit5) {
  ASSERT_TRUE(simboard_SetCpuModel(23));
  ASSERT_TRUE(tarnix_SetVTVer(110));
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  simport_LogEnable(true);
  ASSERT_TRUE(ad79x8_ChangeChannel(3, 1, 0));  // two frames
  EXPECT_EQ(frames_in(), (std::vector<uint16_t>{0x8F10, 0x0000}));

  // Per frame: gate low, CS asserted, CS released, gate high; the pin an output each time.
  std::vector<std::string> events;
  for (const auto& a : port_log()) {
    if (!a.write) continue;
    if (a.port == kGpio2Dir && (a.value & 0x20)) events.push_back("dir");
    if (a.port == kGpio2Data) events.push_back(a.value & 0x20 ? "gate-high" : "gate-low");
    if (a.port == reg(kRegCs)) events.push_back(a.value == 0 ? "cs-low" : "cs-high");
  }
  std::vector<std::string> one{"dir", "gate-low", "cs-low", "cs-high", "dir", "gate-high"};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(events, both);
  EXPECT_TRUE(board().wire("gpio2.5")->level());
}

TEST_F(AdcTest, OtherBoardsLeaveGpio2Alone) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  simport_LogEnable(true);
  ASSERT_TRUE(ad79x8_ChangeChannel(3, 1, 0));
  EXPECT_EQ(accesses_to(kGpio2Data) + accesses_to(kGpio2Dir), 0u);
}

}  // namespace
}  // namespace tarnix::test
