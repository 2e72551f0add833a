// SPDX-License-Identifier: MIT
// tarnix i2c dump: a device's registers read into a table.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

void add_i2c_dump(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  auto addr = std::make_shared<std::string>();
  auto range = std::make_shared<std::string>("0x00-0xff");
  CLI::App* cmd = i2c->add_subcommand("dump", "read every register of a device into a table");
  add_bus_options(cmd, *o);
  cmd->add_option("ADDRESS", *addr, "7-bit device address")->required();
  cmd->add_option("-r,--range", *range, "registers FIRST-LAST (default 0x00-0xff)");
  cmd->footer(
      "Each register is read as a byte (index written, repeated start, one byte read);\n"
      "XX marks a register that could not be read.\n\n"
      "Examples:\n  tarnix --sim i2c dump -y 0 0x50\n  tarnix --sim i2c dump -y 0 0x70 -r 0-3");
  cmd->callback([o, addr, range, &global] {
    uint8_t a = parse_address(*addr, o->all, "address");
    size_t dash = range->find('-');
    if (dash == std::string::npos) throw UsageError("--range wants FIRST-LAST, e.g. 0x00-0x0f");
    unsigned first =
        static_cast<unsigned>(parse_number(range->substr(0, dash), 0xFF, "first register"));
    unsigned last =
        static_cast<unsigned>(parse_number(range->substr(dash + 1), 0xFF, "last register"));
    if (last < first) throw UsageError("--range runs backwards");
    if (!confirm(o->yes, "I will read registers " + hex2(first) + "-" + hex2(last) +
                             " of address " + hex2(a) + " on I2C bus " + std::to_string(o->bus) +
                             "."))
      throw ToolFailure("aborted");
    lib();
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    std::vector<int> values(256, -1);
    int good = 0;
    LibraryError last_error("", 0, "");
    for (unsigned r = first; r <= last; ++r) {
      try {
        values[r] = read_register(bus.dev(), a, static_cast<uint8_t>(r), 1)[0];
        ++good;
      } catch (const LibraryError& e) {
        last_error = e;
      }
    }
    if (global.json) {
      nlohmann::json regs = nlohmann::json::object();
      for (unsigned r = first; r <= last; ++r)
        regs[hex2(r)] = values[r] < 0 ? nlohmann::json(nullptr) : nlohmann::json(values[r]);
      print_json({{"bus", o->bus}, {"address", a}, {"registers", regs}});
    } else {
      std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
      for (unsigned row = first & 0xF0u; row <= last; row += 16) {
        char cell[16];
        std::snprintf(cell, sizeof cell, "%02x:", row);
        out += cell;
        std::string chars;
        for (unsigned r = row; r < row + 16; ++r) {
          if (r < first || r > last) {
            out += "   ";
            chars += ' ';
          } else if (values[r] < 0) {
            out += " XX";
            chars += 'X';
          } else {
            std::snprintf(cell, sizeof cell, " %02x", values[r]);
            out += cell;
            chars += values[r] >= 0x20 && values[r] < 0x7F ? static_cast<char>(values[r]) : '.';
          }
        }
        out += "    " + chars + "\n";
      }
      std::cout << out << std::flush;
    }
    // Not one register answered: the device is not there, and that is a failure.
    if (good == 0) throw last_error;
  });
}

}  // namespace tarnix::tool
