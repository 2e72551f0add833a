// SPDX-License-Identifier: MIT
// Smart-servo bus packets as the protocol describes them, built here on their own so
// that tests check the library's and the simulator's packets against an independent
// reading: FF FF, id, length (parameters + 2), instruction, parameters, and the
// checksum, the inverted low byte of the sum from the id on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnix::test {

using Bytes = std::vector<uint8_t>;

inline Bytes packet(uint8_t id, uint8_t op, Bytes params) {
  Bytes p{0xFF, 0xFF, id, static_cast<uint8_t>(params.size() + 2), op};
  for (uint8_t b : params) p.push_back(b);
  unsigned sum = 0;
  for (size_t i = 2; i < p.size(); ++i) sum += p[i];
  p.push_back(static_cast<uint8_t>(~sum));
  return p;
}

}  // namespace tarnix::test
