// SPDX-License-Identifier: MIT
// tarnix i2c set: one write of a byte or a word to a device register, under a mask and
// read back if asked.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

namespace {

// A device busy with a write acknowledges nothing until it is done (an EEPROM's write
// cycle lasts up to 10 ms): the read-back asks again until then.
constexpr uint32_t kBusyWaitMs = 10;

unsigned read_back(int dev, uint8_t addr, uint8_t reg, bool word) {
  Library& l = lib();
  const uint32_t t0 = l.timer_nowtime();
  for (;;) {
    try {
      return read_value(dev, addr, reg, word);
    } catch (const LibraryError& e) {
      if (e.code != kNoAck || l.timer_nowtime() - t0 >= kBusyWaitMs) throw;
    }
    l.delay_ms(1);
  }
}

}  // namespace

void add_i2c_set(CLI::App* i2c, const GlobalOptions& global) {
  struct Options {
    std::string addr, reg, value, mode = "b", mask;
    bool readback = false;
  };
  auto o = std::make_shared<BusOptions>();
  auto s = std::make_shared<Options>();
  CLI::App* cmd = i2c->add_subcommand("set", "write a byte or a word to a device register");
  add_bus_options(cmd, *o);
  cmd->add_option("-m,--mask", s->mask,
                  "change only the bits set in MASK: the register is read first");
  cmd->add_flag("-r,--readback", s->readback, "read the register back and compare");
  cmd->add_option("ADDRESS", s->addr, "7-bit device address (0x08-0x77; others with -a)")
      ->required();
  cmd->add_option("REGISTER", s->reg, "register index")->required();
  cmd->add_option("VALUE", s->value, "the byte, or with mode w the word (sent low byte first)")
      ->required();
  cmd->add_option("MODE", s->mode, "b: byte (default), w: word")->check(CLI::IsMember({"b", "w"}));
  cmd->footer(
      "With -r a value that reads back otherwise, or not at all, is a failure (exit 1).\n\n"
      "Examples:\n  tarnix --sim i2c set -y 0 0x70 2 0x18        # the ranger's range register\n"
      "  tarnix --sim i2c set -y -r 0 0x50 0x10 0x41    # an EEPROM cell, read back\n"
      "  tarnix --sim i2c set -y -m 0x0f 0 0x50 0x10 5  # its low four bits only\n"
      "  tarnix --sim i2c set -y 0 0x50 0x10 0x1234 w");
  cmd->callback([o, s, &global] {
    uint8_t a = parse_address(s->addr, o->all, "address");
    uint8_t r = static_cast<uint8_t>(parse_number(s->reg, 0xFF, "register"));
    const bool word = s->mode == "w";
    const uint64_t max = word ? 0xFFFF : 0xFF;
    unsigned v = static_cast<unsigned>(parse_number(s->value, max, "value"));
    const bool masked = !s->mask.empty();
    const unsigned mask = masked ? static_cast<unsigned>(parse_number(s->mask, max, "mask")) : 0;
    if (masked && mask == 0) throw UsageError("mask 0 changes no bit");
    if (!confirm(o->yes, "I will write to I2C bus " + std::to_string(o->bus) + ", address " +
                             hex2(a) + ", register " + hex2(r) + "."))
      throw ToolFailure("aborted");
    lib();
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    if (masked) {
      const unsigned old = read_value(bus.dev(), a, r, word);
      v = (old & ~mask & static_cast<unsigned>(max)) | (v & mask);
    }
    write_value(bus.dev(), a, r, v, word);
    if (s->readback) {
      unsigned got = 0;
      try {
        got = read_back(bus.dev(), a, r, word);
      } catch (const LibraryError& e) {
        throw LibraryError("readback of " + hex_value(v, word) + " failed", e.code, e.text);
      }
      if (got != v)
        throw ToolFailure("data mismatch - wrote " + hex_value(v, word) + ", read back " +
                          hex_value(got, word));
      if (!global.json)
        std::cout << "Value " << hex_value(v, word) << " written, readback matched\n" << std::flush;
    }
    if (global.json) print_json({{"bus", o->bus}, {"address", a}, {"register", r}, {"value", v}});
  });
}

}  // namespace tarnix::tool
