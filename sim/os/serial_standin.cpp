// SPDX-License-Identifier: MIT
#include "serial_standin.h"

#include <algorithm>
#include <limits>

namespace tarnix::sim {

namespace {

constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;
// As the largest Time it stands for "no deadline" and "no event", so std::min picks the earliest
// real moment without a special case.
constexpr Time kNever = std::numeric_limits<Time>::max();
// In the time-out model the all-ones value stands for "no limit".
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint32_t kPurgeRx = 1;
constexpr uint32_t kPurgeTx = 2;
// Fed bytes waiting for their time: storage taken once, not per byte.
constexpr std::size_t kIncomingReserve = 4096;

// The stand-in of the board last asked for; a stand-in forgets itself here as it goes.
SerialStandin* g_found = nullptr;

// Call records hold 32-bit sizes; a larger one is recorded as 4294967295 rather than wrapping to a
// small number.
uint32_t clamp32(std::size_t n) {
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(n);
}

// How a read of `size` bytes ends under the read time-outs.
struct ReadPlan {
  bool at_once = false;      // returns with what has arrived
  bool first_bytes = false;  // returns as soon as anything was read
  Time total = 0;            // whole read, 0: none
  Time interval = 0;         // longest gap between two bytes, 0: none
};

// Turns the time-out settings into one of three ways for read() to end; the order of the tests
// matters, as the last branch takes whatever the two special combinations leave.
ReadPlan plan_read(const SerialStandin::Timeouts& t, std::size_t size) {
  ReadPlan plan;
  bool no_interval = t.read_interval == 0 || t.read_interval == kNoLimit;
  if (t.read_multiplier == 0 && t.read_constant == 0 && no_interval) {
    plan.at_once = true;
  } else if (t.read_interval == kNoLimit && t.read_multiplier == kNoLimit && t.read_constant != 0 &&
             t.read_constant != kNoLimit) {
    // The constant limits only the wait for the first bytes; read() leaves as soon as it has taken
    // one or more.
    plan.first_bytes = true;
    plan.total = Time{t.read_constant} * kMs;
  } else {
    // With multiplier 2, constant 50 and a read of 10 bytes the limit is 2 * 10 + 50 = 70 ms. A
    // result of 0 means that the read as a whole has no limit.
    plan.total = (Time{t.read_multiplier} * size + t.read_constant) * kMs;
    if (!no_interval) plan.interval = Time{t.read_interval} * kMs;
  }
  return plan;
}

}  // namespace

// Registers this object as the driver of each UART, which is how uart_sent() and uart_received()
// come to be called, and gives each UART its port's initial line format so that both sides agree
// from the start.
SerialStandin::SerialStandin(Board& b) : board_(b) {
  for (int port = 0; port < kPorts; ++port) {
    Uart* u = uart_of(b, port);
    uarts_[index(port)] = u;
    u->set_driver(this);
    u->set_format(ports_[index(port)].line);
  }
}

// Clears the cached pointer so that serial_standin() cannot return a destroyed object. Each UART
// loses its driver before its transmitter is cancelled, so nothing that follows can call back into
// this one.
SerialStandin::~SerialStandin() {
  if (g_found == this) g_found = nullptr;
  for (Uart* u : uarts_) {
    u->set_driver(nullptr);
    u->transmitter().cancel();
    u->transmitter().set_break(false);
    u->set_rts(false);
  }
}

// Opens a driver call: counts it, charges its virtual time and decides whether an armed fault
// makes it fail. On false the caller must give up through finish(). With count 2 and after 3,
// three calls pass, the next two fail and later ones pass again; a negative count is not used up
// and fails until it is changed.
bool SerialStandin::begin(int port, Call call) {
  Port& p = ports_[index(port)];
  auto c = static_cast<std::size_t>(call);
  ++p.counts[c];
  // Time moves before the caller looks at the port, so the call sees the bytes and events that
  // fell due during its own cost.
  board_.clock.advance(call_cost);
  if (p.faults[c] == 0) return true;
  if (p.fault_after[c] > 0) {
    --p.fault_after[c];
    return true;
  }
  if (p.faults[c] > 0) --p.faults[c];
  return false;
}

// The short path for polling calls, used in place of begin(). It refuses before counting or
// charging anything when the port is closed, calls are logged or a fault is armed, so the caller
// can fall back on begin() without counting the call twice.
bool SerialStandin::begin_look(int port, Call call, Clock::Site site) {
  Port& p = ports_[index(port)];
  auto c = static_cast<std::size_t>(call);
  if (!p.open || call_logging || p.faults[c] != 0) return false;
  ++p.counts[c];
  board_.clock.begin_call_read(poll_call_key(static_cast<unsigned>(port), static_cast<unsigned>(c)),
                               call_cost, site);
  return true;
}

// Closes what begin_look() opened, telling the clock until when the answer holds and, if a fed
// byte is due to change it, when.
void SerialStandin::end_look(int port, uint32_t answer) {
  Port& p = ports_[index(port)];
  Clock& clock = board_.clock;
  Time until = rx_holds_until(p, port);
  clock.hold_until(until);
  // A fed byte with room for it is sure to come: the count only grows until the program
  // takes bytes.
  if (!p.incoming.empty() && p.rx.size() < p.rx_limit) clock.changes_by(p.incoming.front().at);
  clock.end_port_read(answer);
}

// The receive queue grows only by a fed byte's arrival or a frame the UART takes off the
// line; a listener may feed at any event.
Time SerialStandin::rx_holds_until(const Port& p, int port) const {
  Time t = p.incoming.empty() ? kNever : p.incoming.front().at;
  if (!listeners_.empty()) t = std::min(t, board_.clock.next_event());
  // The earliest source wins; with no fed bytes and no listeners the UART alone decides.
  return std::min(t, uart(port).next_receive());
}

// Ends a driver call and hands back its result, so callers can return it directly. The record is
// stamped after any waiting the call did, hence with its end and not its start.
bool SerialStandin::finish(int port, Call call, bool ok, uint32_t arg, uint32_t done) {
  if (call_logging)
    ports_[index(port)].calls.push(CallRecord{board_.clock.now(), call, arg, done, ok});
  return ok;
}

SerialStandin::Port* SerialStandin::open_port(int port) {
  Port& p = ports_[index(port)];
  return p.open ? &p : nullptr;
}

// A byte that finds the queue full is dropped and leaves only the overrun bit, which stays set
// until clear_errors() fetches it.
void SerialStandin::arrive(Port& p, uint8_t byte) {
  if (p.rx.size() >= p.rx_limit || !p.rx.push(byte)) p.errors |= kOverrun;
}

// Moves fed bytes whose time has come into the receive queue. Nothing does this in the background,
// so whatever looks at or empties that queue calls this first. It stops at the first byte still in
// the future, which relies on feed() keeping the list sorted by time.
void SerialStandin::deliver(Port& p) {
  Time now = board_.clock.now();
  std::size_t due = 0;
  while (due < p.incoming.size() && p.incoming[due].at <= now) arrive(p, p.incoming[due++].byte);
  p.incoming.erase(p.incoming.begin(), p.incoming.begin() + static_cast<std::ptrdiff_t>(due));
}

unsigned long SerialStandin::call_count(int port, Call call) const {
  return ports_[index(port)].counts[static_cast<std::size_t>(call)];
}

// Takes effect in begin(); a count of 0 disarms the fault.
void SerialStandin::set_fault(int port, Call call, int count, unsigned after) {
  ports_[index(port)].faults[static_cast<std::size_t>(call)] = count;
  ports_[index(port)].fault_after[static_cast<std::size_t>(call)] = after;
}

// Lets `after` bytes from the line pass, then XORs `flip` into one. With after 2 and flip 0x01, a
// third byte 0x41 arrives as 0x40. A flip of 0 disarms it.
void SerialStandin::corrupt_rx(int port, std::size_t after, uint8_t flip) {
  ports_[index(port)].corrupt_after = after;
  ports_[index(port)].corrupt_flip = flip;
}

// Unlike set_line() this does not pass through begin(): it costs no time, is not counted and works
// on a closed port.
void SerialStandin::set_scene_line(int port, const Line& l) {
  ports_[index(port)].line = l;
  uart(port).set_format(l);
}

void SerialStandin::set_scene_break(int port, bool on) {
  ports_[index(port)].brk = on;
  uart(port).transmitter().set_break(on);
}

// --- The UART's side ------------------------------------------------------------------------

// Hands the transmitter the next byte once it is free.
void SerialStandin::kick(int port) {
  Port& p = ports_[index(port)];
  FrameWriter& w = uart(port).transmitter();
  // A busy transmitter needs no help here: uart_sent() calls again when its frame is over.
  if (w.busy() || p.tx.empty()) return;
  uint8_t byte = p.tx.front();
  // The byte leaves the queue only once the transmitter has accepted it, so a refused start loses
  // nothing.
  if (!w.start(byte, p.line)) return;
  p.tx.pop();
  // Kept apart because set_line() may change the port's format while this byte is still being
  // shifted out; the log must show the one it was sent with.
  p.on_line = p.line;
}

void SerialStandin::uart_sent(int port, uint8_t byte) {
  Port& p = ports_[index(port)];
  TxByte b{board_.clock.now(), byte, p.rts, p.on_line};
  p.tx_log.push(b);
  // Listeners hear of this byte before the next one is started, so an answer they feed is placed
  // from this moment.
  for (auto& fn : listeners_) fn(port, b);
  // Keeps the queue moving; without it only the first of several queued bytes would go out.
  kick(port);
}

void SerialStandin::uart_received(int port, uint8_t byte, unsigned errors) {
  Port& p = ports_[index(port)];
  deliver(p);  // bytes fed for earlier moments go first
  // Only bytes off the line get here, so fed bytes are neither corrupted nor counted.
  if (p.corrupt_flip != 0) {
    if (p.corrupt_after == 0) {
      byte ^= p.corrupt_flip;
      p.corrupt_flip = 0;
    } else {
      --p.corrupt_after;
    }
  }
  // The bits add up with earlier ones, and a byte with a parity or framing error is still queued.
  if ((errors & kFrameParityError) != 0) p.errors |= kParity;
  if ((errors & kFrameFramingError) != 0) p.errors |= kFraming;
  if ((errors & kFrameBreak) != 0) {
    p.errors |= kBreak;
    return;  // a break is no byte
  }
  arrive(p, byte);
}

std::size_t SerialStandin::tx_pending(int port) const {
  const Port& p = ports_[index(port)];
  return p.tx.size() + (uart(port).transmitter().busy() ? 1 : 0);
}

// When the line falls idle if nothing more is written: the end of the running frame plus one frame
// time per queued byte, so three queued bytes add three frames. It assumes that the port keeps its
// present format.
Time SerialStandin::tx_done_time(int port) const {
  const Port& p = ports_[index(port)];
  const FrameWriter& w = uart(port).transmitter();
  Time now = board_.clock.now();
  if (!w.busy()) return now;
  return std::max(now, w.frame_end() + p.tx.size() * frame_time(p.line));
}

// --- Driver side --------------------------------------------------------------------------

bool SerialStandin::set_device(int port, const char* path) {
  // The path can change only while the port is closed.
  if (!valid_port(port) || ports_[index(port)].open) return false;
  ports_[index(port)].device = path != nullptr ? path : "";
  return true;
}

bool SerialStandin::open(int port) {
  // begin() indexes the port table with this number, so the check must come first; a bad port is
  // neither counted nor logged and costs no time.
  if (!valid_port(port)) return false;
  if (!begin(port, Call::Open)) return finish(port, Call::Open, false);
  Port& p = ports_[index(port)];
  if (p.open) return finish(port, Call::Open, false);  // no sharing
  // Only the flag changes: line format, time-outs and queued bytes carry over from before.
  p.open = true;
  if (p.incoming.capacity() < kIncomingReserve) p.incoming.reserve(kIncomingReserve);
  return finish(port, Call::Open, true);
}

void SerialStandin::close(int port) {
  if (!valid_port(port)) return;
  // The result is ignored, so an armed fault is used up without effect. Bytes still queued for
  // sending go on to the line after the close.
  begin(port, Call::Close);  // closing cannot fail
  ports_[index(port)].open = false;
  finish(port, Call::Close, true);
}

bool SerialStandin::get_line(int port, Line* out) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::GetLine)) return finish(port, Call::GetLine, false);
  Port* p = open_port(port);
  if (p == nullptr || out == nullptr) return finish(port, Call::GetLine, false);
  *out = p->line;
  return finish(port, Call::GetLine, true);
}

bool SerialStandin::set_line(int port, const Line& l) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::SetLine)) return finish(port, Call::SetLine, false);
  Port* p = open_port(port);
  bool five = l.data_bits == kFewestDataBits;
  // The UART's frame formats: one and a half stop bits only with five data bits, two only
  // with more.
  bool valid = l.baud != 0 && l.data_bits >= kFewestDataBits && l.data_bits <= kMostDataBits &&
               l.parity <= Parity::Space && l.stop <= Stop::Two &&
               !(l.stop == Stop::OneHalf && !five) && !(l.stop == Stop::Two && five);
  // For example, 7 data bits with one and a half stop bits are refused and 5 with one pass. A
  // refusal leaves the old format in force.
  if (p == nullptr || !valid) return finish(port, Call::SetLine, false);
  p->line = l;
  uart(port).set_format(l);
  return finish(port, Call::SetLine, true);
}

bool SerialStandin::get_timeouts(int port, Timeouts* out) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::GetTimeouts)) return finish(port, Call::GetTimeouts, false);
  Port* p = open_port(port);
  if (p == nullptr || out == nullptr) return finish(port, Call::GetTimeouts, false);
  *out = p->timeouts;
  return finish(port, Call::GetTimeouts, true);
}

bool SerialStandin::set_timeouts(int port, const Timeouts& t) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::SetTimeouts)) return finish(port, Call::SetTimeouts, false);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::SetTimeouts, false);
  p->timeouts = t;
  return finish(port, Call::SetTimeouts, true);
}

bool SerialStandin::purge(int port, bool rx, bool tx) {
  if (!valid_port(port)) return false;
  uint32_t which = (rx ? kPurgeRx : 0) | (tx ? kPurgeTx : 0);
  if (!begin(port, Call::Purge)) return finish(port, Call::Purge, false, which);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::Purge, false, which);
  if (rx) {
    // Bytes already due must be in the queue before it is cleared, or they would turn up after the
    // purge. Those fed for later moments still arrive.
    deliver(*p);
    p->rx.clear();
  }
  // The byte the UART is shifting out cannot be called back; the queued ones can.
  if (tx) p->tx.clear();
  return finish(port, Call::Purge, true, which);
}

int SerialStandin::waiting(int port, Clock::Site site) {
  if (!valid_port(port)) return -1;
  // Both paths give the same count; this one also lets the clock know how long it stays true.
  if (begin_look(port, Call::Waiting, site)) {
    Port& p = ports_[index(port)];
    deliver(p);
    uint32_t n = clamp32(p.rx.size());
    end_look(port, n);
    // Capped at the largest int, so a huge count cannot turn negative and pass for the -1 of a
    // failure.
    return static_cast<int>(std::min<uint32_t>(n, std::numeric_limits<int>::max()));
  }
  Port* p = begin(port, Call::Waiting) ? open_port(port) : nullptr;
  if (p == nullptr) {
    finish(port, Call::Waiting, false);
    return -1;
  }
  deliver(*p);
  uint32_t n = clamp32(p->rx.size());
  finish(port, Call::Waiting, true, 0, n);
  return static_cast<int>(std::min<uint32_t>(n, std::numeric_limits<int>::max()));
}

bool SerialStandin::read(int port, uint8_t* buf, std::size_t size, std::size_t* done) {
  if (done != nullptr) *done = 0;
  if (!valid_port(port)) return false;
  uint32_t asked = clamp32(size);
  if (!begin(port, Call::Read)) return finish(port, Call::Read, false, asked);
  Port* p = open_port(port);
  if (p == nullptr || (buf == nullptr && size > 0)) return finish(port, Call::Read, false, asked);

  Clock& clock = board_.clock;
  ReadPlan plan = plan_read(p->timeouts, size);
  // Counted from here, after the call's own cost.
  Time total_at = plan.total != 0 ? clock.now() + plan.total : kNever;
  Time gap_at = kNever;  // set by the first byte
  std::size_t got = 0;
  // Each round takes what has arrived, checks the ends and jumps virtual time to the next arrival,
  // event or deadline. Asking for 10 bytes with a 70 ms total and a 10 ms interval, with bytes at
  // 5 and 30 ms, the first sets the gap deadline to 15 ms, and the read returns then with one
  // byte.
  for (;;) {
    deliver(*p);
    std::size_t take = std::min(size - got, p->rx.size());
    for (std::size_t i = 0; i < take; ++i) buf[got + i] = p->rx.pop();
    got += take;
    if (take > 0 && plan.first_bytes) break;
    // Every batch restarts the gap; until the first byte only the total limit applies.
    if (take > 0 && plan.interval != 0) gap_at = clock.now() + plan.interval;
    if (got == size || plan.at_once) break;
    Time deadline = std::min(total_at, gap_at);
    if (deadline <= clock.now()) break;
    Time next = p->incoming.empty() ? kNever : p->incoming.front().at;
    next = std::min(next, clock.next_event());        // an event may feed bytes
    if (next == kNever && deadline == kNever) break;  // nothing could ever arrive
    clock.advance_to(std::min(next, deadline));
  }
  if (done != nullptr) *done = got;
  // Running out of time is a success with fewer bytes than asked; callers must look at `done`.
  return finish(port, Call::Read, true, asked, clamp32(got));
}

bool SerialStandin::write(int port, const uint8_t* buf, std::size_t size, std::size_t* done) {
  if (done != nullptr) *done = 0;
  if (!valid_port(port)) return false;
  uint32_t asked = clamp32(size);
  if (!begin(port, Call::Write)) return finish(port, Call::Write, false, asked);
  Port* p = open_port(port);
  if (p == nullptr || (buf == nullptr && size > 0)) return finish(port, Call::Write, false, asked);
  // A stalled port accepts nothing and reports success with 0 bytes, without waiting for the
  // time-out.
  if (p->stall) return finish(port, Call::Write, true, asked, 0);

  Clock& clock = board_.clock;
  const Timeouts& t = p->timeouts;
  // The same formula as for reads: multiplier 1, constant 50 and 100 bytes give 150 ms.
  Time total = (Time{t.write_multiplier} * size + t.write_constant) * kMs;
  Time total_at = total != 0 ? clock.now() + total : kNever;  // none: wait for room
  const FrameWriter& w = uart(port).transmitter();
  std::size_t sent = 0;
  // Returns once the bytes are queued, not when they have left; drain() and tx_done_time() concern
  // the line.
  while (sent < size) {
    if (p->tx.size() < p->tx_limit && p->tx.push(buf[sent])) {
      ++sent;
      kick(port);
      continue;
    }
    // The queue is full: a place frees when the transmitter takes the next byte.
    Time room_at = w.busy() ? w.frame_end() : clock.now();
    // Room would come too late, so the call waits out its limit and reports the bytes queued so
    // far.
    if (room_at > total_at) {
      clock.advance_to(std::max(clock.now(), total_at));
      break;
    }
    // Reaching the frame's end lets uart_sent() start the next queued byte, which frees the place.
    clock.advance_to(room_at);
  }
  if (done != nullptr) *done = sent;
  return finish(port, Call::Write, true, asked, clamp32(sent));
}

// On return up to fifo_bytes() queued bytes and the one being shifted may still be on their way.
// The busy test ends the wait when no frame is running, as there would be no frame end to advance
// to.
bool SerialStandin::drain(int port) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::Drain)) return finish(port, Call::Drain, false);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::Drain, false);
  // Done once the UART's FIFO holds the rest; each frame that ends takes one more byte.
  const FrameWriter& w = uart(port).transmitter();
  while (p->tx.size() > uart(port).fifo_bytes() && w.busy()) board_.clock.advance_to(w.frame_end());
  return finish(port, Call::Drain, true);
}

bool SerialStandin::set_rts(int port, bool active) {
  if (!valid_port(port)) return false;
  uint32_t level = active ? 1 : 0;
  if (!begin(port, Call::SetRts)) return finish(port, Call::SetRts, false, level);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::SetRts, false, level);
  // Kept besides the UART's own level because uart_sent() stamps each sent byte with it.
  p->rts = active;
  p->rts_log.push(RtsEvent{board_.clock.now(), active});
  uart(port).set_rts(active);
  return finish(port, Call::SetRts, true, level);
}

bool SerialStandin::set_break(int port, bool on) {
  if (!valid_port(port)) return false;
  uint32_t level = on ? 1 : 0;
  if (!begin(port, Call::SetBreak)) return finish(port, Call::SetBreak, false, level);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::SetBreak, false, level);
  p->brk = on;
  uart(port).transmitter().set_break(on);
  return finish(port, Call::SetBreak, true, level);
}

bool SerialStandin::clear_errors(int port, unsigned* errors) {
  if (errors != nullptr) *errors = 0;
  if (!valid_port(port)) return false;
  if (!begin(port, Call::ClearErrors)) return finish(port, Call::ClearErrors, false);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::ClearErrors, false);
  // Due bytes may overrun the queue, and that error belongs in this answer.
  deliver(*p);
  unsigned found = p->errors;
  p->errors = 0;
  if (errors != nullptr) *errors = found;
  return finish(port, Call::ClearErrors, true, 0, found);
}

bool SerialStandin::set_queues(int port, std::size_t rx, std::size_t tx) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::SetQueues)) return finish(port, Call::SetQueues, false, clamp32(rx));
  Port* p = open_port(port);
  if (p == nullptr || rx == 0 || tx == 0) return finish(port, Call::SetQueues, false, clamp32(rx));
  // Larger sizes are cut down silently and the call still succeeds. Shrinking a queue drops
  // nothing already in it; only new bytes are held to the limit.
  p->rx_limit = std::min(rx, kLargestQueue);
  p->tx_limit = std::min(tx, kLargestQueue);
  return finish(port, Call::SetQueues, true, clamp32(rx));
}

// --- Scene side -----------------------------------------------------------------------------

bool SerialStandin::feed(int port, const uint8_t* bytes, std::size_t n, Time delay, Time gap) {
  if (!valid_port(port) || (bytes == nullptr && n > 0)) return false;
  Port& p = ports_[index(port)];
  Time at = board_.clock.now() + delay;
  // A delay of 5 ms and a gap of 1 ms put three bytes at 5, 6 and 7 ms from now. The port need not
  // be open.
  for (std::size_t i = 0; i < n; ++i, at += gap) {
    // Inserting after entries of equal time keeps bytes in the order they were fed, also with a
    // gap of 0.
    auto later = std::upper_bound(p.incoming.begin(), p.incoming.end(), at,
                                  [](Time t, const Incoming& in) { return t < in.at; });
    p.incoming.insert(later, Incoming{at, bytes[i]});
  }
  return true;
}

std::size_t SerialStandin::rx_count(int port) {
  Port& p = ports_[index(port)];
  deliver(p);
  return p.rx.size();
}

SerialStandin& serial_standin(Board& b) {
  // Remembers one board only, so repeated calls for it skip the search; another board replaces it.
  if (g_found != nullptr && &g_found->board_ == &b) return *g_found;
  SerialStandin* s = b.find<SerialStandin>();
  g_found = s != nullptr ? s : &b.attach<SerialStandin>(b);
  return *g_found;
}

}  // namespace tarnix::sim
