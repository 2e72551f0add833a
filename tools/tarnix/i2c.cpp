// SPDX-License-Identifier: MIT
// tarnix i2c: detect, get, set, dump and transfer, in the manner of the usual I2C tools,
// on the board's I2C modules or on software I2C over the same pins.
#include "i2c.h"

#include <CLI/CLI.hpp>

namespace tarnix::tool {

void add_i2c(CLI::App& app, const GlobalOptions& global) {
  CLI::App* i2c =
      app.add_subcommand("i2c", "I2C buses: detect devices, read and write registers, transfers");
  i2c->require_subcommand(1);
  i2c->footer(
      "Bus 0 is the board's I2C module 0 (SCL GPIO3.4, SDA GPIO3.5), the only one the\n"
      "library enables. Each subcommand opens the bus, does its work and closes it; without\n"
      "-y it asks first. Device addresses are 0x08-0x77; -a allows the reserved ones.\n\n"
      "Examples:\n  tarnix --sim i2c detect -y 0\n  tarnix --sim i2c get -y 0 0x70 0\n"
      "  tarnix --sim i2c transfer -y 0 w1@0x70 0x02 r2@0x70");

  add_i2c_detect(i2c, global);
  add_i2c_get(i2c, global);
  add_i2c_set(i2c, global);
  add_i2c_dump(i2c, global);
  add_i2c_transfer(i2c, global);
}

}  // namespace tarnix::tool
