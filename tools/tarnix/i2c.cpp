// tarnix i2c: detect, get, set, dump and transfer, in the manner of the usual I2C tools,
// on the board's I2C modules or on software I2C over the same pins.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "tool.h"

namespace tarnix::tool {

namespace {

// Direction values that i2cmaster_Start and i2cmaster_SetRestart take as their last argument;
// run_messages picks one from Message::read.
constexpr uint8_t kWrite = 0;
constexpr uint8_t kRead = 1;
// Largest 7-bit address. It is the upper limit given to parse_number before an address is narrowed
// to uint8_t, so the narrowing drops no bits.
constexpr uint64_t kMaxAddress = 0x7F;
constexpr int kNoAck = 622;             // the library's code for a missing acknowledge
constexpr uint64_t kTraceUnitNs = 100;  // 100 samples per bit at 100 kbit/s
constexpr size_t kMaxMessageLength = 65535;

// Settings shared by the subcommands; a default here stands when its option is not given.
// sw_delay_us matters only with sw set, bps only without it: I2cBus reads one or the other.
struct BusOptions {
  int bus = 0;
  bool yes = false;
  bool sw = false;
  uint32_t sw_delay_us = 5;
  uint32_t bps = 100000;
};

// CLI11 keeps references to the fields of o and writes them while parsing, so o must outlive the
// parse. The callers hold it in a shared_ptr for that reason.
void add_bus_options(CLI::App* cmd, BusOptions& o) {
  cmd->add_option("BUS", o.bus, "I2C bus (module) 0 or 1")->required()->check(CLI::Range(0, 1));
  cmd->add_flag("-y,--yes", o.yes, "do not ask before touching the bus");
  cmd->add_flag("--sw", o.sw, "software I2C on the module's pins instead of the controller");
  cmd->add_option("--sw-delay", o.sw_delay_us, "software I2C: wait after each step, in us")
      ->check(CLI::Range(1u, static_cast<unsigned>(I2CSW_MAX_DELAY)));
  cmd->add_option("--speed", o.bps, "controller bit rate in bit/s")
      ->check(CLI::Range(1000u, 3400000u));
}

// The library open on one bus for the life of a command.
class I2cBus {
 public:
  explicit I2cBus(const BusOptions& o) : dev_(o.bus) {
    // The library enables module 1 on no board version: say so, rather than let the
    // first call on it fail with a state error.
    if (o.bus != 0)
      throw ToolFailure(
          "I2C bus 1 is not available: the library enables only module 0 on this board");
    Library& l = lib();
    // Drops an error left by earlier work, so that what library_failed reports belongs to this
    // open.
    clear_error();
    // The init calls select modules by bit, not by number: bus 0 gives mask 1. The same mask
    // serves the software and the controller variant.
    const int mask = 1 << o.bus;
    const int software_mode = 1;
    // The software call takes a mode and a delay twice; both pairs get the same values, and the
    // mask decides which bus is opened.
    bool ok = o.sw ? l.i2c_InitSW2(mask, software_mode, o.sw_delay_us, software_mode, o.sw_delay_us)
                   : l.i2c_Init2(0xFFFF, mask, 0, 0);
    if (!ok) library_failed("cannot open I2C bus " + std::to_string(o.bus));
    // Software I2C takes its pace from the delay passed at init, so the bit rate is set only for
    // the controller. On failure the bus is closed by hand: a constructor that throws never gets
    // its destructor run, and the module would stay open.
    if (!o.sw && l.i2c_SetSpeed(dev_, I2C_SPEED_AUTO, o.bps) == 0xFFFFFFFFu) {
      l.i2c_Close();
      library_failed("cannot set I2C bus " + std::to_string(o.bus) + " to " +
                     std::to_string(o.bps) + " bit/s");
    }
  }
  // Runs on every way out of a command's callback, also when run_messages throws, so a failed
  // transfer still releases the bus.
  ~I2cBus() { lib().i2c_Close(); }
  // A copy would close the bus a second time when it is destroyed, while the first object may
  // still be using it.
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;
  int dev() const { return dev_; }

 private:
  int dev_;
};

// One message of a transaction. For a write, data must hold at least one byte before run_messages
// sees it. For a read, length says how many bytes to fetch, at least one, and data is filled in by
// the call.
struct Message {
  uint8_t addr = 0;
  bool read = false;
  std::vector<uint8_t> data;  // the bytes to write, or the bytes read
  size_t length = 0;
  std::string text;  // as written on the command line
};

// Masks to one byte, so the result always has the form 0x plus two digits, e.g. 0x07 or 0x70.
// Besides messages, it makes the register keys of the dump's JSON.
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", v & 0xFFu);
  return buf;
}

// One combined transaction: each message after the first follows a repeated start, the
// last one ends in a stop. Throws LibraryError naming the message that failed.
void run_messages(int dev, std::vector<Message>& msgs) {
  // msgs must not be empty, since the first entry is read before the loop. Read results land in
  // the caller's vector, which is why it is passed by non-const reference.
  Library& l = lib();
  // Counts messages from 1 for the user. The code after each call to it relies on library_failed
  // throwing: there is no return or break of its own.
  auto failed = [&](size_t i) {
    library_failed("message " + std::to_string(i + 1) + " (" + msgs[i].text + ")");
  };
  clear_error();
  // Only the first message is started here; the address and direction of each later one are handed
  // over by i2cmaster_SetRestart in the loop.
  if (!l.i2cmaster_Start(dev, msgs[0].addr, msgs[0].read ? kRead : kWrite)) failed(0);
  for (size_t i = 0; i < msgs.size(); ++i) {
    Message& m = msgs[i];
    // The repeated start is armed while this message's transaction is fresh: the last
    // byte of this message then chains into the next one instead of a stop.
    if (i + 1 < msgs.size() &&
        !l.i2cmaster_SetRestart(dev, msgs[i + 1].addr, msgs[i + 1].read ? kRead : kWrite))
      failed(i);
    if (!m.read) {
      // Writes all bytes but the final one. The bound is b + 1 < size rather than b < size - 1,
      // which would wrap around for a size of 0. One byte skips the loop and goes straight to
      // i2cmaster_WriteLast.
      for (size_t b = 0; b + 1 < m.data.size(); ++b)
        if (!l.i2cmaster_Write(dev, m.data[b])) failed(i);
      // The final byte has its own call because it ends the message: with a restart armed the next
      // message follows, otherwise the stop. back() requires data that is not empty.
      if (!l.i2cmaster_WriteLast(dev, m.data.back())) failed(i);
      continue;
    }
    // A read message may arrive with old data; clearing it keeps the result at exactly length
    // bytes.
    m.data.clear();
    for (size_t b = 0; b + 1 < m.length; ++b) {
      // The flag is true for the byte before the last one. With length 3 the loop passes false for
      // b = 0 and true for b = 1, then i2cmaster_ReadLast fetches the third byte; with length 1
      // the loop does not run at all.
      unsigned v = l.i2cmaster_Read1(dev, b + 2 == m.length);
      // The result is kept as unsigned until this test, because I2C_READ_FAILED has to be told
      // apart from a data byte before the value is narrowed.
      if (v == I2C_READ_FAILED) failed(i);
      m.data.push_back(static_cast<uint8_t>(v));
    }
    unsigned v = l.i2cmaster_ReadLast(dev);
    if (v == I2C_READ_FAILED) failed(i);
    m.data.push_back(static_cast<uint8_t>(v));
  }
}

// Register access as the SMBus byte and word data calls do it.
std::vector<uint8_t> read_register(int dev, uint8_t addr, uint8_t reg, size_t n) {
  // Writes the register index, then reads n bytes after a repeated start, with no stop in between.
  // n must be at least 1. The texts imitate the transfer syntax, so an error names the message the
  // way a user would write it.
  std::vector<Message> msgs(2);
  msgs[0] = {addr, false, {reg}, 1, "w1@" + hex2(addr) + " " + hex2(reg)};
  msgs[1] = {addr, true, {}, n, "r" + std::to_string(n)};
  run_messages(dev, msgs);
  return msgs[1].data;
}

// "r2@0x70", "w3", "w1@0x50": direction, length and, optionally, the address.
bool parse_message_head(const std::string& token, Message& m, bool& has_addr) {
  // False means the token does not have the shape of a message, and the caller words the error.
  // Numbers out of range are left to parse_number, which is given a label naming the token.
  if (token.size() < 2 || (token[0] != 'r' && token[0] != 'w')) return false;
  size_t at = token.find('@');
  // For r2@0x70 the '@' is at index 2, so substr(1, 1) yields "2"; without '@' everything after
  // the letter is the length.
  std::string len = token.substr(1, at == std::string::npos ? std::string::npos : at - 1);
  // Only decimal digits pass, so w0x2 is refused here instead of being read as a hexadecimal
  // length. An absent length, as in r@0x70, is refused too.
  if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) return false;
  m.read = token[0] == 'r';
  m.length = static_cast<size_t>(parse_number(len, kMaxMessageLength, "length of " + token));
  has_addr = at != std::string::npos;
  if (has_addr)
    m.addr = static_cast<uint8_t>(
        parse_number(token.substr(at + 1), kMaxAddress, "address in " + token));
  m.text = token;
  return true;
}

// The messages of a transfer command line; a data value may end in '=' (repeat it to the
// end of the message), '+' or '-' (count up or down from it).
std::vector<Message> parse_messages(const std::vector<std::string>& words) {
  std::vector<Message> msgs;
  size_t i = 0;
  bool have_addr = false;
  uint8_t last_addr = 0;
  // Each turn takes one message head and, for a write, the data words after it; i is therefore
  // always at the next unread word. A read takes no data words, so its successor must be another
  // head.
  while (i < words.size()) {
    Message m;
    bool has_addr = false;
    if (!parse_message_head(words[i], m, has_addr))
      throw UsageError("'" + words[i] +
                       "' is not a message: write {r|w}LENGTH[@ADDRESS], e.g. w2@0x70");
    ++i;
    // A message without an address inherits the one before it, and the inherited address passes on
    // in turn: in w1@0x70 0x02 r2 the read also goes to 0x70.
    if (!has_addr) {
      if (!have_addr) throw UsageError("the first message needs an address: " + m.text + "@0x..");
      m.addr = last_addr;
    }
    last_addr = m.addr;
    have_addr = true;
    // run_messages depends on this check: it takes the last byte of a write without testing for an
    // empty message, and a read always fetches at least one byte.
    if (m.length == 0)
      throw UsageError("message " + m.text + " is empty: the library sends at least one byte");
    if (!m.read) {
      // Consumes words until the message is full. Surplus words are not swallowed: the next turn
      // of the outer loop takes them for a message head and rejects them.
      while (m.data.size() < m.length) {
        if (i >= words.size())
          throw UsageError("message " + m.text + " needs " + std::to_string(m.length) +
                           " data bytes, got " + std::to_string(m.data.size()));
        std::string w = words[i++];
        // back() on an empty string is undefined, so an empty word gets a suffix that matches
        // nothing and goes on to parse_number as it is.
        char suffix = w.empty() ? '\0' : w.back();
        int step = 0;
        bool fill = false;
        if (suffix == '=' || suffix == '+' || suffix == '-') {
          // The suffix has to go before parse_number sees the word, which should be left with the
          // plain number.
          w.pop_back();
          fill = true;
          step = suffix == '+' ? 1 : suffix == '-' ? -1 : 0;
        }
        int v = static_cast<int>(parse_number(w, 0xFF, "data byte"));
        // A plain word is stored once. One with a suffix is stored at least once and repeats until
        // the message is full: w9 with 0x00 0x10+ stores 0x00, then 0x10 to 0x17.
        do {
          m.data.push_back(static_cast<uint8_t>(v));
          // The mask makes counting wrap within a byte: 0xff+ continues with 0x00, and 0x00-
          // continues with 0xff.
          v = (v + step) & 0xFF;
        } while (fill && m.data.size() < m.length);
      }
    }
    msgs.push_back(std::move(m));
  }
  if (msgs.empty()) throw UsageError("no message given: e.g. w2@0x70 0x00 0x51 r2@0x70");
  return msgs;
}

// text must bring its own line end; it is printed as it stands and flushed at once.
void print_result(const nlohmann::json& json_value, const std::string& text, bool json) {
  if (json)
    print_json(json_value);
  else
    std::cout << text << std::flush;
}

}  // namespace

// The callbacks run during parsing, after this function has returned. They therefore hold their
// option values by shared_ptr, and capture global by reference to see the values parsing put
// there. global must outlive app.
void add_i2c(CLI::App& app, const GlobalOptions& global) {
  CLI::App* i2c =
      app.add_subcommand("i2c", "I2C buses: detect devices, read and write registers, transfers");
  i2c->require_subcommand(1);
  i2c->footer(
      "Bus 0 is the board's I2C module 0 (SCL GPIO3.4, SDA GPIO3.5). Each subcommand opens\n"
      "the bus, does its work and closes it; without -y it asks first.\n\n"
      "Examples:\n  tarnix --sim i2c detect -y 0\n  tarnix --sim i2c get -y 0 0x70 0\n"
      "  tarnix --sim i2c transfer -y 0 w1@0x70 0x02 r2@0x70");

  // --- detect ---
  {
    auto o = std::make_shared<BusOptions>();
    auto first = std::make_shared<int>(0x08);
    auto last = std::make_shared<int>(0x77);
    CLI::App* cmd = i2c->add_subcommand("detect", "show which addresses acknowledge");
    add_bus_options(cmd, *o);
    cmd->add_option("FIRST", *first, "first address to probe (default 0x08)")
        ->check(CLI::Range(0, 0x7F));
    cmd->add_option("LAST", *last, "last address to probe (default 0x77)")
        ->check(CLI::Range(0, 0x7F));
    cmd->footer(
        "Probes each address with a one-byte read. '--' marks no answer, the address one that\n"
        "acknowledged; addresses outside FIRST..LAST are left blank.\n\n"
        "Examples:\n  tarnix --sim i2c detect -y 0\n  tarnix i2c detect -y 0 0x50 0x57\n"
        "  tarnix --sim i2c detect -y --sw 0");
    cmd->callback([o, first, last, &global] {
      // The range check on each option sees one value alone; the relation between the two can be
      // tested only once both are parsed.
      if (*last < *first) throw UsageError("LAST is below FIRST");
      char range[64];
      std::snprintf(range, sizeof range, "I will probe I2C bus %d, addresses 0x%02x-0x%02x.",
                    o->bus, *first, *last);
      if (!confirm(o->yes, range)) throw ToolFailure("aborted");
      lib();
      // Declared before the bus, so it is destroyed after it: opening and closing the bus both
      // fall within the trace object's life. The other subcommands keep the same order.
      CommandTrace trace(global.trace, i2c_wires(o->bus), kTraceUnitNs);
      I2cBus bus(*o);
      Library& l = lib();
      std::vector<int> found;
      for (int a = *first; a <= *last; ++a) {
        // Each probe starts with no error pending, because the branch below decides by the error
        // code whether the address is merely absent.
        clear_error();
        if (l.i2cmaster_Start(bus.dev(), static_cast<uint8_t>(a), kRead)) {
          // An address that acknowledged has an open read transaction. Reading one byte as the
          // last ends it before the next address is probed; the value is discarded.
          if (l.i2cmaster_ReadLast(bus.dev()) == I2C_READ_FAILED)
            library_failed("reading from " + hex2(a));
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
      std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
      // found is in ascending order, as the probes were, so a single index walks through it
      // alongside the table; no search is needed per cell.
      size_t k = 0;
      // Eight rows of sixteen cover 0x00 to 0x7f. Each cell is three characters wide, blank ones
      // included, which keeps the columns under the heading.
      for (int row = 0; row < 0x80; row += 16) {
        char head[16];
        std::snprintf(head, sizeof head, "%02x:", row);
        out += head;
        for (int a = row; a < row + 16; ++a) {
          if (a < *first || a > *last) {
            out += "   ";
          } else if (k < found.size() && found[k] == a) {
            char cell[16];
            std::snprintf(cell, sizeof cell, " %02x", a);
            out += cell;
            ++k;
          } else {
            out += " --";
          }
        }
        out += "\n";
      }
      std::cout << out << std::flush;
    });
  }

  // --- get ---
  {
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
      uint8_t a = static_cast<uint8_t>(parse_number(*addr, kMaxAddress, "address"));
      std::vector<Message> msgs;
      // The number of bytes to read: two for a word, one for modes b and c. The decoding below
      // uses it again to choose the width.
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
      // Comes after the question, so a refused command ends before it asks for the library.
      lib();
      CommandTrace trace(global.trace, i2c_wires(o->bus), kTraceUnitNs);
      I2cBus bus(*o);
      if (*mode == "c") {
        // Index and read as two transactions: the index write ends in a stop.
        std::vector<Message> index(msgs.begin(), msgs.begin() + 1),
            data(msgs.begin() + 1, msgs.end());
        run_messages(bus.dev(), index);
        run_messages(bus.dev(), data);
        // Puts the byte that was read back into msgs, because the decoding below looks only there,
        // whichever way the transactions ran.
        msgs.back() = data.back();
      } else {
        run_messages(bus.dev(), msgs);
      }
      const auto& d = msgs.back().data;
      // The first byte is the low one: 0x34 followed by 0x12 gives 0x1234. The second byte is
      // touched only when two were read.
      unsigned value = n == 2 ? static_cast<unsigned>(d[0] | d[1] << 8) : d[0];
      char text[16];
      std::snprintf(text, sizeof text, n == 2 ? "0x%04x\n" : "0x%02x\n", value);
      print_result({{"bus", o->bus}, {"address", a}, {"value", value}}, text, global.json);
    });
  }

  // --- set ---
  {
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
      uint8_t a = static_cast<uint8_t>(parse_number(*addr, kMaxAddress, "address"));
      uint8_t r = static_cast<uint8_t>(parse_number(*reg, 0xFF, "register"));
      bool word = *mode == "w";
      // The limit follows the mode, so a value over 0xff without w is refused instead of losing
      // its high byte in the cast below.
      unsigned v = static_cast<unsigned>(parse_number(*value, word ? 0xFFFF : 0xFF, "value"));
      // Starts as a two-byte write of register and low byte. With w the high byte follows, so
      // 0x1234 to register 0x10 sends 0x10 0x34 0x12.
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
      CommandTrace trace(global.trace, i2c_wires(o->bus), kTraceUnitNs);
      I2cBus bus(*o);
      std::vector<Message> msgs{m};
      run_messages(bus.dev(), msgs);
      if (global.json) print_json({{"bus", o->bus}, {"address", a}, {"register", r}, {"value", v}});
    });
  }

  // --- dump ---
  {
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
      uint8_t a = static_cast<uint8_t>(parse_number(*addr, kMaxAddress, "address"));
      // Splits at the first dash: for 0x00-0xff that is index 4, leaving 0x00 and 0xff. Both ends
      // belong to the range.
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
      CommandTrace trace(global.trace, i2c_wires(o->bus), kTraceUnitNs);
      I2cBus bus(*o);
      // Indexed by register number. The elements are int because every byte value is a possible
      // reading; -1 stands for a register that was not read.
      std::vector<int> values(256, -1);
      int good = 0;
      LibraryError last_error("", 0, "");
      // r is wider than a byte on purpose: with last at 0xff a uint8_t would wrap to 0 and the
      // loop would never end.
      for (unsigned r = first; r <= last; ++r) {
        try {
          // Each register is a transaction of its own, so one that fails costs only its own cell
          // and the loop goes on. Only a LibraryError is absorbed like this; other exceptions end
          // the dump.
          values[r] = read_register(bus.dev(), a, static_cast<uint8_t>(r), 1)[0];
          ++good;
        } catch (const LibraryError& e) {
          last_error = e;
        }
      }
      if (global.json) {
        nlohmann::json regs = nlohmann::json::object();
        // Keys are the register numbers in hexadecimal; a register that failed appears as null, so
        // it differs from one that holds 0.
        for (unsigned r = first; r <= last; ++r)
          regs[hex2(r)] = values[r] < 0 ? nlohmann::json(nullptr) : nlohmann::json(values[r]);
        print_json({{"bus", o->bus}, {"address", a}, {"registers", regs}});
      } else {
        std::string out =
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
        // Begins at the start of the row holding first: a range from 0x13 starts at row 0x10, with
        // three blank cells before the first value.
        for (unsigned row = first & 0xF0u; row <= last; row += 16) {
          char cell[16];
          std::snprintf(cell, sizeof cell, "%02x:", row);
          out += cell;
          std::string chars;
          for (unsigned r = row; r < row + 16; ++r) {
            // Tested before values is looked at; registers outside the range were never asked for
            // and must not show as XX.
            if (r < first || r > last) {
              out += "   ";
              chars += ' ';
            } else if (values[r] < 0) {
              out += " XX";
              chars += 'X';
            } else {
              std::snprintf(cell, sizeof cell, " %02x", values[r]);
              out += cell;
              // Only printable ASCII, 0x20 to 0x7e, goes into the text column; other bytes show as
              // a dot so that control characters do not reach the terminal.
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

  // --- transfer ---
  {
    auto o = std::make_shared<BusOptions>();
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = i2c->add_subcommand("transfer", "one combined transaction of several messages");
    add_bus_options(cmd, *o);
    cmd->add_option("MESSAGE", *words,
                    "{r|w}LENGTH[@ADDRESS] followed, for a write, by its data bytes")
        ->required();
    cmd->footer(
        "Messages follow each other with a repeated start; the last ends with a stop. A\n"
        "message without @ADDRESS goes to the address of the one before. A data byte may end\n"
        "in '=' (repeat it), '+' or '-' (count up or down) to fill the rest of its message.\n"
        "Each read message prints one line of bytes.\n\n"
        "Examples:\n"
        "  tarnix --sim i2c transfer -y 0 w2@0x70 0x00 0x51        # start ranging in cm\n"
        "  tarnix --sim i2c transfer -y 0 w1@0x70 0x02 r2@0x70     # read the distance\n"
        "  tarnix --sim i2c transfer -y 0 w9@0x50 0x00 0x10+        # 8 bytes into the EEPROM");
    cmd->callback([o, words, &global] {
      // The whole line is parsed before the question and before the bus is opened, so a mistake in
      // the last message stops the command before the first is sent.
      std::vector<Message> msgs = parse_messages(*words);
      if (!confirm(o->yes, "I will send " + std::to_string(msgs.size()) +
                               " message(s) on I2C bus " + std::to_string(o->bus) + "."))
        throw ToolFailure("aborted");
      lib();
      CommandTrace trace(global.trace, i2c_wires(o->bus), kTraceUnitNs);
      I2cBus bus(*o);
      run_messages(bus.dev(), msgs);
      if (global.json) {
        nlohmann::json list = nlohmann::json::array();
        // Lists the messages in the order sent. The key tells the direction, and its value holds
        // the bytes written or received.
        for (const auto& m : msgs)
          list.push_back({{"address", m.addr}, {m.read ? "read" : "write", m.data}});
        print_json({{"bus", o->bus}, {"messages", list}});
        return;
      }
      std::string out;
      for (const auto& m : msgs) {
        // Writes produce no text line, so the output lines correspond to the read messages in
        // order; a transfer of writes alone prints nothing.
        if (!m.read) continue;
        for (size_t i = 0; i < m.data.size(); ++i) out += (i ? " " : "") + hex2(m.data[i]);
        out += "\n";
      }
      std::cout << out << std::flush;
    });
  }
}

}  // namespace tarnix::tool
