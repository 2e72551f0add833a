// SPDX-License-Identifier: MIT
// The simulator's I2C transaction log of a bus as one line of text:
// "S A:E0+ D:02+ R A:E1+ D:01+ D:2C- P" (S start, R repeated start, P stop, A address
// byte, D data byte, + ACK, - NAK).
#pragma once

#include <cstdio>
#include <string>

#include "simi2c.h"

namespace tarnix::test {

inline std::string bus_log(int bus) {
  std::string s;
  char buf[16];
  for (size_t i = 0; i < simi2c_LogCount(bus); ++i) {
    SIM_I2cEvent e{};
    if (!simi2c_LogGet(bus, i, &e)) break;
    if (!s.empty()) s += ' ';
    switch (e.kind) {
      case SIMI2C_START:
        s += 'S';
        break;
      case SIMI2C_RESTART:
        s += 'R';
        break;
      case SIMI2C_STOP:
        s += 'P';
        break;
      case SIMI2C_ADDRESS:
      case SIMI2C_DATA:
        std::snprintf(buf, sizeof buf, "%c:%02X%c", e.kind == SIMI2C_ADDRESS ? 'A' : 'D', e.value,
                      e.ack ? '+' : '-');
        s += buf;
        break;
    }
  }
  return s;
}

}  // namespace tarnix::test
