// SPDX-License-Identifier: MIT
#include "eeprom.h"

namespace tarnix::sim {

namespace {
constexpr uint8_t kPageMask = 0x07;  // 8-byte pages
}

bool Eeprom24c02::select(uint8_t, bool read) {
  pointer_next_ = !read;
  pending_.clear();
  return true;
}

bool Eeprom24c02::write(uint8_t value) {
  if (pointer_next_) {
    pointer_ = value;
    pointer_next_ = false;
    return true;
  }
  pending_.emplace_back(pointer_, value);
  // From 0x17 the next offset is 0x10: the page bits stay and the low three wrap.
  pointer_ = static_cast<uint8_t>((pointer_ & ~kPageMask) | ((pointer_ + 1) & kPageMask));
  return true;
}

void Eeprom24c02::stop() {
  // A read, or a write that only set the pointer, leaves nothing pending and so starts no write
  // cycle.
  if (pending_.empty()) return;
  for (auto [offset, value] : pending_) cells_[offset] = value;
  pending_.clear();
  busy_until_ = now() + kWriteCycle;
}

}  // namespace tarnix::sim
