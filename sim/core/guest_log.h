// SPDX-License-Identifier: MIT
// What the program did that the board's hardware would ignore or refuse: an access at an
// offset where a block has no register, a write that tries to change read-only bits, a
// configuration data access with the enable bit clear. The real board says nothing
// about these (the access is dropped or reads all ones); the simulator writes them down,
// so a test can check that the library drives the hardware as the hardware expects.
//
// The log keeps the first kKept reports after a clear, each cut at kTextSize - 1
// characters, and counts the rest.
#pragma once

#include <array>
#include <cstddef>

namespace tarnix::sim {

class GuestLog {
 public:
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kTextSize = 128;

  void report(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  std::size_t count() const { return count_; }
  // The index-th report kept, or null past them.
  const char* at(std::size_t index) const;
  void clear() { count_ = 0; }

 private:
  std::array<std::array<char, kTextSize>, kKept> texts_{};
  std::size_t count_ = 0;
};

}  // namespace tarnix::sim
