// SPDX-License-Identifier: MIT
// The AD7908, AD7918 and AD7928: 8-channel, 8-, 10- and 12-bit successive-approximation
// converters with a 16-bit serial frame, as the board carries one on its SPI bus.
//
// A frame, framed by chip select, clocks 16 bits each way, MSB first. DIN: the first 12
// bits are the control word (WRITE, SEQ, -, ADD2..0, PM1..0, SHADOW, -, RANGE, CODING);
// with WRITE = 0 the control register is left alone. DOUT: a leading 0, the three
// address bits of the channel converted, then the result left-aligned in 12 bits (the
// AD7918 fills the two low bits, the AD7908 the four low bits, with 0). The converter
// is one frame behind: a frame carries the conversion of the channel the previous
// frame chose, sampled when chip select falls.
//
// RANGE 1: 0 V to REFIN, RANGE 0: 0 V to 2 x REFIN. CODING 1: straight binary, CODING 0:
// two's complement around the middle of the range. SEQ/SHADOW: 00 no sequence (ADD
// picks the next channel), 01 the next frame loads the shadow register, 10 the running
// sequence goes on with the new RANGE/CODING/PM, 11 channels 0..ADD in turn. The shadow
// register selects VIN0..VIN7 in bits 15..8 (sequence one) and again in bits 7..0
// (sequence two); the sequence runs through sequence one, then sequence two, each in
// ascending order, over and over.
//
// Deliberate simplifications:
// - Power-on state: normal power, channel 0, 0 V to 2 x REFIN, two's complement, no
//   sequence. The real part powers up in an undefined mode and wants dummy frames.
// - Full shutdown (PM 10) takes effect at the end of the frame that writes it. A frame
//   received while shut down is the dummy conversion: it puts out 0 (channel 0, result
//   0) and powers the part up if it writes another power mode. Auto shutdown and auto
//   standby (PM 01, 00) convert every frame like normal mode: the power-up time is taken
//   to fit into the frame.
// - A frame that ends before the 16th SCK falling edge is aborted and changes nothing
//   (control register, shadow load, sequence position). Edges after the 16th are
//   ignored and DOUT floats.
// - The conversion is ideal: code = floor(V / LSB), clamped to the code range; no
//   offset, gain error, noise or input clamping at the supply. SCLK speed limits and the
//   SCLK level at CS falling are not checked.
// - A sequence write (SEQ 1, SHADOW 0) with no sequence running keeps the channel
//   selected before; an empty shadow register leaves the fixed channel selected.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "spi_bus.h"
#include "spi_word_device.h"

namespace tarnix::sim {

class Ad79x8 final : public SpiWordDevice {
 public:
  // 7908, 7918 or 7928.
  static bool valid_model(int model) { return model == 7908 || model == 7918 || model == 7928; }

  // Power modes (PM1..0).
  static constexpr unsigned kPmNormal = 3;
  static constexpr unsigned kPmFullShutdown = 2;
  static constexpr unsigned kPmAutoShutdown = 1;
  static constexpr unsigned kPmAutoStandby = 0;

  Ad79x8(int model, const AnalogScene& scene);

  int model() const { return model_; }
  unsigned bits() const { return bits_; }
  // State as the last complete frame left it.
  unsigned power_mode() const { return pm_; }
  bool shut_down() const { return pm_ == kPmFullShutdown; }
  bool range_refin() const { return range_; }       // RANGE bit
  bool straight_binary() const { return coding_; }  // CODING bit
  unsigned next_channel() const { return next_; }
  bool sequence_running() const { return !sequence_.empty(); }
  uint16_t shadow() const { return shadow_; }
  bool shadow_pending() const { return shadow_pending_; }

  // The output frame a conversion of `channel` gives with the present range and coding.
  uint16_t convert(unsigned channel) const;
  // The same, from the last conversion when nothing it depends on has changed since.
  uint16_t sample(unsigned channel) const;

 private:
  static constexpr uint16_t kWriteBit = 0x8000;  // WRITE, the control word's first bit

  uint16_t frame_begin() override;
  void frame_end(uint16_t in, unsigned edges) override;
  void apply(uint16_t word);
  void advance_sequence();

  int model_;
  unsigned bits_;
  const AnalogScene& scene_;

  // Control register and sequencer.
  unsigned pm_ = kPmNormal;
  bool range_ = false;
  bool coding_ = false;
  unsigned next_ = 0;
  uint16_t shadow_ = 0;
  bool shadow_pending_ = false;
  std::vector<unsigned> sequence_;  // channels of the running sequence; empty: none
  std::size_t position_ = 0;        // index in sequence_ of next_

  // Each channel's last conversion and what it was worked out from: a frame nearly always
  // converts an input that has not moved with the range and coding it had the last time,
  // and the division need not run again.
  struct Conversion {
    double volts = 0;
    double refin = std::numeric_limits<double>::quiet_NaN();  // none yet: never equal
    bool range = false;
    bool coding = false;
    uint16_t out = 0;
  };
  mutable std::array<Conversion, AnalogScene::kChannels> last_{};

  bool converted_ = false;  // the frame in progress carries a real conversion (not a dummy)
};

inline uint16_t Ad79x8::frame_begin() {
  converted_ = !shut_down();
  // The track-and-hold goes to hold as chip select falls: the input is sampled now.
  return converted_ ? sample(next_) : 0;
}

// Equal inputs give equal codes (and so do 0 and -0, the only equal doubles that differ);
// a NaN never compares equal and is converted each time.
inline uint16_t Ad79x8::sample(unsigned channel) const {
  const double volts = scene_.volts.at(channel);
  const double refin = scene_.refin;
  Conversion& last = last_[channel];
  if (volts != last.volts || refin != last.refin || range_ != last.range || coding_ != last.coding)
    last = {volts, refin, range_, coding_, convert(channel)};
  return last.out;
}

// Nearly every frame leaves the control register alone and at most moves a running
// sequence on; only the others take apply()'s whole path.
inline void Ad79x8::frame_end(uint16_t in, unsigned edges) {
  if (edges < kFrameBits) return;  // aborted: the part ignores the frame
  if (!shadow_pending_ && (in & kWriteBit) == 0) {
    if (converted_) advance_sequence();
    return;
  }
  apply(in);
}

inline void Ad79x8::advance_sequence() {
  if (sequence_.empty()) return;
  if (++position_ == sequence_.size()) position_ = 0;  // position_ stays within the sequence
  next_ = sequence_[position_];
}

}  // namespace tarnix::sim
