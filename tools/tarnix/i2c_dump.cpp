// SPDX-License-Identifier: MIT
// tarnix i2c dump: a device's registers read into a table, by byte, word, consecutive
// byte or block, laid out as i2c-tools lay theirs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "i2c.h"

namespace tarnix::tool {

namespace {

constexpr size_t kBlock = 32;  // i2c-tools read an I2C block in 32-byte pieces

// The character column: what prints, '.' for 0x00 and 0xff, '?' for other control and
// high bytes, 'X' for a register that could not be read.
char shown_char(int v) {
  // The order of the tests matters: unread registers are negative and would otherwise count as
  // control bytes, and 0xff has to be caught before the test for high bytes. 0x41 shows as A, 0x7f
  // as a question mark.
  if (v < 0) return 'X';
  if (v == 0x00 || v == 0xFF) return '.';
  if (v < 0x20 || v >= 0x7F) return '?';
  return static_cast<char>(v);
}

// `values` is indexed by register number, not by distance from `first`, and a negative entry means
// unread. Rows start at a multiple of 16: for 0x12-0x25 they are 10 and 20, with the cells for
// 0x10, 0x11 and 0x26-0x2f left blank.
std::string byte_table(const std::vector<int>& values, unsigned first, unsigned last) {
  std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  char cell[16];
  // An unsigned row can step to 0x100 and end the loop when `last` is 0xff; an 8-bit one would
  // wrap to 0 and never finish.
  for (unsigned row = first & 0xF0u; row <= last; row += 16) {
    std::snprintf(cell, sizeof cell, "%02x: ", row);
    out += cell;
    std::string chars;
    for (unsigned r = row; r < row + 16; ++r) {
      if (r < first || r > last) {
        out += "   ";
        chars += ' ';
        continue;
      }
      if (values[r] < 0) {
        out += "XX ";
      } else {
        std::snprintf(cell, sizeof cell, "%02x ", values[r]);
        out += cell;
      }
      chars += shown_char(values[r]);
    }
    out += "   " + chars + "\n";
  }
  return out;
}

// Rows cover eight registers. With `even` only every second one gets a cell, and since rows start
// at a multiple of 8 those are the even registers.
std::string word_table(const std::vector<int>& values, unsigned first, unsigned last, bool even) {
  std::string out =
      even ? "     0,8  2,a  4,c  6,e\n" : "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
  char cell[16];
  for (unsigned row = first & 0xF8u; row <= last; row += 8) {
    std::snprintf(cell, sizeof cell, "%02x: ", row);
    out += cell;
    for (unsigned r = row; r < row + 8; r += even ? 2 : 1) {
      if (r < first || r > last) {
        out += "     ";
      } else if (values[r] < 0) {
        out += "XXXX ";
      } else {
        std::snprintf(cell, sizeof cell, "%04x ", values[r]);
        out += cell;
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace

// Registers dump, whose callback checks address and range, asks for confirmation, then reads by
// one of three routes into a single array that both the table and the JSON are made from. Failed
// reads leave gaps instead of ending the command; it fails only after printing, when no register
// was read.
void add_i2c_dump(CLI::App* i2c, const GlobalOptions& global) {
  auto o = std::make_shared<BusOptions>();
  auto addr = std::make_shared<std::string>();
  auto range = std::make_shared<std::string>("0x00-0xff");
  auto mode = std::make_shared<std::string>("b");
  CLI::App* cmd = i2c->add_subcommand("dump", "read every register of a device into a table");
  add_bus_options(cmd, *o);
  cmd->add_option("ADDRESS", *addr, "7-bit device address (0x08-0x77; others with -a)")->required();
  cmd->add_option("MODE", *mode,
                  "b: byte (default), w: word, W: word at even registers, c: consecutive\n"
                  "bytes after one index write, i: I2C blocks of 32 bytes")
      ->check(CLI::IsMember({"b", "w", "W", "c", "i"}));
  cmd->add_option("-r,--range", *range, "registers FIRST-LAST (default 0x00-0xff)");
  cmd->footer(
      "b reads each register as a byte (index written, repeated start, one byte read); c\n"
      "writes the first index once and reads on, one byte per transaction; i reads blocks.\n"
      "w and W read SMBus words (low byte first). XX marks a register that could not be\n"
      "read; when none could, the command fails.\n\n"
      "Examples:\n  tarnix --sim i2c dump -y 0 0x50\n  tarnix --sim i2c dump -y 0 0x70 -r 0-3\n"
      "  tarnix --sim i2c dump -y 0 0x50 i\n  tarnix --sim i2c dump -y 0 0x50 w -r 0x00-0x0f");
  cmd->callback([o, addr, range, mode, &global] {
    uint8_t a = parse_address(*addr, o->all, "address");
    size_t dash = range->find('-');
    if (dash == std::string::npos) throw UsageError("--range wants FIRST-LAST, e.g. 0x00-0x0f");
    unsigned first =
        static_cast<unsigned>(parse_number(range->substr(0, dash), 0xFF, "first register"));
    unsigned last =
        static_cast<unsigned>(parse_number(range->substr(dash + 1), 0xFF, "last register"));
    if (last < first) throw UsageError("--range runs backwards");
    const bool word = *mode == "w" || *mode == "W";
    // Reads and table cells both step by two; an odd start would put the values where word_table
    // never looks.
    if (*mode == "W" && first % 2 != 0) throw UsageError("mode W starts at an even register");
    if (!confirm(o->yes, "I will read registers " + hex2(first) + "-" + hex2(last) +
                             " of address " + hex2(a) + " on I2C bus " + std::to_string(o->bus) +
                             "."))
      throw ToolFailure("aborted");
    lib();
    CommandTrace trace(global.trace, i2c_wires(o->bus), kI2cTraceUnitNs);
    I2cBus bus(*o);
    // One slot for each possible register; -1 cannot be mistaken for a byte or word that was read.
    std::vector<int> values(256, -1);
    int good = 0;
    LibraryError last_error("", 0, "");
    // Turns a library failure into a gap and remembers the latest one. What is passed in sets how
    // much a failure costs: a block, a register, or the rest of the range. Other exceptions still
    // end the command.
    auto attempt = [&](auto read) {
      try {
        read();
      } catch (const LibraryError& e) {
        last_error = e;
      }
    };
    if (*mode == "i") {
      for (unsigned r = first; r <= last; r += kBlock) {
        // The last block is cut to the range: 0x10-0x35 is read as 32 registers from 0x10 and 6
        // from 0x30.
        const size_t n = std::min<size_t>(kBlock, last - r + 1);
        attempt([&] {
          const auto block = read_register(bus.dev(), a, static_cast<uint8_t>(r), n);
          for (size_t k = 0; k < block.size(); ++k) values[r + k] = block[k];
          good += static_cast<int>(block.size());
        });
      }
    } else if (*mode == "c") {
      // The whole run is one attempt because the reads carry no index and rely on the device
      // moving on by itself. After a failure the position is unknown, so the remaining registers
      // stay unread.
      attempt([&] {
        std::vector<Message> index{{a, false, {static_cast<uint8_t>(first)}, 1, "w1@" + hex2(a)}};
        run_messages(bus.dev(), index);
        for (unsigned r = first; r <= last; ++r) {
          std::vector<Message> next{{a, true, {}, 1, "r1@" + hex2(a)}};
          run_messages(bus.dev(), next);
          values[r] = next[0].data[0];
          ++good;
        }
      });
    } else {
      for (unsigned r = first; r <= last; r += *mode == "W" ? 2 : 1) {
        attempt([&] {
          values[r] = static_cast<int>(read_value(bus.dev(), a, static_cast<uint8_t>(r), word));
          ++good;
        });
      }
    }
    if (global.json) {
      nlohmann::json regs = nlohmann::json::object();
      for (unsigned r = first; r <= last; r += *mode == "W" ? 2 : 1)
        regs[hex2(r)] = values[r] < 0 ? nlohmann::json(nullptr) : nlohmann::json(values[r]);
      print_json({{"bus", o->bus}, {"address", a}, {"mode", *mode}, {"registers", regs}});
    } else {
      std::cout << (word ? word_table(values, first, last, *mode == "W")
                         : byte_table(values, first, last))
                << std::flush;
    }
    // Not one register answered: the device is not there, and that is a failure.
    if (good == 0) throw last_error;
  });
}

}  // namespace tarnix::tool
