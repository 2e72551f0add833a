// SPDX-License-Identifier: MIT
// A log of fixed capacity: the newest entries are kept, the oldest dropped once it is
// full, and the storage is taken once, at the first entry, so logging allocates nothing
// in steady state however long a scene runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnix::sim {

template <class T>
class RingLog {
 public:
  explicit RingLog(std::size_t capacity) : capacity_(capacity) {}

  void push(const T& v) {
    if (slots_.empty()) slots_.resize(capacity_);
    slots_[(first_ + size_) % capacity_] = v;
    if (size_ < capacity_) {
      ++size_;
    } else {
      first_ = (first_ + 1) % capacity_;
      ++dropped_;
    }
  }
  // Entry i counted from the oldest kept one.
  const T& operator[](std::size_t i) const { return slots_[(first_ + i) % capacity_]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& back() const { return (*this)[size_ - 1]; }
  // Entries pushed out by newer ones since the last clear.
  unsigned long dropped() const { return dropped_; }
  std::size_t capacity() const { return capacity_; }
  void clear() {
    first_ = 0;
    size_ = 0;
    dropped_ = 0;
  }

 private:
  std::size_t capacity_;
  std::vector<T> slots_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
  unsigned long dropped_ = 0;
};

// A byte queue of fixed capacity (a driver's receive or send queue).
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : slots_(capacity) {}
  bool push(uint8_t b) {
    if (size_ == slots_.size()) return false;
    slots_[(first_ + size_) % slots_.size()] = b;
    ++size_;
    return true;
  }
  uint8_t pop() {
    uint8_t b = slots_[first_];
    first_ = (first_ + 1) % slots_.size();
    --size_;
    return b;
  }
  uint8_t front() const { return slots_[first_]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return slots_.size(); }
  void clear() {
    first_ = 0;
    size_ = 0;
  }

 private:
  std::vector<uint8_t> slots_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tarnix::sim
