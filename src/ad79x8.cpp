// SPDX-License-Identifier: MIT
// AD79x8 converter driver: control words, 16-bit frames framed by chip select, single
// channel and sequencer ("batch") modes, and the conversion of result frames.
//
// The converter answers every frame with the conversion chosen by the frame before, so
// each control word is followed by an all-zero frame (which leaves the control register
// alone) before results are read.
//
// A frame begins only once the SPI output has drained: a byte another SPI user queued
// would otherwise be shifted into the converter as the first half of the frame.
#include "ad79x8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "ad79x8_state.h"
#include "common.h"
#include "export.h"
#include "gpio_ports.h"
#include "io.h"
#include "spi.h"
#include "spi_state.h"

extern "C" {
bool AD79x8_inUse = false;
int AD79x8_currentCoding = 0;
unsigned char AD79x8_usedChannels = 0;
int AD79x8_numChannels = 0;
int AD79x8_readBuffer[8] = {};
bool AD79x8_sequenceLoaded = false;
}

void tarnix::ad79x8::reset_state() {
  AD79x8_inUse = false;
  AD79x8_currentCoding = 0;
  AD79x8_usedChannels = 0;
  AD79x8_numChannels = 0;
  for (int& v : AD79x8_readBuffer) v = 0;
  AD79x8_sequenceLoaded = false;
}

namespace {

// Control word bits.
constexpr unsigned kCtrlWrite = 0x8000;
constexpr unsigned kCtrlSeq = 0x4000;
constexpr unsigned kCtrlAddrShift = 10;
constexpr unsigned kCtrlPmNormal = 0x0300;
constexpr unsigned kCtrlPmShutdown = 0x0200;
constexpr unsigned kCtrlShadow = 0x0080;
constexpr unsigned kCtrlRange = 0x0020;   // set: 0 V..REFIN
constexpr unsigned kCtrlCoding = 0x0010;  // set: straight binary
constexpr unsigned kCtrlBase = kCtrlWrite | kCtrlPmNormal;
constexpr unsigned kCloseWord = kCtrlWrite | kCtrlPmShutdown | kCtrlRange;
constexpr unsigned kReadOnlyFrame = 0x0000;
constexpr unsigned kShadowMaskShift = 8;

// Result frame: bit 15 is always 0, bits 14..12 name the channel converted.
constexpr unsigned kFrameLeadingBit = 0x8000;
constexpr unsigned kFrameChannelShift = 12;
constexpr unsigned kFrameChannelMask = 0x7;
constexpr unsigned kByteShift = 8;
constexpr unsigned kByteMask = 0xFF;

constexpr int kChannels = ADC_CHANNELS;
constexpr int kCodingTwos = ADC_CODING_TWOS;

// Board version 110 gates the converter with GPIO port 2 bit 5, low around each frame.
constexpr tarnix::gpio::Port kGatePort = tarnix::gpio::kPort2;
constexpr uint8_t kGatePin = 0x20;

constexpr int kErrSpiFailed = 510;
constexpr int kErrBadChannel = 511;
constexpr int kErrNoBuffer = 512;
constexpr int kErrNoSpi = 531;
constexpr int kErrBatchOpen = 532;

// Where each part puts its result in the frame.
struct Part {
  unsigned shift;
  unsigned mask;
  unsigned sign;
  int span;
};
constexpr Part kAD7908{4, 0xFF, 0x80, 256};
constexpr Part kAD7918{2, 0x3FF, 0x200, 1024};
constexpr Part kAD7928{0, 0xFFF, 0x800, 4096};

bool gated_board() {
  return tarnix_GetVTVer() == VTVER_110;
}

void set_gate(bool high) {
  tarnix::gpio::set_bits(kGatePort.direction(), kGatePin);
  tarnix::gpio::replace(kGatePort.data(), kGatePin, high ? kGatePin : 0);
}

// False, with nothing selected, when the SPI output cannot be drained (its error stays
// recorded until the caller's replaces it).
bool frame_begin() {
  if (!spi_FIFOFlush()) return false;
  if (gated_board()) set_gate(false);
  spi_EnableCS();
  return true;
}

// Runs whatever the transfer returned: a frame is never left open.
void frame_end() {
  spi_DisableCS();
  if (gated_board()) set_gate(true);
}

unsigned options(int range, int coding) {
  unsigned word = kCtrlBase;
  if (range == 0) word |= kCtrlRange;
  if (coding != kCodingTwos) word |= kCtrlCoding;
  return word;
}

int convert(const Part& p, unsigned raw) {
  int value = static_cast<int>((raw >> p.shift) & p.mask);
  if (AD79x8_currentCoding != 0 && (static_cast<unsigned>(value) & p.sign) != 0) value -= p.span;
  return value;
}

// One result frame. The success is kept apart from the frame: an AD7928 at full scale
// on channel 7 answers 0x7FFF, which is a result, not the failure value. A frame with
// bit 15 set comes from no converter: it is the data line floating high with nothing
// driving it, and would otherwise read as full scale.
bool read_frame(unsigned& raw) {
  if (!frame_begin()) {
    err_SetMsg(kErrSpiFailed, "fail to read ADC because SPI fails");
    return false;
  }
  unsigned high = spi_Read2();
  unsigned low = spi_Read2();
  frame_end();
  if (high == SPI_READ_FAILED || low == SPI_READ_FAILED) {
    err_SetMsg(kErrSpiFailed, "fail to read ADC because SPI fails");
    return false;
  }
  raw = (high << kByteShift) + low;
  if ((raw & kFrameLeadingBit) != 0) {
    err_SetMsg(kErrSpiFailed, "fail to read ADC because the converter doesn't respond");
    return false;
  }
  return true;
}

int read_one(const Part& p) {
  unsigned raw = 0;
  if (!read_frame(raw)) return ADC_READ_FAILED;
  return convert(p, raw);
}

int* read_sequence(const Part& p) {
  std::fill(std::begin(AD79x8_readBuffer), std::end(AD79x8_readBuffer), ADC_READ_FAILED);
  for (int n = 0; n < AD79x8_numChannels; ++n) {
    unsigned raw = 0;
    if (!read_frame(raw)) continue;
    AD79x8_readBuffer[(raw >> kFrameChannelShift) & kFrameChannelMask] = convert(p, raw);
  }
  return AD79x8_readBuffer;
}

void read_sequence_into(const Part& p, int* values) {
  // Without a buffer there is nowhere to put the results; reading anyway would only
  // advance the sequence behind the caller's back.
  if (values == nullptr) {
    err_SetMsg(kErrNoBuffer, "no buffer for ADC results");
    return;
  }
  const int* results = read_sequence(p);
  std::copy(results, results + kChannels, values);
}

int read_channel(const Part& p, int channel, int range, int coding) {
  if (!spi_InUse()) {
    err_SetMsg(kErrNoSpi, "detect no SPI lib");
    return ADC_READ_FAILED;
  }
  if (!ad79x8_ChangeChannel(channel, range, coding)) return ADC_READ_FAILED;
  return read_one(p);
}

bool batch_may_open() {
  if (!spi_InUse()) {
    err_SetMsg(kErrNoSpi, "detect no SPI lib");
    return false;
  }
  if (AD79x8_inUse) {
    err_SetMsg(kErrBatchOpen, "batch mode has been opened");
    return false;
  }
  return true;
}

}  // namespace

// --- Frame layer -----------------------------------------------------------------------------
TARNIX_API bool ad79x8_RawWrite(unsigned word) {
  if (!frame_begin()) {
    err_SetMsg(kErrSpiFailed, "fail to write ADC because SPI fails");
    return false;
  }
  bool high = spi_Write(static_cast<unsigned char>((word >> kByteShift) & kByteMask));
  bool low = spi_WriteFlush(static_cast<unsigned char>(word & kByteMask));
  frame_end();
  if (high && low) return true;
  err_SetMsg(kErrSpiFailed, "fail to write ADC because SPI fails");
  return false;
}

TARNIX_API unsigned ad79x8_RawRead(void) {
  unsigned raw = 0;
  return read_frame(raw) ? raw : static_cast<unsigned>(ADC_READ_FAILED);
}

TARNIX_API bool ad79x8_WriteCTRLREG(unsigned word) {
  return ad79x8_RawWrite(word) && ad79x8_RawWrite(kReadOnlyFrame);
}

// --- Channel control and batch mode -------------------------------------------------------------
TARNIX_API bool ad79x8_ChangeChannel(int channel, int range, int coding) {
  if (channel < 0 || channel >= kChannels) {
    err_SetMsg(kErrBadChannel, "invalid ADC channel");
    return false;
  }
  unsigned word = options(range, coding) + (static_cast<unsigned>(channel) << kCtrlAddrShift);
  // A single-channel word ends any sequence, even if only its first frame gets through.
  AD79x8_sequenceLoaded = false;
  if (!ad79x8_WriteCTRLREG(word)) return false;
  AD79x8_currentCoding = coding;
  return true;
}

TARNIX_API bool ad79x8_ChangeChannels(unsigned char channels, int range, int coding) {
  unsigned word = options(range, coding);
  // The shortcut needs the converter to be running this very sequence: batch mode open
  // on it, and no single-channel word or shutdown since it was loaded.
  if (AD79x8_inUse && AD79x8_sequenceLoaded && channels == AD79x8_usedChannels) {
    // The running sequence goes on with the new range and coding.
    if (!ad79x8_WriteCTRLREG(word + kCtrlSeq)) return false;
  } else {
    // The frame after a SHADOW word loads the sequence mask. Until both have got
    // through, the converter runs no sequence that is known.
    AD79x8_sequenceLoaded = false;
    if (!ad79x8_RawWrite(word + kCtrlShadow)) return false;
    AD79x8_usedChannels = channels;
    AD79x8_numChannels = std::popcount(channels);
    if (!ad79x8_WriteCTRLREG(static_cast<unsigned>(channels) << kShadowMaskShift)) return false;
    AD79x8_sequenceLoaded = true;
  }
  AD79x8_currentCoding = coding;
  return true;
}

TARNIX_API bool ad79x8_Initialize(int channel, int range, int coding) {
  if (!batch_may_open() || !ad79x8_ChangeChannel(channel, range, coding)) return false;
  AD79x8_inUse = true;
  return true;
}

TARNIX_API bool ad79x8_InitializeMCH(unsigned char channels, int range, int coding) {
  if (!batch_may_open() || !ad79x8_ChangeChannels(channels, range, coding)) return false;
  AD79x8_inUse = true;
  return true;
}

TARNIX_API bool ad79x8_Close(void) {
  if (!AD79x8_inUse) return true;
  // Batch mode ends even if the shutdown frame does not get through, and the shutdown
  // word ends the sequence.
  AD79x8_inUse = false;
  AD79x8_sequenceLoaded = false;
  return ad79x8_RawWrite(kCloseWord);
}

TARNIX_API bool ad79x8_InUse(void) {
  return AD79x8_inUse;
}

// --- Reads, one family per part, and the board's converter ------------------------------------
TARNIX_API int ad7908_Read(void) {
  return read_one(kAD7908);
}
TARNIX_API int* ad7908_ReadMCH(void) {
  return read_sequence(kAD7908);
}
TARNIX_API void ad7908_ReadMCH2(int* values) {
  read_sequence_into(kAD7908, values);
}
TARNIX_API int ad7908_ReadChannel(int channel, int range, int coding) {
  return read_channel(kAD7908, channel, range, coding);
}

TARNIX_API int ad7918_Read(void) {
  return read_one(kAD7918);
}
TARNIX_API int* ad7918_ReadMCH(void) {
  return read_sequence(kAD7918);
}
TARNIX_API void ad7918_ReadMCH2(int* values) {
  read_sequence_into(kAD7918, values);
}
TARNIX_API int ad7918_ReadChannel(int channel, int range, int coding) {
  return read_channel(kAD7918, channel, range, coding);
}

TARNIX_API int ad7928_Read(void) {
  return read_one(kAD7928);
}
TARNIX_API int* ad7928_ReadMCH(void) {
  return read_sequence(kAD7928);
}
TARNIX_API void ad7928_ReadMCH2(int* values) {
  read_sequence_into(kAD7928, values);
}
TARNIX_API int ad7928_ReadChannel(int channel, int range, int coding) {
  return read_channel(kAD7928, channel, range, coding);
}

// Every board version carries the 10-bit AD7918.
TARNIX_API int adc_Read(void) {
  return read_one(kAD7918);
}
TARNIX_API int* adc_ReadMCH(void) {
  return read_sequence(kAD7918);
}
TARNIX_API void adc_ReadMCH2(int* values) {
  read_sequence_into(kAD7918, values);
}
TARNIX_API int adc_ReadChannel(int channel, int range, int coding) {
  return read_channel(kAD7918, channel, range, coding);
}

// --- Second names ------------------------------------------------------------------------------
// For each prefix ad7908, ad7918, ad7928 and adc the same calls as ad79x8_x, whatever the
// part.
#ifdef TARNIX_ADC_SECOND_NAMES
TARNIX_API bool ad7908_Init(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool ad7908_Initialize(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool ad7908_InitMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool ad7908_InitializeMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool ad7908_Close(void) {
  return ad79x8_Close();
}
TARNIX_API bool ad7908_CloseMCH(void) {
  return ad79x8_Close();
}
TARNIX_API bool ad7908_ChangeChannel(int ch, int range, int coding) {
  return ad79x8_ChangeChannel(ch, range, coding);
}
TARNIX_API bool ad7908_ChangeChannels(unsigned char chs, int range, int coding) {
  return ad79x8_ChangeChannels(chs, range, coding);
}
TARNIX_API bool ad7908_InUse(void) {
  return ad79x8_InUse();
}

TARNIX_API bool ad7918_Init(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool ad7918_Initialize(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool ad7918_InitMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool ad7918_InitializeMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool ad7918_Close(void) {
  return ad79x8_Close();
}
TARNIX_API bool ad7918_CloseMCH(void) {
  return ad79x8_Close();
}
TARNIX_API bool ad7918_ChangeChannel(int ch, int range, int coding) {
  return ad79x8_ChangeChannel(ch, range, coding);
}
TARNIX_API bool ad7918_ChangeChannels(unsigned char chs, int range, int coding) {
  return ad79x8_ChangeChannels(chs, range, coding);
}
TARNIX_API bool ad7918_InUse(void) {
  return ad79x8_InUse();
}

TARNIX_API bool ad7928_Init(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool ad7928_Initialize(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool ad7928_InitMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool ad7928_InitializeMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool ad7928_Close(void) {
  return ad79x8_Close();
}
TARNIX_API bool ad7928_CloseMCH(void) {
  return ad79x8_Close();
}
TARNIX_API bool ad7928_ChangeChannel(int ch, int range, int coding) {
  return ad79x8_ChangeChannel(ch, range, coding);
}
TARNIX_API bool ad7928_ChangeChannels(unsigned char chs, int range, int coding) {
  return ad79x8_ChangeChannels(chs, range, coding);
}
TARNIX_API bool ad7928_InUse(void) {
  return ad79x8_InUse();
}

TARNIX_API bool adc_Init(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool adc_Initialize(int ch, int range, int coding) {
  return ad79x8_Initialize(ch, range, coding);
}
TARNIX_API bool adc_InitMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool adc_InitializeMCH(unsigned char chs, int range, int coding) {
  return ad79x8_InitializeMCH(chs, range, coding);
}
TARNIX_API bool adc_Close(void) {
  return ad79x8_Close();
}
TARNIX_API bool adc_CloseMCH(void) {
  return ad79x8_Close();
}
TARNIX_API bool adc_ChangeChannel(int ch, int range, int coding) {
  return ad79x8_ChangeChannel(ch, range, coding);
}
TARNIX_API bool adc_ChangeChannels(unsigned char chs, int range, int coding) {
  return ad79x8_ChangeChannels(chs, range, coding);
}
TARNIX_API bool adc_InUse(void) {
  return ad79x8_InUse();
}

// Range 0 V..2 x REFIN, straight binary.
TARNIX_API int adc_ReadCH(int channel) {
  return adc_ReadChannel(channel, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
}
#endif
