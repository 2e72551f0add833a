// SPDX-License-Identifier: MIT
// tarnix i2c transfer: messages of any length in one combined transaction.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

void add_i2c_transfer(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  auto words = std::make_shared<std::vector<std::string>>();
  auto verbose = std::make_shared<bool>(false);
  CLI::App* cmd = i2c->add_subcommand("transfer", "one combined transaction of several messages");
  add_bus_options(cmd, *o);
  cmd->add_flag("-v,--verbose", *verbose, "print every message, the written ones too");
  cmd->add_option("MESSAGE", *words,
                  "{r|w}LENGTH[@ADDRESS] followed, for a write, by its data bytes")
      ->required();
  cmd->footer(
      "Messages follow each other with a repeated start; the last ends with a stop. A\n"
      "message without @ADDRESS goes to the address of the one before. A data byte may end\n"
      "in '=' (repeat it), '+' or '-' (count up or down) to fill the rest of its message.\n"
      "Each read message prints one line of bytes; with -v every message prints a line\n"
      "'msg N: addr 0x.., read|write, len N, buf ...'.\n\n"
      "Examples:\n"
      "  tarnix --sim i2c transfer -y 0 w2@0x70 0x00 0x51        # start ranging in cm\n"
      "  tarnix --sim i2c transfer -y 0 w1@0x70 0x02 r2@0x70     # read the distance\n"
      "  tarnix --sim i2c transfer -y 0 w9@0x50 0x00 0x10+        # 8 bytes into the EEPROM");
  cmd->callback([o, words, verbose, &global] {
    std::vector<Message> msgs = parse_messages(*words, o->all);
    if (!confirm(o->yes, "I will send " + std::to_string(msgs.size()) + " message(s) on I2C bus " +
                             std::to_string(o->bus) + "."))
      throw ToolFailure("aborted");
    lib();
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    run_messages(bus.dev(), msgs);
    if (global.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& m : msgs)
        list.push_back({{"address", m.addr}, {m.read ? "read" : "write", m.data}});
      print_json({{"bus", o->bus}, {"messages", list}});
      return;
    }
    std::string out;
    for (size_t k = 0; k < msgs.size(); ++k) {
      const Message& m = msgs[k];
      if (!m.read && !*verbose) continue;
      if (*verbose)
        out += "msg " + std::to_string(k) + ": addr " + hex2(m.addr) + ", " +
               (m.read ? "read" : "write") + ", len " + std::to_string(m.data.size()) + ", buf ";
      for (size_t i = 0; i < m.data.size(); ++i) out += (i ? " " : "") + hex2(m.data[i]);
      out += "\n";
    }
    std::cout << out << std::flush;
  });
}

}  // namespace tarnix::tool
