// SPDX-License-Identifier: MIT
// The AD79x8 converter model; the behaviour and its simplifications are in ad79x8_model.h.
#include "ad79x8_model.h"

#include <algorithm>
#include <cmath>

namespace tarnix::sim {

namespace {
// Control word, as the first 12 of the 16 bits clocked in.
constexpr uint16_t kWrite = 0x8000;
constexpr uint16_t kSeq = 0x4000;
constexpr unsigned kAddShift = 10;
constexpr unsigned kAddMask = 0x7;
constexpr unsigned kPmShift = 8;
constexpr unsigned kPmMask = 0x3;
constexpr uint16_t kShadow = 0x0080;
constexpr uint16_t kRange = 0x0020;
constexpr uint16_t kCoding = 0x0010;

// Output frame: leading 0, channel in bits 14..12, result left-aligned in bits 11..0.
constexpr unsigned kChannelShift = 12;
constexpr unsigned kResultBits = 12;

// Shadow register: sequence one in bits 15..8, sequence two in bits 7..0, VIN0 first.
constexpr uint16_t kSequenceOneVin0 = 0x8000;
constexpr uint16_t kSequenceTwoVin0 = 0x0080;

unsigned resolution(int model) {
  switch (model) {
    case 7908:
      return 8;
    case 7918:
      return 10;
    default:
      return 12;
  }
}
}  // namespace

Ad79x8::Ad79x8(int model, const AnalogScene& scene)
    : model_(model), bits_(resolution(model)), scene_(scene) {}

uint16_t Ad79x8::convert(unsigned channel) const {
  const unsigned codes = 1u << bits_;
  const double span = scene_.refin * (range_ ? 1.0 : 2.0);
  const double v = scene_.volts.at(channel);
  unsigned code = 0;
  if (span > 0 && std::isfinite(v) && v > 0) {
    // floor() of a positive quotient below the top code is its truncation.
    double steps = v / (span / codes);
    code = steps >= codes - 1 ? codes - 1 : static_cast<unsigned>(steps);
  }
  // Two's complement around mid-scale is straight binary with the top bit inverted.
  if (!coding_) code ^= codes >> 1;
  return static_cast<uint16_t>(channel << kChannelShift | code << (kResultBits - bits_));
}

void Ad79x8::apply(uint16_t word) {
  if (shadow_pending_) {
    // This frame's 16 bits are the shadow register, not a control word.
    shadow_pending_ = false;
    shadow_ = word;
    sequence_.clear();
    for (unsigned ch = 0; ch < AnalogScene::kChannels; ++ch)
      if (word & (kSequenceOneVin0 >> ch)) sequence_.push_back(ch);
    for (unsigned ch = 0; ch < AnalogScene::kChannels; ++ch)
      if (word & (kSequenceTwoVin0 >> ch)) sequence_.push_back(ch);
    position_ = 0;
    if (!sequence_.empty()) next_ = sequence_.front();
    return;
  }
  if (!(word & kWrite)) {
    if (converted_) advance_sequence();
    return;
  }
  pm_ = (word >> kPmShift) & kPmMask;
  range_ = (word & kRange) != 0;
  coding_ = (word & kCoding) != 0;
  const unsigned add = (word >> kAddShift) & kAddMask;
  const bool seq = (word & kSeq) != 0;
  const bool shadow = (word & kShadow) != 0;
  if (!seq) {
    sequence_.clear();
    next_ = add;
    shadow_pending_ = shadow;
  } else if (!shadow) {
    if (converted_) advance_sequence();
  } else {
    sequence_.clear();
    for (unsigned ch = 0; ch <= add; ++ch) sequence_.push_back(ch);
    position_ = 0;
    next_ = 0;
  }
}

}  // namespace tarnix::sim
