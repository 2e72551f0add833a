// SPDX-License-Identifier: MIT
// An SPI device whose frame is one 16-bit word each way, MSB first, framed by chip
// select. The shifting is done here; the device says only which word it puts out as the
// frame begins and what it makes of the word it took in when the frame ends.
//
// The SPI bus calls these frame steps directly: they are final and inline, so they cost
// no call of their own (a virtual call cannot be inlined), and the bus takes the frame's
// words from here rather than recording them bit by bit. Edges after the 16th are
// ignored and DOUT floats; frame_end is told how many edges fell within the frame.
#pragma once

#include <cstdint>

#include "spi_bus.h"

namespace tarnix::sim {

class SpiWordDevice : public SpiDevice {
 public:
  static constexpr unsigned kFrameBits = 16;

  Drive select() final;
  void deselect(unsigned edges) final;
  Drive clock_fall(bool din) final;
  Drive dout() const final { return dout_after(0); }
  Drive dout_after(unsigned edges) const final;
  Shifted shift_byte(uint8_t din) final;

  // The frame in progress, or the last one: the first 16 bits clocked in, and the 16 bits
  // put out before each of those edges.
  uint16_t frame_in() const { return in_; }
  uint16_t frame_out() const { return out_; }

 protected:
  // Chip select fell: the word this frame puts out.
  virtual uint16_t frame_begin() = 0;
  // Chip select rose after `edges` falling edges within the frame (16 at most), which
  // clocked in `in`.
  virtual void frame_end(uint16_t in, unsigned edges) = 0;

 private:
  static constexpr unsigned kByteBits = 8;

  Shifted shift_byte_past_frame(uint8_t din);

  bool selected_ = false;
  uint16_t out_ = 0;
  uint16_t in_ = 0;
  unsigned edges_ = 0;
};

inline Drive SpiWordDevice::select() {
  selected_ = true;
  edges_ = 0;
  in_ = 0;
  out_ = frame_begin();
  return dout();
}

inline void SpiWordDevice::deselect(unsigned) {
  selected_ = false;
  frame_end(in_, edges_);
}

inline Drive SpiWordDevice::clock_fall(bool din) {
  if (selected_ && edges_ < kFrameBits) {
    in_ = static_cast<uint16_t>(in_ << 1 | (din ? 1u : 0u));
    ++edges_;
  }
  return dout();
}

inline Drive SpiWordDevice::dout_after(unsigned edges) const {
  if (!selected_ || edges_ + edges >= kFrameBits) return Drive::Z;
  return ((out_ >> (kFrameBits - 1 - edges_ - edges)) & 1u) ? Drive::High : Drive::Low;
}

// The controller's byte: the same as eight dout()/clock_fall() pairs, worked out at once
// (this runs for every byte of every hardware SPI read). Nearly every byte falls wholly
// within the frame; one that reaches past its 16th edge takes the longer way.
inline SpiDevice::Shifted SpiWordDevice::shift_byte(uint8_t din) {
  if (!selected_ || edges_ + kByteBits > kFrameBits) return shift_byte_past_frame(din);
  unsigned in = ((unsigned{out_} << edges_) >> kByteBits) & 0xFFu;
  in_ = static_cast<uint16_t>((unsigned{in_} << kByteBits) | din);
  edges_ += kByteBits;
  return {static_cast<uint8_t>(in), dout()};
}

}  // namespace tarnix::sim
