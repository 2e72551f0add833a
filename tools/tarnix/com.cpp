// SPDX-License-Identifier: MIT
// tarnix com: the serial ports, as raw bytes or as a servo-bus exchange.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "tool.h"

namespace tarnix::tool {

namespace {

// At 115200 baud a bit lasts about 8680 ns, some 87 of these units.
constexpr uint64_t kFineTraceUnitNs = 100;

// COM ports are named as on the board, COM1..COM4: "1".."4" or "com1".."COM4".
int parse_port(const std::string& text) {
  std::string t = text;
  // Only all-lower or all-upper prefixes are stripped: "com4" becomes "4", while "Com4" keeps its
  // four characters and is refused by the size test below.
  if (t.size() == 4 && (t.rfind("com", 0) == 0 || t.rfind("COM", 0) == 0)) t = t.substr(3);
  if (t.size() != 1 || t[0] < '1' || t[0] > '4')
    throw UsageError("port '" + shown(text) + "' is not COM1..COM4 (1..4)");
  // The library counts ports from 0, so COM4 is 3; messages and JSON add the 1 back.
  return t[0] - '1';
}

// Bytes 255 and 1 give "FF 01", with no space at either end; an empty vector gives an empty
// string.
std::string hex_line(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    out += (i ? " " : "") + std::string(b);
  }
  return out;
}

// The rates the library's baud codes set; it keeps the old rate for any other code.
struct BaudCode {
  uint32_t rate;
  unsigned code;
};
// The one list behind the look-up, the --baud help and the error text: a rate added here turns up
// in all three.
constexpr BaudCode kBaudCodes[] = {{115200, COM_UBAUD_115200}, {57600, COM_UBAUD_57600},
                                   {38400, COM_UBAUD_38400},   {19200, COM_UBAUD_19200},
                                   {9600, COM_UBAUD_9600},     {4800, COM_UBAUD_4800},
                                   {2400, COM_UBAUD_2400},     {1200, COM_UBAUD_1200},
                                   {300, COM_UBAUD_300},       {50, COM_UBAUD_50}};

std::string baud_rates() {
  std::string out;
  for (const BaudCode& b : kBaudCodes) out += (out.empty() ? "" : ", ") + std::to_string(b.rate);
  return out;
}

// Takes exact matches only, with no rounding to the nearest rate: 14400 is a usage error. The
// option itself lets through any number from 1 up, so this is where a wrong rate is caught.
unsigned baud_code(uint32_t rate) {
  for (const BaudCode& b : kBaudCodes)
    if (b.rate == rate) return b.code;
  throw UsageError("baud rate " + std::to_string(rate) + " is not one the port can be set to (" +
                   baud_rates() + ")");
}

// The parser keeps references to these fields, so each subcommand holds its own copy in a
// shared_ptr that its callback shares.
struct ComOptions {
  std::string port;
  uint32_t baud = 115200;
  std::string duplex = "full";
};

void add_com_options(CLI::App* cmd, ComOptions& o, const char* duplex) {
  // Must come before the options are added: capture_default_str takes the value the field has at
  // that moment for the help text.
  o.duplex = duplex;
  cmd->add_option("PORT", o.port, "COM1..COM4, as 1..4 or com1..com4")->required();
  cmd->add_option("--baud", o.baud, "baud rate: " + baud_rates())
      ->capture_default_str()
      ->transform(number_in(1, UINT32_MAX));
  cmd->add_option("--duplex", o.duplex, "full, half (every byte sent comes back) or rts")
      ->capture_default_str()
      ->check(CLI::IsMember({"full", "half", "rts"}));
}

// The port open, 8N1, at the asked rate, for the life of a command.
class ComPort {
 public:
  explicit ComPort(const ComOptions& o) : port_(parse_port(o.port)), baud_(o.baud) {
    // The port name and the rate are both checked before com_Init, so a usage error leaves the
    // port untouched.
    const unsigned code = baud_code(o.baud);
    int duplex = o.duplex == "half"  ? COM_HDUPLEX
                 : o.duplex == "rts" ? COM_HDUPLEX_RTS
                                     : COM_FDUPLEX;
    Library& l = lib();
    clear_error();
    if (!l.com_Init(port_, duplex)) library_failed("cannot open COM" + std::to_string(port_ + 1));
    if (!l.com_SetBaud(port_, code) || !l.com_SetFormat(port_, 8, COM_STOPBIT_1, COM_NOPARITY)) {
      // The destructor does not run for an object whose constructor throws, so each failure after
      // com_Init has to close the port by hand, here and in the catch below.
      l.com_Close(port_);
      library_failed("cannot set COM" + std::to_string(port_ + 1) + " to " +
                     std::to_string(o.baud) + " 8N1");
    }
    try {
      check_library("opening COM" + std::to_string(port_ + 1));
    } catch (...) {
      l.com_Close(port_);
      throw;
    }
  }
  // Closing lets the bytes handed to the driver leave the line first; what the library
  // reports on the way is the command's failure.
  void close() {
    if (!open_) return;
    // Cleared before the library calls, so that if check_library throws, the destructor does not
    // close the port a second time.
    open_ = false;
    lib().com_Close(port_);
    check_library("closing COM" + std::to_string(port_ + 1));
  }
  ~ComPort() {
    // Reached with the port open when a command leaves by an exception. It reports nothing, as
    // throwing from a destructor during unwinding would end the program.
    if (open_) lib().com_Close(port_);
  }
  // A copy would close the same port again.
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;
  int port() const { return port_; }
  // Waits until `count` bytes just sent have left the line: the driver hands them to the
  // UART, whose FIFO and shift register hold at most 33 frames of 10 bits. Closing before
  // that would switch the port back to its earlier settings under the bytes still going.
  void drain(size_t count) {
    Library& l = lib();
    if (!l.com_FlushWFIFO(port_)) library_failed("sending on COM" + std::to_string(port_ + 1));
    constexpr uint64_t kUartFrames = 33;
    constexpr uint64_t kBitsPerFrame = 10;
    // Counts one frame beyond the bytes that can still be waiting, and the 1 us added below makes
    // up for the division rounding down. Three bytes at 9600 baud: 4 frames, 40 bits, 4166 + 1 =
    // 4167 us. A hundred bytes at 115200 baud: 34 frames, 2951 + 1 = 2952 us. The divisor is never
    // 0, since baud_code accepted the rate.
    const uint64_t frames = std::min<uint64_t>(count, kUartFrames) + 1;
    l.delay_us(static_cast<uint32_t>(frames * kBitsPerFrame * 1000000 / baud_ + 1));
  }

 private:
  int port_;
  uint32_t baud_;
  bool open_ = true;
};

}  // namespace

void add_com(CLI::App& app, const GlobalOptions& global) {
  CLI::App* com =
      app.add_subcommand("com", "serial ports COM1..COM4: send, receive, servo-bus exchange");
  com->require_subcommand(1);
  com->footer(
      "Each subcommand opens the port at 8N1, does its work and closes it.\n\n"
      "Examples:\n  tarnix --sim com servotrx 4 --hex FF FF 01 02 01 FB --reply 6\n  tarnix --sim "
      "com "
      "recv 1 4 --timeout 200");
  {
    auto o = std::make_shared<ComOptions>();
    auto bytes = std::make_shared<std::vector<std::string>>();
    auto text = std::make_shared<std::string>();
    auto hex = std::make_shared<bool>(false);
    CLI::App* cmd = com->add_subcommand("send", "send bytes");
    add_com_options(cmd, *o, "full");
    cmd->add_option("BYTES", *bytes, "bytes: 85 0x55, or with --hex 55 AA");
    cmd->add_flag("--hex", *hex, "the bytes are bare hex pairs: FF 01");
    cmd->add_option("--text", *text, "send this text instead of bytes");
    cmd->footer(
        "Bytes are numbers as everywhere in the tool (decimal, or hex after 0x); --hex takes\n"
        "bare hex pairs.\n\n"
        "Examples:\n  tarnix --sim com send 1 0x55 0xAA 1\n  tarnix --sim com send 1 --hex 55 AA "
        "01\n"
        "  tarnix --sim com send com2 --text hello --baud 9600");
    cmd->callback([o, bytes, text, hex, &global] {
      if (!text->empty() && *hex) throw UsageError("--hex is for bytes, not --text");
      // An empty --text counts as not given, so the bytes are used instead; with none of those
      // either, the command ends at "nothing to send". All these checks come before the port is
      // opened.
      std::vector<uint8_t> data = text->empty() ? parse_bytes(*bytes, *hex)
                                                : std::vector<uint8_t>(text->begin(), text->end());
      if (!text->empty() && !bytes->empty()) throw UsageError("give bytes or --text, not both");
      if (data.empty()) throw UsageError("nothing to send");
      lib();
      // Declared before the port so that it outlives it: the trace still runs while the port
      // closes, on the failure path too.
      CommandTrace trace(global.trace, com_wires(parse_port(o->port)), kFineTraceUnitNs);
      ComPort port(*o);
      clear_error();
      if (!lib().com_Send(port.port(), data.data(), static_cast<int>(data.size())))
        library_failed("sending on COM" + std::to_string(port.port() + 1));
      port.drain(data.size());
      check_library("sending on COM" + std::to_string(port.port() + 1));
      // Closed by hand, not left to the destructor, so that an error while closing fails the
      // command before a result is printed.
      port.close();
      if (global.json) print_json({{"port", port.port() + 1}, {"sent", data.size()}});
    });
  }
  {
    auto o = std::make_shared<ComOptions>();
    auto count = std::make_shared<int>(1);
    auto timeout = std::make_shared<uint32_t>(1000);
    CLI::App* cmd = com->add_subcommand("recv", "receive bytes, waiting at most a time-out");
    add_com_options(cmd, *o, "full");
    cmd->add_option("COUNT", *count, "number of bytes to wait for")
        ->capture_default_str()
        ->transform(number_in(1, 65536));
    cmd->add_option("--timeout", *timeout, "longest wait in whole ms")
        ->capture_default_str()
        ->transform(time_in(3600000, false));
    cmd->footer(
        "Prints what came as hex bytes; fewer than COUNT by the time-out is a failure, after\n"
        "the bytes that did come are printed.\n\n"
        "Examples:\n  tarnix --sim com recv 2 16 --timeout 500");
    cmd->callback([o, count, timeout, &global] {
      lib();
      CommandTrace trace(global.trace, com_wires(parse_port(o->port)), kFineTraceUnitNs);
      ComPort port(*o);
      Library& l = lib();
      // Taken once the port is open, so the time spent opening it does not count against the
      // time-out.
      const uint32_t t0 = l.timer_nowtime();
      int waiting = 0;
      for (;;) {
        // The input is asked for before the clock is looked at, so even --timeout 0 picks up bytes
        // already there. The loop only counts them; they are fetched in one go afterwards.
        waiting = l.com_QueryRFIFO(port.port());
        if (waiting < 0)
          library_failed("asking COM" + std::to_string(port.port() + 1) + " for its input");
        // The unsigned difference stays right over a wrap of the tick count: from 4294967290 to 4
        // is 10 ms.
        if (waiting >= *count || l.timer_nowtime() - t0 >= *timeout || interrupted()) break;
        l.delay_ms(1);
      }
      // `waiting` cannot be negative here, as the loop has dealt with that. Bytes beyond COUNT are
      // not fetched: with 6 waiting and a COUNT of 4, four are read.
      std::vector<uint8_t> got(static_cast<size_t>(std::min(waiting, *count)));
      if (!got.empty() && !l.com_Receive(port.port(), got.data(), static_cast<int>(got.size())))
        library_failed("receiving on COM" + std::to_string(port.port() + 1));
      check_library("receiving on COM" + std::to_string(port.port() + 1));
      port.close();
      if (global.json)
        print_json({{"port", port.port() + 1}, {"received", got}});
      else if (!got.empty())
        std::cout << hex_line(got) << std::endl;
      // Comes after the output on purpose: with 3 of 4 bytes in, those 3 are printed and then the
      // command fails.
      if (static_cast<int>(got.size()) < *count)
        throw ToolFailure("time-out after " + std::to_string(*timeout) +
                          " ms: " + std::to_string(got.size()) + " of " + std::to_string(*count) +
                          " bytes came");
    });
  }
  {
    auto o = std::make_shared<ComOptions>();
    auto bytes = std::make_shared<std::vector<std::string>>();
    auto reply = std::make_shared<int>(0);
    auto hex = std::make_shared<bool>(false);
    CLI::App* cmd =
        com->add_subcommand("servotrx", "servo-bus exchange: send a packet, read its reply");
    add_com_options(cmd, *o, "half");
    cmd->add_option("PACKET", *bytes, "the packet's bytes: 255 0x01, or with --hex FF 01")
        ->required();
    cmd->add_flag("--hex", *hex, "the bytes are bare hex pairs: FF FF 01 02 01 FB");
    cmd->add_option("--reply", *reply, "number of reply bytes to read")
        ->capture_default_str()
        ->transform(number_in(0, 65536));
    cmd->footer(
        "On a half-duplex port the echo of the packet is read back and checked first. The\n"
        "reply prints as bare hex pairs.\n\n"
        "Examples:\n  tarnix --sim com servotrx 4 --hex FF FF 01 02 01 FB --reply 6   # ping servo "
        "1\n"
        "  tarnix --sim com servotrx 4 0xff 0xff 1 2 1 0xfb --reply 6");
    cmd->callback([o, bytes, reply, hex, &global] {
      std::vector<uint8_t> packet = parse_bytes(*bytes, *hex);
      lib();
      CommandTrace trace(global.trace, com_wires(parse_port(o->port)), kFineTraceUnitNs);
      ComPort port(*o);
      std::vector<uint8_t> answer(static_cast<size_t>(*reply));
      clear_error();
      // With --reply 0 the vector is empty, and a null pointer goes with the length of 0.
      if (!lib().com_ServoTRX(port.port(), packet.data(), static_cast<int>(packet.size()),
                              answer.empty() ? nullptr : answer.data(), *reply))
        library_failed("servo-bus exchange on COM" + std::to_string(port.port() + 1));
      check_library("servo-bus exchange on COM" + std::to_string(port.port() + 1));
      port.close();
      // JSON gives a "reply" in each case, an empty list for --reply 0, whereas the plain form
      // then prints nothing.
      if (global.json)
        print_json({{"port", port.port() + 1}, {"sent", packet}, {"reply", answer}});
      else if (!answer.empty())
        std::cout << hex_line(answer) << std::endl;
    });
  }
}

}  // namespace tarnix::tool
