// SPDX-License-Identifier: MIT
// tarnix i2c set: one write of a byte or a word to a device register.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

void add_i2c_set(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  auto addr = std::make_shared<std::string>();
  auto reg = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  auto mode = std::make_shared<std::string>("b");
  CLI::App* cmd = i2c->add_subcommand("set", "write a byte or a word to a device register");
  add_bus_options(cmd, *o);
  cmd->add_option("ADDRESS", *addr, "7-bit device address")->required();
  cmd->add_option("REGISTER", *reg, "register index")->required();
  cmd->add_option("VALUE", *value, "the byte, or with mode w the word (sent low byte first)")
      ->required();
  cmd->add_option("MODE", *mode, "b: byte (default), w: word")->check(CLI::IsMember({"b", "w"}));
  cmd->footer(
      "Examples:\n  tarnix --sim i2c set -y 0 0x70 2 0x18   # the ranger's range register\n"
      "  tarnix --sim i2c set -y 0 0x50 0x10 0x1234 w");
  cmd->callback([o, addr, reg, value, mode, &global] {
    uint8_t a = parse_address(*addr, o->all, "address");
    uint8_t r = static_cast<uint8_t>(parse_number(*reg, 0xFF, "register"));
    bool word = *mode == "w";
    unsigned v = static_cast<unsigned>(parse_number(*value, word ? 0xFFFF : 0xFF, "value"));
    Message m{a, false, {r, static_cast<uint8_t>(v)}, 2, "w2@" + hex2(a)};
    if (word) {
      m.data.push_back(static_cast<uint8_t>(v >> 8));
      m.length = 3;
      m.text = "w3@" + hex2(a);
    }
    if (!confirm(o->yes, "I will write to I2C bus " + std::to_string(o->bus) + ", address " +
                             hex2(a) + ", register " + hex2(r) + "."))
      throw ToolFailure("aborted");
    lib();
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    std::vector<Message> msgs{m};
    run_messages(bus.dev(), msgs);
    if (global.json) print_json({{"bus", o->bus}, {"address", a}, {"register", r}, {"value", v}});
  });
}

}  // namespace tarnix::tool
