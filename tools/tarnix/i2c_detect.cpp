// SPDX-License-Identifier: MIT
// tarnix i2c detect: which addresses acknowledge, as a table of the bus; -l lists the buses.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

namespace {

// The buses the board offers: module 0 only, which the library enables on every board
// version. The line is laid out as i2c-tools list an adapter.
void list_buses(bool json) {
  if (json) {
    // The extra pair of braces makes "buses" an array holding one object, not the object itself.
    print_json({{"buses",
                 {{{"bus", 0},
                   {"name", "Vantrel I2C module 0"},
                   {"scl", "GPIO3.4"},
                   {"sda", "GPIO3.5"}}}}});
    return;
  }
  std::printf("i2c-%d\t%-10s\t%-32s\t%s\n", 0, "i2c", "Vantrel I2C module 0", "I2C adapter");
  std::fflush(stdout);
}

}  // namespace

// Registers detect, whose callback settles the range, asks for confirmation, opens the bus and
// probes upwards, collecting the addresses that acknowledged. The table is built only after the
// whole scan, so a bus error partway prints none. A scan that finds nothing still succeeds, with
// "--" cells or an empty JSON list.
void add_i2c_detect(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  // -1 means the argument was not given; the options accept only 0 to 0x7F, so it cannot be typed.
  auto first = std::make_shared<int>(-1);
  auto last = std::make_shared<int>(-1);
  auto list = std::make_shared<bool>(false);
  CLI::App* cmd = i2c->add_subcommand("detect", "show which addresses acknowledge");
  add_bus_options(cmd, *o, false);
  cmd->add_flag("-l,--list", *list, "list the buses the board has, and nothing else");
  cmd->add_option("FIRST", *first, "first address to probe (default 0x08, with -a 0x00)")
      ->transform(number_in(0, 0x7F));
  cmd->add_option("LAST", *last, "last address to probe (default 0x77, with -a 0x7f)")
      ->transform(number_in(0, 0x7F));
  cmd->footer(
      "Probes each address with a one-byte read. '--' marks no answer, the address one that\n"
      "acknowledged; addresses outside FIRST..LAST are left blank, and so are 0x04-0x07 with\n"
      "-a: the controller reports a high-speed master code as sent, so it is never probed.\n\n"
      "Examples:\n  tarnix --sim i2c detect -y 0\n  tarnix --sim i2c detect -l\n"
      "  tarnix i2c detect -y 0 0x50 0x57\n  tarnix --sim i2c detect -y --sw 0");
  cmd->callback([o, first, last, list, cmd, &global] {
    if (*list) {
      // FIRST comes before LAST on the command line, so testing FIRST is enough to notice either.
      if (cmd->count("BUS") != 0 || *first >= 0) throw UsageError("-l takes no BUS or addresses");
      lib();
      list_buses(global.json);
      return;
    }
    if (cmd->count("BUS") == 0) throw UsageError("BUS is required (or -l to list the buses)");
    // The defaults depend on -a, which is known only once parsing is done: 0x08-0x77 without it,
    // 0x00-0x7f with it.
    if (*first < 0) *first = o->all ? 0x00 : kFirstDeviceAddress;
    if (*last < 0) *last = o->all ? 0x7F : kLastDeviceAddress;
    for (int a : {*first, *last})
      if (!o->all &&
          (a < static_cast<int>(kFirstDeviceAddress) || a > static_cast<int>(kLastDeviceAddress)))
        throw UsageError((a == *first ? std::string("FIRST ") : std::string("LAST ")) + hex2(a) +
                         " out of range (0x08-0x77): give -a for the reserved addresses");
    if (*last < *first) throw UsageError("LAST is below FIRST");
    char range[64];
    std::snprintf(range, sizeof range, "I will probe I2C bus %d, addresses 0x%02x-0x%02x.", o->bus,
                  *first, *last);
    if (!confirm(o->yes, range)) throw ToolFailure("aborted");
    lib();
    // Declared before the bus and so destroyed after it: the trace object's lifetime takes in both
    // the opening and the closing of the bus.
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    Library& l = lib();
    std::vector<int> found;
    for (int a = *first; a <= *last; ++a) {
      if (master_code(static_cast<unsigned>(a))) continue;  // reported as sent, never answered
      // Each miss leaves the no-acknowledge code behind; without this, check_library could blame
      // an earlier miss on an address that answered.
      clear_error();
      if (l.i2cmaster_Start(bus.dev(), static_cast<uint8_t>(a), kRead)) {
        // The acknowledged address has started a read, so one byte is fetched as the last to
        // finish the transaction before the next Start.
        if (l.i2cmaster_ReadLast(bus.dev()) == I2C_READ_FAILED)
          library_failed("reading from " + hex2(a));
        check_library("reading from " + hex2(a));
        found.push_back(a);
      } else if (l.tarnix_GetErrCode() != kNoAck) {
        // A bus that is stuck or lost arbitration says nothing about the address.
        library_failed("probing " + hex2(a));
      }
    }
    if (global.json) {
      print_json({{"bus", o->bus}, {"first", *first}, {"last", *last}, {"found", found}});
      return;
    }
    // The table as i2c-tools lay it out, each cell followed by its blank.
    std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    // `found` is in ascending order like the cells, so one index serves the whole table: with 0x50
    // and 0x57 found, k waits at 0x50, then moves on to 0x57.
    size_t k = 0;
    char cell[16];
    for (int row = 0; row < 0x80; row += 16) {
      std::snprintf(cell, sizeof cell, "%02x: ", row);
      out += cell;
      for (int a = row; a < row + 16; ++a) {
        // The same tests decide what is probed above, so "--" appears only for an address that was
        // tried.
        if (a < *first || a > *last || master_code(static_cast<unsigned>(a))) {
          out += "   ";
        } else if (k < found.size() && found[k] == a) {
          std::snprintf(cell, sizeof cell, "%02x ", a);
          out += cell;
          ++k;
        } else {
          out += "-- ";
        }
      }
      out += "\n";
    }
    std::cout << out << std::flush;
  });
}

}  // namespace tarnix::tool
