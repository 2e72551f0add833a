// SPDX-License-Identifier: MIT
// tarnix i2c get: one read of a byte, a word or a block from a device.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

namespace {

constexpr size_t kMaxBlock = 32;  // an SMBus block, as i2c-tools read one

}  // namespace

void add_i2c_get(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  auto addr = std::make_shared<std::string>();
  auto reg = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("b");
  auto length = std::make_shared<std::string>();
  CLI::App* cmd = i2c->add_subcommand("get", "read a byte, a word or a block from a device");
  add_bus_options(cmd, *o);
  cmd->add_option("ADDRESS", *addr, "7-bit device address (0x08-0x77; others with -a)")->required();
  cmd->add_option("REGISTER", *reg, "register index; without it the device's next byte is read");
  cmd->add_option("MODE", *mode,
                  "b: byte (default), w: word, low byte first, c: write the index, stop, read,\n"
                  "i: block of LENGTH bytes from the index on")
      ->check(CLI::IsMember({"b", "w", "c", "i"}));
  cmd->add_option("LENGTH", *length, "mode i: number of bytes, 1..32 (default 32)");
  cmd->footer(
      "A word is read as SMBus words are: low byte first. A device that keeps a value high\n"
      "byte first (the ranger's distance in registers 2 and 3) reads right as a block.\n\n"
      "Examples:\n  tarnix --sim i2c get -y 0 0x70 0        # the ranger's software revision\n"
      "  tarnix --sim i2c get -y 0 0x70 2 i 2    # its last distance, high byte first\n"
      "  tarnix --sim i2c get -y 0 0x50 0x10 w   # an EEPROM word, low byte first");
  cmd->callback([o, addr, reg, mode, length, &global] {
    uint8_t a = parse_address(*addr, o->all, "address");
    if (!length->empty() && *mode != "i") throw UsageError("LENGTH goes with mode i only");
    const size_t n =
        *mode == "w" ? 2
        : *mode == "i"
            ? (length->empty() ? kMaxBlock
                               : static_cast<size_t>(parse_number(*length, kMaxBlock, "LENGTH")))
            : 1;
    if (n == 0) throw UsageError("LENGTH 0: a block has 1..32 bytes");
    std::vector<Message> msgs;
    if (reg->empty()) {
      if (*mode != "b") throw UsageError("mode " + *mode + " needs a REGISTER");
      msgs.push_back({a, true, {}, 1, "r1@" + hex2(a)});
    } else {
      uint8_t r = static_cast<uint8_t>(parse_number(*reg, 0xFF, "register"));
      msgs.push_back({a, false, {r}, 1, "w1@" + hex2(a) + " " + hex2(r)});
      msgs.push_back({a, true, {}, n, "r" + std::to_string(n)});
    }
    if (!confirm(o->yes, "I will read from I2C bus " + std::to_string(o->bus) + ", address " +
                             hex2(a) + "."))
      throw ToolFailure("aborted");
    lib();
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    if (*mode == "c") {
      // Index and read as two transactions: the index write ends in a stop.
      std::vector<Message> index(msgs.begin(), msgs.begin() + 1),
          data(msgs.begin() + 1, msgs.end());
      run_messages(bus.dev(), index);
      run_messages(bus.dev(), data);
      msgs.back() = data.back();
    } else {
      run_messages(bus.dev(), msgs);
    }
    const auto& d = msgs.back().data;
    if (*mode == "i") {
      std::string text;
      for (size_t i = 0; i < d.size(); ++i) text += (i ? " " : "") + hex2(d[i]);
      print_result({{"bus", o->bus}, {"address", a}, {"block", d}}, text + "\n", global.json);
      return;
    }
    unsigned value = n == 2 ? static_cast<unsigned>(d[0] | d[1] << 8) : d[0];
    print_result({{"bus", o->bus}, {"address", a}, {"value", value}},
                 hex_value(value, n == 2) + "\n", global.json);
  });
}

}  // namespace tarnix::tool
