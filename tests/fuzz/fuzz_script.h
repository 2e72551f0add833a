// SPDX-License-Identifier: MIT
// The input of a fuzz target read as a script of calls and their arguments, with the
// edge values a hostile caller tries first.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace tarnix::fuzz {

// Reads the script; past its end every value is 0.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  // An int that is usually one a hostile caller would try first.
  int pick_int() {
    static constexpr int kEdges[] = {0,   1,    -1,   2,    3,       4,       7,   8,
                                     15,  16,   31,   32,   127,     128,     255, 256,
                                     999, 1000, 1500, 2000, INT_MAX, INT_MIN, -2};
    uint8_t b = byte();
    if (b < 200) return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
    return static_cast<int>(u32());
  }
  uint32_t pick_u32() {
    static constexpr uint32_t kEdges[] = {0,    1,     2,      100,        400,       1000,
                                          1500, 20000, 100000, 0x7FFFFFFF, 0xFFFFFFFF};
    uint8_t b = byte();
    if (b < 200) return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
    return u32();
  }
  uint8_t pick_addr() {
    static constexpr uint8_t kAddrs[] = {0x50, 0x70, 0x00, 0x7F, 0x80, 0xD0, 0xE0, 0xFF};
    uint8_t b = byte();
    return b < 200 ? kAddrs[b % sizeof kAddrs] : byte();
  }
  // A short count, sometimes hostile.
  int pick_count() {
    uint8_t b = byte();
    if (b < 180) return b % 9;
    return pick_int();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace tarnix::fuzz
