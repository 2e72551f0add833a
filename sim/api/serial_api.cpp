// SPDX-License-Identifier: MIT
// The C API of the serial driver stand-in, over the built-in board.
#include <array>

#include "serial_standin.h"
#include "servo_bus.h"
#include "sim_export.h"
#include "simcom.h"

namespace {

using tarnix::sim::SerialBus;
using tarnix::sim::SerialStandin;
using tarnix::sim::SmartServo;
using Call = SerialStandin::Call;

SerialStandin& standin() {
  return tarnix::sim::serial_standin(tarnix::sim::board());
}
bool ok(int port) {
  return SerialStandin::valid_port(port);
}
// Gives a reference, so there is no null to report a bad port with: call it only after ok(port).
// The calls that read or clear the bus log use find_serial_bus instead, whose null they treat as
// an empty log.
SerialBus& bus(int port) {
  return tarnix::sim::serial_bus(tarnix::sim::board(), port);
}
// Null for a port out of range, before any bus is looked up. Callers test the one pointer and so
// cover a bad port and an absent servo alike.
SmartServo* servo(int port, uint8_t id) {
  return ok(port) ? bus(port).servo(id) : nullptr;
}

// Indexed by the value of SIMCOM_Call: entry i is the driver call that enumerator i stands for, so
// the order must match the enum in simcom.h. An enumerator added there without an entry here still
// compiles, and the last entry would then be a zero-valued Call.
constexpr std::array<Call, SIMCOM_CALL_KINDS> kCalls{
    Call::Open,        Call::Close,  Call::GetLine,  Call::SetLine,     Call::GetTimeouts,
    Call::SetTimeouts, Call::Purge,  Call::Waiting,  Call::Read,        Call::Write,
    Call::Drain,       Call::SetRts, Call::SetBreak, Call::ClearErrors, Call::SetQueues};

// The index is the parity code of the C API, in both directions: 0 none, 1 odd, 2 even, 3 mark, 4
// space. Reordering changes what callers' numbers mean.
constexpr std::array<SerialStandin::Parity, 5> kParity{
    SerialStandin::Parity::None, SerialStandin::Parity::Odd, SerialStandin::Parity::Even,
    SerialStandin::Parity::Mark, SerialStandin::Parity::Space};
// Codes, not counts: 0 is one stop bit, 1 is one and a half, 2 is two.
constexpr std::array<SerialStandin::Stop, 3> kStop{
    SerialStandin::Stop::One, SerialStandin::Stop::OneHalf, SerialStandin::Stop::Two};

// The cast to an unsigned type turns a negative value into a huge one, so the single comparison
// refuses values off either end. On false, *out is left as it was.
bool call_of(SIMCOM_Call c, Call* out) {
  auto i = static_cast<std::size_t>(c);
  if (i >= kCalls.size()) return false;
  *out = kCalls[i];
  return true;
}

// The reverse of call_of, by searching the same table. A call that is not in it gives
// SIMCOM_CALL_KINDS, one past the last valid code, which call_of would refuse.
SIMCOM_Call simcom_call(Call c) {
  for (std::size_t i = 0; i < kCalls.size(); ++i)
    if (kCalls[i] == c) return static_cast<SIMCOM_Call>(i);
  return SIMCOM_CALL_KINDS;
}

// The position of a value in its table is its C code: Parity::Even is found at index 2 and gives
// 2. A value not in the table gives 0, which reads as no parity or one stop bit.
template <class T, std::size_t N>
uint8_t code_of(const std::array<T, N>& table, T value) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<uint8_t>(i);
  return 0;
}

SIMCOM_Line line_of(const SerialStandin::Line& l) {
  return SIMCOM_Line{l.baud, l.data_bits, code_of(kParity, l.parity), code_of(kStop, l.stop)};
}

}  // namespace

SIM_API bool simcom_Feed(int port, const uint8_t* bytes, size_t n) {
  return ok(port) && standin().feed(port, bytes, n);
}
// Both times are in nanoseconds and go to the same feed as in simcom_Feed, which leaves them at
// that function's defaults.
SIM_API bool simcom_FeedLater(int port, const uint8_t* bytes, size_t n, uint64_t delay_ns,
                              uint64_t gap_ns) {
  return ok(port) && standin().feed(port, bytes, n, delay_ns, gap_ns);
}
SIM_API size_t simcom_RxCount(int port) {
  return ok(port) ? standin().rx_count(port) : 0;
}
// A two-way shorthand for simcom_SetBus. Switching the echo off sets the plain mode whatever was
// set before, so a bus in RTS mode does not return to it.
SIM_API void simcom_SetEcho(int port, bool on) {
  if (ok(port)) bus(port).set_mode(on ? SerialBus::Mode::Echo : SerialBus::Mode::Plain);
}
SIM_API bool simcom_CorruptRx(int port, size_t after, uint8_t flip) {
  if (!ok(port)) return false;
  standin().corrupt_rx(port, after, flip);
  return true;
}

SIM_API size_t simcom_TxCount(int port) {
  return ok(port) ? standin().tx_log(port).size() : 0;
}
// Returns int so that -1, for a bad port or index, stays distinct from the byte 0xFF, which comes
// back as 255.
SIM_API int simcom_TxGet(int port, size_t index) {
  if (!ok(port) || index >= standin().tx_log(port).size()) return -1;
  return standin().tx_log(port)[index].byte;
}
// The line settings are the ones stored with this byte, not the port's present ones, put into C
// codes by line_of.
SIM_API bool simcom_TxGetRecord(int port, size_t index, SIMCOM_TxByte* out) {
  if (!ok(port) || out == nullptr || index >= standin().tx_log(port).size()) return false;
  const auto& b = standin().tx_log(port)[index];
  *out = SIMCOM_TxByte{b.time, b.byte, b.rts, line_of(b.line)};
  return true;
}
SIM_API void simcom_TxClear(int port) {
  if (ok(port)) standin().clear_tx_log(port);
}
SIM_API size_t simcom_TxPending(int port) {
  return ok(port) ? standin().tx_pending(port) : 0;
}
SIM_API uint64_t simcom_TxDoneTime(int port) {
  return ok(port) ? standin().tx_done_time(port) : 0;
}

SIM_API bool simcom_IsOpen(int port) {
  return ok(port) && standin().is_open(port);
}
SIM_API bool simcom_GetLine(int port, SIMCOM_Line* out) {
  if (!ok(port) || out == nullptr) return false;
  *out = line_of(standin().line(port));
  return true;
}
// The parity and stop codes index the tables, so their range check has to come before the Line is
// built. Baud rate and data bits are passed on as given.
SIM_API bool simcom_SetLine(int port, const SIMCOM_Line* line) {
  if (!ok(port) || line == nullptr || line->parity >= kParity.size() ||
      line->stop_bits >= kStop.size())
    return false;
  standin().set_scene_line(port,
                           SerialStandin::Line{line->baud, line->data_bits, kParity[line->parity],
                                               kStop[line->stop_bits]});
  return true;
}
SIM_API bool simcom_GetTimeouts(int port, SIMCOM_Timeouts* out) {
  if (!ok(port) || out == nullptr) return false;
  const auto& t = standin().timeouts(port);
  *out = SIMCOM_Timeouts{t.read_interval, t.read_multiplier, t.read_constant, t.write_multiplier,
                         t.write_constant};
  return true;
}
SIM_API bool simcom_SetTimeouts(int port, const SIMCOM_Timeouts* t) {
  if (!ok(port) || t == nullptr) return false;
  standin().set_scene_timeouts(
      port, SerialStandin::Timeouts{t->read_interval, t->read_multiplier, t->read_constant,
                                    t->write_multiplier, t->write_constant});
  return true;
}
SIM_API const char* simcom_GetDevice(int port) {
  return ok(port) ? standin().device(port).c_str() : "";
}

SIM_API bool simcom_GetRts(int port) {
  return ok(port) && standin().rts(port);
}
SIM_API size_t simcom_RtsCount(int port) {
  return ok(port) ? standin().rts_log(port).size() : 0;
}
SIM_API bool simcom_RtsGet(int port, size_t index, SIMCOM_RtsEvent* out) {
  if (!ok(port) || out == nullptr || index >= standin().rts_log(port).size()) return false;
  const auto& e = standin().rts_log(port)[index];
  *out = SIMCOM_RtsEvent{e.time, e.active};
  return true;
}

SIM_API void simcom_RtsClear(int port) {
  if (ok(port)) standin().clear_rts_log(port);
}
SIM_API bool simcom_GetBreak(int port) {
  return ok(port) && standin().breaking(port);
}
SIM_API void simcom_SetBreak(int port, bool on) {
  if (ok(port)) standin().set_scene_break(port, on);
}
SIM_API unsigned simcom_GetLineErrors(int port) {
  return ok(port) ? standin().line_errors(port) : 0;
}
SIM_API void simcom_AddLineErrors(int port, unsigned errors) {
  if (ok(port)) standin().add_line_errors(port, errors);
}
// Both pointers are needed: with either one null, neither size is written.
SIM_API bool simcom_GetQueueSizes(int port, size_t* rx, size_t* tx) {
  if (!ok(port) || rx == nullptr || tx == nullptr) return false;
  *rx = standin().rx_queue_size(port);
  *tx = standin().tx_queue_size(port);
  return true;
}

SIM_API uint8_t simcom_LineStatus(int port) {
  auto* u = tarnix::sim::uart_of(tarnix::sim::board(), port);
  if (u == nullptr) return 0;
  standin();  // the status reads the driver's queue
  return u->line_status();
}
// 0 stands both for a port without a UART and for a UART that is not enabled.
SIM_API uint16_t simcom_UartBase(int port) {
  auto* u = tarnix::sim::uart_of(tarnix::sim::board(), port);
  return u != nullptr && u->enabled() ? u->base() : 0;
}

SIM_API bool simcom_SetUartStuck(int port, bool stuck) {
  auto* u = tarnix::sim::uart_of(tarnix::sim::board(), port);
  if (u == nullptr) return false;
  u->stuck_transmitter = stuck;
  return true;
}

SIM_API bool simcom_SetBus(int port, SIMCOM_Bus kind) {
  if (!ok(port)) return false;
  // There is no default case: a C caller can pass a number outside the enum, which falls through
  // to the final false and leaves the mode unchanged.
  switch (kind) {
    case SIMCOM_BUS_PLAIN:
      bus(port).set_mode(SerialBus::Mode::Plain);
      return true;
    case SIMCOM_BUS_ECHO:
      bus(port).set_mode(SerialBus::Mode::Echo);
      return true;
    case SIMCOM_BUS_RTS:
      bus(port).set_mode(SerialBus::Mode::Rts);
      return true;
  }
  return false;
}
// Sets the format of the bus, while simcom_SetLine sets that of the port, so a scene can make the
// two differ. The checks are stricter here: a baud rate of 0 and anything but 5 to 8 data bits are
// refused.
SIM_API bool simcom_SetBusLine(int port, const SIMCOM_Line* line) {
  if (!ok(port) || line == nullptr || line->baud == 0 || line->data_bits < 5 ||
      line->data_bits > 8 || line->parity >= kParity.size() || line->stop_bits >= kStop.size())
    return false;
  bus(port).set_format(tarnix::sim::SerialFormat{line->baud, line->data_bits, kParity[line->parity],
                                                 kStop[line->stop_bits]});
  return true;
}
SIM_API size_t simcom_BusCount(int port) {
  auto* b = ok(port) ? tarnix::sim::find_serial_bus(tarnix::sim::board(), port) : nullptr;
  return b != nullptr ? b->log().size() : 0;
}
// The index is checked against the log as it is now, so one that was good before simcom_BusClear
// can be refused after it.
SIM_API bool simcom_BusGet(int port, size_t index, SIMCOM_BusByte* out) {
  auto* b = ok(port) ? tarnix::sim::find_serial_bus(tarnix::sim::board(), port) : nullptr;
  if (b == nullptr || out == nullptr || index >= b->log().size()) return false;
  const auto& h = b->log()[index];
  *out = SIMCOM_BusByte{h.time, h.byte, h.device, h.errors};
  return true;
}
SIM_API void simcom_BusClear(int port) {
  auto* b = ok(port) ? tarnix::sim::find_serial_bus(tarnix::sim::board(), port) : nullptr;
  if (b != nullptr) b->clear_log();
}

SIM_API bool simcom_AttachServo(int port, uint8_t id) {
  return ok(port) && bus(port).attach_servo(id);
}
// The address must lie inside the servo's table, 0 to kTableSize - 1; on false, *value is not
// written.
SIM_API bool simcom_ServoPeek(int port, uint8_t id, uint8_t addr, uint8_t* value) {
  SmartServo* s = servo(port, id);
  if (s == nullptr || value == nullptr || addr >= SmartServo::kTableSize) return false;
  *value = s->peek(addr);
  return true;
}
SIM_API bool simcom_ServoPoke(int port, uint8_t id, uint8_t addr, uint8_t value) {
  SmartServo* s = servo(port, id);
  if (s == nullptr || addr >= SmartServo::kTableSize) return false;
  s->poke(addr, value);
  return true;
}
SIM_API bool simcom_ServoPlace(int port, uint8_t id, uint16_t position) {
  SmartServo* s = servo(port, id);
  if (s == nullptr) return false;
  s->place(position);
  return true;
}
// A servo has one fault at a time: a new one replaces the last, and SIMCOM_SERVO_OK clears it. An
// unknown number changes nothing.
SIM_API bool simcom_ServoSetFault(int port, uint8_t id, SIMCOM_ServoFault fault) {
  using tarnix::sim::ServoFault;
  SmartServo* s = servo(port, id);
  if (s == nullptr) return false;
  switch (fault) {
    case SIMCOM_SERVO_OK:
      s->fault = ServoFault::None;
      return true;
    case SIMCOM_SERVO_SILENT:
      s->fault = ServoFault::Silent;
      return true;
    case SIMCOM_SERVO_SHORT_REPLY:
      s->fault = ServoFault::ShortReply;
      return true;
    case SIMCOM_SERVO_BAD_CHECKSUM:
      s->fault = ServoFault::BadChecksum;
      return true;
  }
  return false;
}
SIM_API unsigned long simcom_ServoPackets(int port) {
  auto* b = ok(port) ? tarnix::sim::find_serial_bus(tarnix::sim::board(), port) : nullptr;
  return b != nullptr ? b->packets() : 0;
}

SIM_API bool simcom_SetFault(int port, SIMCOM_Call call, int count) {
  Call c{};
  if (!ok(port) || !call_of(call, &c)) return false;
  standin().set_fault(port, c, count);
  return true;
}
SIM_API bool simcom_SetFaultAfter(int port, SIMCOM_Call call, unsigned after, int count) {
  Call c{};
  if (!ok(port) || !call_of(call, &c)) return false;
  // The argument order differs from this function's own: set_fault takes the count first and
  // `after` last, where simcom_SetFault leaves it at its default.
  standin().set_fault(port, c, count, after);
  return true;
}
SIM_API void simcom_SetWriteStall(int port, bool on) {
  if (ok(port)) standin().set_write_stall(port, on);
}

// 0 is also the answer for a bad port or an unknown call kind.
SIM_API unsigned long simcom_CallCount(int port, SIMCOM_Call call) {
  Call c{};
  if (!ok(port) || !call_of(call, &c)) return 0;
  return standin().call_count(port, c);
}
SIM_API void simcom_CallLogEnable(bool on) {
  standin().call_logging = on;
}
SIM_API size_t simcom_CallLogCount(int port) {
  return ok(port) ? standin().call_log(port).size() : 0;
}
SIM_API bool simcom_CallLogGet(int port, size_t index, SIMCOM_CallRecord* out) {
  if (!ok(port) || out == nullptr || index >= standin().call_log(port).size()) return false;
  // r.ok is the recorded outcome of the call, not the port check ok() above; the kind is
  // translated back to its C code by simcom_call.
  const auto& r = standin().call_log(port)[index];
  *out = SIMCOM_CallRecord{r.time, simcom_call(r.call), r.arg, r.done, r.ok};
  return true;
}
SIM_API void simcom_CallLogClear(int port) {
  if (ok(port)) standin().clear_call_log(port);
}
// One cost in nanoseconds, shared by all ports.
SIM_API void simcom_SetCallCost(uint64_t ns) {
  standin().call_cost = ns;
}
