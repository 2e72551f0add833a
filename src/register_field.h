// SPDX-License-Identifier: MIT
// Typed fields of 32-bit registers. A field names its register by a tag type, so a field
// of one register cannot be applied to a value read from another: the value carries its
// register's tag too. Everything folds to the plain masks and shifts at compile time.
#pragma once

#include <cstdint>

namespace tarnix::reg {

// A value read from (or about to be written to) the register `Reg`.
template <class Reg>
struct Value {
  uint32_t raw;
};

template <class Reg, unsigned Shift, unsigned Width>
struct Field {
  static_assert(Width >= 1 && Shift + Width <= 32);
  static constexpr unsigned kShift = Shift;
  static constexpr uint32_t kMask = (Width == 32 ? ~0u : ((1u << Width) - 1u)) << Shift;

  static constexpr uint32_t get(Value<Reg> v) { return (v.raw & kMask) >> Shift; }
  static constexpr bool is_set(Value<Reg> v) { return (v.raw & kMask) != 0; }
  static constexpr Value<Reg> cleared(Value<Reg> v) { return {v.raw & ~kMask}; }
  // The field takes x, cut to its width; the other bits stay.
  static constexpr Value<Reg> with(Value<Reg> v, uint32_t x) {
    return {(v.raw & ~kMask) | ((x << Shift) & kMask)};
  }
  static constexpr Value<Reg> with_set(Value<Reg> v) { return {v.raw | kMask}; }
};

}  // namespace tarnix::reg
