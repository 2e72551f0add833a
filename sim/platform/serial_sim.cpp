// SPDX-License-Identifier: MIT
// Serial driver on the simulated board: the board's serial stand-in serves every call in
// virtual time. The handle is the port number, as on the real board.
#include <array>

#include "board_access.h"
#include "platform/platform.h"
#include "serial_standin.h"

namespace tarnix::platform {

namespace {

using Standin = sim::SerialStandin;

// Each call is one access of the program to the board, for as long as the expression
// that makes it: the temporary bound to the parameter lives to the end of the caller's
// full expression.
Standin& driver(const BoardCall& call = BoardCall()) {
  return sim::serial_standin(call.board());
}

constexpr std::array<Standin::Parity, 5> kParity{Standin::Parity::None, Standin::Parity::Odd,
                                                 Standin::Parity::Even, Standin::Parity::Mark,
                                                 Standin::Parity::Space};
constexpr std::array<Standin::Stop, 3> kStop{Standin::Stop::One, Standin::Stop::OneHalf,
                                             Standin::Stop::Two};

// Values outside the enumerations pass through as they are: the driver refuses them.
Standin::Line to_standin(const SerialLine& in) {
  auto parity = static_cast<std::size_t>(in.parity);
  auto stop = static_cast<std::size_t>(in.stop_bits);
  return Standin::Line{
      in.baud, in.data_bits,
      parity < kParity.size() ? kParity[parity] : static_cast<Standin::Parity>(in.parity),
      stop < kStop.size() ? kStop[stop] : static_cast<Standin::Stop>(in.stop_bits)};
}

SerialLine from_standin(const Standin::Line& in) {
  SerialLine out{in.baud, in.data_bits, Parity::None, StopBits::One};
  for (std::size_t i = 0; i < kParity.size(); ++i)
    if (kParity[i] == in.parity) out.parity = static_cast<Parity>(i);
  for (std::size_t i = 0; i < kStop.size(); ++i)
    if (kStop[i] == in.stop) out.stop_bits = static_cast<StopBits>(i);
  return out;
}

}  // namespace

bool serial_set_device(int port, const char* path) {
  return driver().set_device(port, path);
}

int serial_open(int port) {
  return driver().open(port) ? port : -1;
}

void serial_close(int handle) {
  driver().close(handle);
}

bool serial_get_line(int handle, SerialLine* line) {
  Standin::Line l;
  if (line == nullptr || !driver().get_line(handle, &l)) return false;
  *line = from_standin(l);
  return true;
}

bool serial_set_line(int handle, const SerialLine& line) {
  return driver().set_line(handle, to_standin(line));
}

bool serial_get_timeouts(int handle, SerialTimeouts* timeouts) {
  Standin::Timeouts t;
  if (timeouts == nullptr || !driver().get_timeouts(handle, &t)) return false;
  *timeouts = SerialTimeouts{t.read_interval, t.read_multiplier, t.read_constant,
                             t.write_multiplier, t.write_constant};
  return true;
}

bool serial_set_timeouts(int handle, const SerialTimeouts& t) {
  return driver().set_timeouts(
      handle, Standin::Timeouts{t.read_interval, t.read_multiplier, t.read_constant,
                                t.write_multiplier, t.write_constant});
}

bool serial_purge(int handle, bool rx, bool tx) {
  return driver().purge(handle, rx, tx);
}

// The count is a look the idle skip may take as a poll: it goes with the place in the
// library that asks for it, this call's return address.
int serial_waiting(int handle) {
  return driver().waiting(handle, __builtin_return_address(0));
}

bool serial_read(int handle, void* buf, std::size_t size, std::size_t* done) {
  return driver().read(handle, static_cast<uint8_t*>(buf), size, done);
}

bool serial_write(int handle, const void* buf, std::size_t size, std::size_t* done) {
  return driver().write(handle, static_cast<const uint8_t*>(buf), size, done);
}

bool serial_drain(int handle) {
  return driver().drain(handle);
}

bool serial_set_rts(int handle, bool active) {
  return driver().set_rts(handle, active);
}

bool serial_set_break(int handle, bool on) {
  return driver().set_break(handle, on);
}

// The stand-in's error bits are the platform's, bit for bit.
static_assert(Standin::kOverrun == kLineOverrun && Standin::kParity == kLineParity &&
              Standin::kFraming == kLineFraming && Standin::kBreak == kLineBreak);

bool serial_clear_errors(int handle, unsigned* errors) {
  return driver().clear_errors(handle, errors);
}

bool serial_set_queues(int handle, std::size_t rx, std::size_t tx) {
  return driver().set_queues(handle, rx, tx);
}

}  // namespace tarnix::platform
