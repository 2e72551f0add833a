// SPDX-License-Identifier: MIT
#include "spi_word_device.h"

#include <algorithm>

namespace tarnix::sim {

// A byte that reaches past the frame's 16th edge, or comes with the device unselected:
// the first `n` edges still fall within the frame and take bits of the output word; DOUT
// floats (reads 1) after them.
SpiDevice::Shifted SpiWordDevice::shift_byte_past_frame(uint8_t din) {
  unsigned n = 0;
  if (selected_ && edges_ < kFrameBits) n = std::min(8u, kFrameBits - edges_);
  unsigned in = ((unsigned{out_} << edges_) >> 8) & 0xFFu;  // output bits from this edge on
  in = (n == 0 ? 0xFFu : (in & (0xFFu << (8 - n)))) | (0xFFu >> n);
  in_ = static_cast<uint16_t>((unsigned{in_} << n) | (unsigned{din} >> (8 - n)));
  edges_ += n;
  return {static_cast<uint8_t>(in), dout()};
}

}  // namespace tarnix::sim
