// SPDX-License-Identifier: MIT
// The converter driver under hostile arguments: channels outside 0..7, no result
// buffer, calls before the SPI bus is opened and after it is closed, second openings of
// batch mode and double closes. Each refusal records its error, sends no frame and
// leaves batch mode as it was; the next good call works.
#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "spi/spi_fixture.h"

namespace tarnix::test {
namespace {

struct AdcBadCase {
  const char* name;
  std::function<void()> before;   // the state the case starts from (SPI open unless said)
  std::function<bool()> refused;  // true when the call returned its failure value
  int code;
  const char* message;
  bool batch_after;  // batch mode is open afterwards
};

void nothing() {}
void close_spi() {
  spi_Close();
}
void batch_open() {
  ASSERT_TRUE(ad79x8_Initialize(2, 1, 0));
}

constexpr const char* kBadChannel = "invalid ADC channel";
constexpr const char* kNoSpi = "detect no SPI lib";
constexpr const char* kBatchOpen = "batch mode has been opened";

bool failed(int value) {
  return value == ADC_READ_FAILED;
}

const AdcBadCase kAdcBadCases[] = {
    {"ChangeChannelMinusOne", nothing, [] { return !ad79x8_ChangeChannel(-1, 1, 0); }, 511,
     kBadChannel, false},
    {"ChangeChannelEight", nothing, [] { return !ad79x8_ChangeChannel(8, 1, 0); }, 511, kBadChannel,
     false},
    {"ChangeChannelIntMin", batch_open, [] { return !ad79x8_ChangeChannel(INT_MIN, 0, 1); }, 511,
     kBadChannel, true},
    {"ChangeChannelIntMax", nothing, [] { return !ad79x8_ChangeChannel(INT_MAX, 0, 1); }, 511,
     kBadChannel, false},
    {"InitializeChannelEight", nothing, [] { return !ad79x8_Initialize(8, 1, 0); }, 511,
     kBadChannel, false},
    {"ReadChannelIntMin", nothing, [] { return failed(adc_ReadChannel(INT_MIN, 1, 0)); }, 511,
     kBadChannel, false},
    {"AD7908ReadChannelEight", nothing, [] { return failed(ad7908_ReadChannel(8, 1, 0)); }, 511,
     kBadChannel, false},
    {"AD7928ReadChannelMinusOne", nothing, [] { return failed(ad7928_ReadChannel(-1, 1, 0)); }, 511,
     kBadChannel, false},
    {"ReadMCH2IntoNull", batch_open,
     [] {
       adc_ReadMCH2(nullptr);
       return true;
     },
     512, "no buffer for ADC results", true},
    {"AD7928ReadMCH2IntoNull", nothing,
     [] {
       ad7928_ReadMCH2(nullptr);
       return true;
     },
     512, "no buffer for ADC results", false},
    {"InitializeBeforeSpiIsOpened", close_spi, [] { return !ad79x8_Initialize(2, 1, 0); }, 531,
     kNoSpi, false},
    {"InitializeMCHBeforeSpiIsOpened", close_spi, [] { return !ad79x8_InitializeMCH(0xFF, 1, 0); },
     531, kNoSpi, false},
    {"ReadChannelAfterSpiIsClosed", close_spi, [] { return failed(adc_ReadChannel(2, 1, 0)); }, 531,
     kNoSpi, false},
    // The channel is looked at only once SPI is known to be open.
    {"BadChannelWithoutSpi", close_spi, [] { return failed(ad7918_ReadChannel(9, 1, 0)); }, 531,
     kNoSpi, false},
    {"InitializeTwice", batch_open, [] { return !ad79x8_Initialize(3, 1, 0); }, 532, kBatchOpen,
     true},
    {"InitializeMCHWhileOpen", batch_open, [] { return !ad79x8_InitializeMCH(0x81, 1, 0); }, 532,
     kBatchOpen, true},
    // A second opening is refused before its channel is looked at.
    {"InitializeTwiceWithABadChannel", batch_open, [] { return !ad79x8_Initialize(-5, 1, 0); }, 532,
     kBatchOpen, true},
};

void PrintTo(const AdcBadCase& c, std::ostream* os) {
  *os << c.name;
}

class AdcBadInputTest : public SpiTest, public ::testing::WithParamInterface<AdcBadCase> {};

TEST_P(AdcBadInputTest, IsRefusedAndSendsNothing) {
  const AdcBadCase& c = GetParam();
  ASSERT_TRUE(simspi_AttachADC(7918));
  simspi_SetRefIn(2.5);
  ASSERT_TRUE(simspi_SetInput(4, 1.25));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  c.before();
  const int coding = AD79x8_currentCoding;
  simspi_LogClear();
  err_SetMsg(0, "%s", "");
  EXPECT_TRUE(c.refused());
  expect_error(c.code, c.message);
  EXPECT_EQ(simspi_LogCount(), 0u);
  EXPECT_EQ(ad79x8_InUse(), c.batch_after);
  EXPECT_EQ(AD79x8_currentCoding, coding);

  // The next good read works: 1.25 V of 0..5 V on the 10-bit converter.
  if (!spi_InUse()) {
    ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  }
  EXPECT_EQ(adc_ReadChannel(4, 1, 0), 256);
}

INSTANTIATE_TEST_SUITE_P(Adc, AdcBadInputTest, ::testing::ValuesIn(kAdcBadCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Closing batch mode that is not open succeeds and sends nothing, however often.
TEST_F(SpiTest, ClosingBatchModeTwiceSendsOneShutdown) {
  ASSERT_TRUE(simspi_AttachADC(7918));
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  simspi_LogClear();
  EXPECT_TRUE(ad79x8_Close());
  ASSERT_TRUE(ad79x8_InitializeMCH(0x81, 1, 0));
  simspi_LogClear();
  EXPECT_TRUE(ad79x8_Close());
  EXPECT_TRUE(ad79x8_Close());
  EXPECT_TRUE(ad79x8_Close());
  EXPECT_EQ(frames_in(), std::vector<uint16_t>{0x8220});
  EXPECT_FALSE(ad79x8_InUse());
}

}  // namespace
}  // namespace tarnix::test
