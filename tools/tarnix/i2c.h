// SPDX-License-Identifier: MIT
// What the i2c subcommands share: the bus options, the bus held open for one command, and
// messages run as one combined transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool.h"

namespace CLI {
class App;
}

namespace tarnix::tool {

constexpr uint8_t kWrite = 0;
constexpr uint8_t kRead = 1;
constexpr uint64_t kMaxAddress = 0x7F;
constexpr int kNoAck = 622;                // the library's code for a missing acknowledge
constexpr uint64_t kI2cTraceUnitNs = 100;  // 100 samples per bit at 100 kbit/s
constexpr size_t kMaxMessageLength = 65535;

struct BusOptions {
  int bus = 0;
  bool yes = false;
  bool all = false;  // -a: the reserved addresses too
  bool sw = false;
  uint32_t sw_delay_us = 5;
  uint32_t bps = 100000;
};

void add_bus_options(CLI::App* cmd, BusOptions& o, bool bus_required = true);

// The library open on one bus for the life of a command.
class I2cBus {
 public:
  explicit I2cBus(const BusOptions& o);
  ~I2cBus();
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;
  int dev() const { return dev_; }

 private:
  int dev_;
};

struct Message {
  uint8_t addr = 0;
  bool read = false;
  std::vector<uint8_t> data;  // the bytes to write, or the bytes read
  size_t length = 0;
  std::string text;  // as written on the command line
};

// The addresses of ordinary devices; the others are reserved (general call, start byte,
// bus formats, high-speed master codes, 10-bit addressing) and need -a.
constexpr unsigned kFirstDeviceAddress = 0x08;
constexpr unsigned kLastDeviceAddress = 0x77;
// Refuses a reserved address without -a, and a high-speed master code (0x04-0x07) always:
// no device acknowledges one, and the controller reports it as sent. Throws UsageError.
void check_address(unsigned addr, bool all);
// A device address typed by the user, checked as above.
uint8_t parse_address(const std::string& text, bool all, const std::string& what);
// True for the high-speed master codes, which are never probed.
bool master_code(unsigned addr);

// "0x5a": a byte as the I2C commands print it.
std::string hex2(unsigned v);

// One combined transaction: each message after the first follows a repeated start, the
// last one ends in a stop. Throws LibraryError naming the message that failed.
void run_messages(int dev, std::vector<Message>& msgs);

// Register access as the SMBus byte and word data calls do it: the index written, a
// repeated start, `n` bytes read.
std::vector<uint8_t> read_register(int dev, uint8_t addr, uint8_t reg, size_t n);
// A byte or an SMBus word (low byte first) from a register.
unsigned read_value(int dev, uint8_t addr, uint8_t reg, bool word);
// Writes a byte or an SMBus word (low byte first) to a register.
void write_value(int dev, uint8_t addr, uint8_t reg, unsigned value, bool word);
// "0x5a", "0x1234": a value as i2c-tools print it, two or four digits.
std::string hex_value(unsigned v, bool word);

// The messages of a transfer command line; a data value may end in '=' (repeat it to the
// end of the message), '+' or '-' (count up or down from it).
std::vector<Message> parse_messages(const std::vector<std::string>& words, bool all);

void print_result(const nlohmann::json& json_value, const std::string& text, bool json);

// The subcommands, each added to the i2c group.
void add_i2c_detect(CLI::App* i2c, const GlobalOptions& global);
void add_i2c_get(CLI::App* i2c, const GlobalOptions& global);
void add_i2c_set(CLI::App* i2c, const GlobalOptions& global);
void add_i2c_dump(CLI::App* i2c, const GlobalOptions& global);
void add_i2c_transfer(CLI::App* i2c, const GlobalOptions& global);

}  // namespace tarnix::tool
