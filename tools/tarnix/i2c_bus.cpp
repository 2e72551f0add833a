// SPDX-License-Identifier: MIT
// The I2C bus as the i2c subcommands use it: opened for one command, and messages run as
// one combined transaction.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "i2c.h"

namespace tarnix::tool {

// Binds the options straight to `o`, which therefore has to live until the command line has been
// parsed; the subcommands hold it in a shared_ptr for that. With bus_required false, a missing BUS
// passes the parser and the caller has to check for it, as detect does because its -l takes no
// bus.
void add_bus_options(CLI::App* cmd, BusOptions& o, bool bus_required) {
  // Module 1 is wired on the board, but the library enables it on no board version: it
  // is not offered, rather than let the first call on it fail with a state error.
  CLI::Validator only_bus_0(
      [](std::string& text) {
        // The range check runs first, so std::stoull sees only text that number_in accepted.
        const std::string problem = number_in(0, UINT8_MAX)(text);
        if (!problem.empty()) return problem;
        const uint64_t v = std::stoull(text);
        if (v == 1) return std::string("bus 1 is not available: the library enables only bus 0");
        if (v != 0) return "bus " + std::to_string(v) + " does not exist: the board has bus 0";
        // A transform may rewrite the text before CLI11 converts it, so o.bus receives a plain 0
        // however the user spelled it.
        text = "0";
        return std::string();
      },
      "0");
  CLI::Option* bus =
      cmd->add_option("BUS", o.bus, "I2C bus: 0 (see i2c detect -l)")->transform(only_bus_0);
  if (bus_required) bus->required();
  cmd->add_flag("-y,--yes", o.yes, "do not ask before touching the bus");
  cmd->add_flag("-a,--all", o.all, "allow the reserved addresses 0x00-0x07 and 0x78-0x7f");
  cmd->add_flag("--sw", o.sw, "software I2C on the module's pins instead of the controller");
  cmd->add_option("--sw-delay", o.sw_delay_us, "software I2C: wait after each step, in us")
      ->transform(number_in(1, I2CSW_MAX_DELAY));
  cmd->add_option("--speed", o.bps, "controller bit rate in bit/s")
      ->transform(number_in(1000, 3400000));
}

// Opens the bus by one of two routes: software I2C uses sw_delay_us and ignores bps, the
// controller uses bps and ignores the delay. A constructor that throws gets no destructor call, so
// each failure after a successful open closes the bus itself before the exception leaves.
I2cBus::I2cBus(const BusOptions& o) : dev_(o.bus) {
  Library& l = lib();
  clear_error();
  // The library takes a set of modules as bits: bus 0 gives mask 1.
  const int mask = 1 << o.bus;
  const int software_mode = 1;
  bool ok = o.sw ? l.i2c_InitSW2(mask, software_mode, o.sw_delay_us, software_mode, o.sw_delay_us)
                 : l.i2c_Init2(0xFFFF, mask, 0, 0);
  if (!ok) library_failed("cannot open I2C bus " + std::to_string(o.bus));
  if (!o.sw && l.i2c_SetSpeed(dev_, I2C_SPEED_AUTO, o.bps) == 0xFFFFFFFFu) {
    l.i2c_Close();
    library_failed("cannot set I2C bus " + std::to_string(o.bus) + " to " + std::to_string(o.bps) +
                   " bit/s");
  }
  try {
    // Catches an error the library recorded although the calls above reported success.
    check_library("opening I2C bus " + std::to_string(o.bus));
  } catch (...) {
    l.i2c_Close();
    throw;
  }
}

I2cBus::~I2cBus() {
  lib().i2c_Close();
}

bool master_code(unsigned addr) {
  return addr >= 0x04 && addr <= 0x07;
}

// Master codes are tested first, so `all` cannot let them through: 0x05 is refused either way,
// while 0x03 passes with `all` and is out of range without it.
void check_address(unsigned addr, bool all) {
  if (master_code(addr))
    throw UsageError("address " + hex2(addr) +
                     " is a high-speed master code (0x04-0x07): no device acknowledges it");
  if (!all && (addr < kFirstDeviceAddress || addr > kLastDeviceAddress))
    throw UsageError("chip address " + hex2(addr) +
                     " out of range (0x08-0x77): give -a for a reserved address");
}

uint8_t parse_address(const std::string& text, bool all, const std::string& what) {
  const auto a = static_cast<unsigned>(parse_number(text, kMaxAddress, what));
  check_address(a, all);
  return static_cast<uint8_t>(a);
}

// Only the low byte is printed, which keeps the text at four characters.
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", v & 0xFFu);
  return buf;
}

// Start is called once, for the first message; each later one begins through the restart armed
// during its predecessor. Needs at least one message, at least one data byte in every write and a
// length of 1 or more in every read, which parse_messages guarantees. For "w1@0x70 0x02 r2@0x70"
// the calls are Start(write), SetRestart(read), WriteLast(0x02), Read1, ReadLast.
void run_messages(int dev, std::vector<Message>& msgs) {
  Library& l = lib();
  auto failed = [&](size_t i) {
    library_failed("message " + std::to_string(i + 1) + " (" + msgs[i].text + ")");
  };
  clear_error();
  if (!l.i2cmaster_Start(dev, msgs[0].addr, msgs[0].read ? kRead : kWrite)) failed(0);
  for (size_t i = 0; i < msgs.size(); ++i) {
    Message& m = msgs[i];
    // The repeated start is armed while this message's transaction is fresh: the last
    // byte of this message then chains into the next one instead of a stop.
    if (i + 1 < msgs.size() &&
        !l.i2cmaster_SetRestart(dev, msgs[i + 1].addr, msgs[i + 1].read ? kRead : kWrite))
      failed(i);
    if (!m.read) {
      // Written as b + 1 < size because size() - 1 would wrap round on an empty vector; the last
      // byte is left for WriteLast.
      for (size_t b = 0; b + 1 < m.data.size(); ++b)
        if (!l.i2cmaster_Write(dev, m.data[b])) failed(i);
      if (!l.i2cmaster_WriteLast(dev, m.data.back())) failed(i);
      continue;
    }
    m.data.clear();
    for (size_t b = 0; b + 1 < m.length; ++b) {
      // The flag is true on the last but one byte: with length 3 it is false for byte 0 and true
      // for byte 1, and ReadLast fetches byte 2. With length 1 the loop does not run at all.
      unsigned v = l.i2cmaster_Read1(dev, b + 2 == m.length);
      if (v == I2C_READ_FAILED) failed(i);
      m.data.push_back(static_cast<uint8_t>(v));
    }
    unsigned v = l.i2cmaster_ReadLast(dev);
    if (v == I2C_READ_FAILED) failed(i);
    m.data.push_back(static_cast<uint8_t>(v));
  }
  check_library("the transaction to " + hex2(msgs[0].addr));
}

// Register access as the SMBus byte and word data calls do it.
std::vector<uint8_t> read_register(int dev, uint8_t addr, uint8_t reg, size_t n) {
  std::vector<Message> msgs(2);
  msgs[0] = {addr, false, {reg}, 1, "w1@" + hex2(addr) + " " + hex2(reg)};
  msgs[1] = {addr, true, {}, n, "r" + std::to_string(n)};
  run_messages(dev, msgs);
  return msgs[1].data;
}

unsigned read_value(int dev, uint8_t addr, uint8_t reg, bool word) {
  const std::vector<uint8_t> d = read_register(dev, addr, reg, word ? 2 : 1);
  // The low byte arrives first: 0x34 then 0x12 gives 0x1234.
  return word ? static_cast<unsigned>(d[0] | d[1] << 8) : d[0];
}

void write_value(int dev, uint8_t addr, uint8_t reg, unsigned value, bool word) {
  // The cast keeps the low byte, so 0x1234 sends 0x34 here and 0x12 as the third byte when `word`
  // is set.
  Message m{addr, false, {reg, static_cast<uint8_t>(value)}, 2, "w2@" + hex2(addr)};
  if (word) {
    m.data.push_back(static_cast<uint8_t>(value >> 8));
    m.length = 3;
    m.text = "w3@" + hex2(addr);
  }
  std::vector<Message> msgs{m};
  run_messages(dev, msgs);
}

std::string hex_value(unsigned v, bool word) {
  char buf[8];
  std::snprintf(buf, sizeof buf, word ? "0x%04x" : "0x%02x", v);
  return buf;
}

namespace {

// "r2@0x70", "w3", "w1@0x50": direction, length and, optionally, the address.
bool parse_message_head(const std::string& token, bool all, Message& m, bool& has_addr) {
  // A token of the wrong shape returns false, and the caller explains the syntax; a well-formed
  // one with a bad length or address throws from the parsers below.
  if (token.size() < 2 || (token[0] != 'r' && token[0] != 'w')) return false;
  size_t at = token.find('@');
  // For "w2@0x70" `at` is 2 and one character is taken; "w@0x70" leaves nothing and is rejected.
  std::string len = token.substr(1, at == std::string::npos ? std::string::npos : at - 1);
  if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) return false;
  m.read = token[0] == 'r';
  m.length = static_cast<size_t>(parse_number(len, kMaxMessageLength, "length of " + shown(token)));
  has_addr = at != std::string::npos;
  if (has_addr) m.addr = parse_address(token.substr(at + 1), all, "address in " + shown(token));
  m.text = shown(token);
  return true;
}

}  // namespace

// Walks the words with one cursor: a head, then for a write as many data words as its length
// needs. A head without an address inherits the previous message's. On return every write has
// data.size() equal to length, and reads have only their length set.
std::vector<Message> parse_messages(const std::vector<std::string>& words, bool all) {
  std::vector<Message> msgs;
  size_t i = 0;
  bool have_addr = false;
  uint8_t last_addr = 0;
  while (i < words.size()) {
    Message m;
    bool has_addr = false;
    if (!parse_message_head(words[i], all, m, has_addr))
      throw UsageError("'" + shown(words[i]) +
                       "' is not a message: write {r|w}LENGTH[@ADDRESS], e.g. w2@0x70");
    ++i;
    if (!has_addr) {
      if (!have_addr) throw UsageError("the first message needs an address: " + m.text + "@0x..");
      m.addr = last_addr;
    }
    last_addr = m.addr;
    have_addr = true;
    if (m.length == 0)
      throw UsageError("message " + m.text + " is empty: the library sends at least one byte");
    if (!m.read) {
      while (m.data.size() < m.length) {
        if (i >= words.size())
          throw UsageError("message " + m.text + " needs " + std::to_string(m.length) +
                           " data bytes, got " + std::to_string(m.data.size()));
        std::string w = words[i++];
        char suffix = w.empty() ? '\0' : w.back();
        int step = 0;
        bool fill = false;
        if (suffix == '=' || suffix == '+' || suffix == '-') {
          // A suffixed value fills the rest of its message: after "w4@0x70 0x01", the word "0xa0+"
          // adds a0, a1 and a2.
          w.pop_back();
          fill = true;
          step = suffix == '+' ? 1 : suffix == '-' ? -1 : 0;
        }
        int v = static_cast<int>(parse_number(w, 0xFF, "data byte"));
        do {
          m.data.push_back(static_cast<uint8_t>(v));
          // Counting wraps within a byte: 0xff+ goes on with 0x00, and 0x00- with 0xff.
          v = (v + step) & 0xFF;
        } while (fill && m.data.size() < m.length);
      }
    }
    msgs.push_back(std::move(m));
  }
  if (msgs.empty()) throw UsageError("no message given: e.g. w2@0x70 0x00 0x51 r2@0x70");
  return msgs;
}

// The text is printed as given, so it has to bring its own newline.
void print_result(const nlohmann::json& json_value, const std::string& text, bool json) {
  if (json)
    print_json(json_value);
  else
    std::cout << text << std::flush;
}

}  // namespace tarnix::tool
