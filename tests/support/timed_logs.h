// SPDX-License-Identifier: MIT
// The simulator's I2C transaction log (bus 0) and SPI frame log as text, every entry with
// its time, for scenes that compare two runs of the same program entry by entry.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include "simi2c.h"
#include "simspi.h"

namespace tarnix::test {

inline std::string i2c_log_text() {
  std::ostringstream out;
  SIM_I2cEvent e;
  for (size_t i = 0; simi2c_LogGet(0, i, &e); ++i)
    out << e.time_ns << ' ' << e.kind << ' ' << int{e.value} << ' ' << e.ack << '\n';
  return out.str();
}

inline std::string spi_log_text() {
  std::ostringstream out;
  SIM_SpiFrame f;
  for (size_t i = 0; simspi_LogGet(i, &f); ++i)
    out << f.time_ns << ' ' << f.din << ' ' << f.dout << '\n';
  return out.str();
}

}  // namespace tarnix::test
