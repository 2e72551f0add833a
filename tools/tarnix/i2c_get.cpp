// SPDX-License-Identifier: MIT
// tarnix i2c get: one read of a byte or a word from a device.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

void add_i2c_get(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  auto addr = std::make_shared<std::string>();
  auto reg = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("b");
  CLI::App* cmd = i2c->add_subcommand("get", "read a byte or a word from a device");
  add_bus_options(cmd, *o);
  cmd->add_option("ADDRESS", *addr, "7-bit device address")->required();
  cmd->add_option("REGISTER", *reg, "register index; without it the device's next byte is read");
  cmd->add_option("MODE", *mode,
                  "b: byte (default), w: word, low byte first, c: write the index, stop, read")
      ->check(CLI::IsMember({"b", "w", "c"}));
  cmd->footer(
      "Examples:\n  tarnix --sim i2c get -y 0 0x70 0      # the ranger's software revision\n"
      "  tarnix --sim i2c get -y 0 0x70 2 w    # its last distance, one word");
  cmd->callback([o, addr, reg, mode, &global] {
    uint8_t a = parse_address(*addr, o->all, "address");
    std::vector<Message> msgs;
    size_t n = *mode == "w" ? 2 : 1;
    if (reg->empty()) {
      if (*mode == "w") throw UsageError("mode w needs a REGISTER");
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
    unsigned value = n == 2 ? static_cast<unsigned>(d[0] | d[1] << 8) : d[0];
    char text[16];
    std::snprintf(text, sizeof text, n == 2 ? "0x%04x\n" : "0x%02x\n", value);
    print_result({{"bus", o->bus}, {"address", a}, {"value", value}}, text, global.json);
  });
}

}  // namespace tarnix::tool
