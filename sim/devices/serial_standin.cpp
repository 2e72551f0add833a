/*
 * Driver calls run through a common frame: begin() counts the call, charges its cost and applies a
 * fault, the body works on the open port, and finish() logs the outcome. Fed bytes wait in a map
 * ordered by arrival time until deliver() moves those that are due into the read queue, so code
 * that uses that queue calls deliver() first. Written bytes go through accept_byte(), which fixes
 * when each starts and ends and schedules byte_left() for its end. Read, write and drain wait by
 * advancing the clock, and events can run while they do.
 */
#include "serial_standin.h"

#include <algorithm>
#include <limits>

namespace tarnix::sim {

namespace {

constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;
constexpr Time kSecond = 1000 * kMs;
constexpr Time kNever = std::numeric_limits<Time>::max();
// In the time-out model the all-ones value stands for "no limit".
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint32_t kPurgeRx = 1;
constexpr uint32_t kPurgeTx = 2;

// The call log holds 32-bit counts; a larger size is recorded as the maximum instead of being cut
// to its low bits.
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

ReadPlan plan_read(const SerialStandin::Timeouts& t, std::size_t size) {
  ReadPlan plan;
  bool no_interval = t.read_interval == 0 || t.read_interval == kNoLimit;
  if (t.read_multiplier == 0 && t.read_constant == 0 && no_interval) {
    plan.at_once = true;
  } else if (t.read_interval == kNoLimit && t.read_multiplier == kNoLimit && t.read_constant != 0 &&
             t.read_constant != kNoLimit) {
    // One byte is enough to end this read; the constant limits the wait for it.
    plan.first_bytes = true;
    plan.total = Time{t.read_constant} * kMs;
  } else {
    // A multiplier of 1 and a constant of 50 give a read of 100 bytes 150 ms in all. Widening to
    // Time before multiplying avoids a 32-bit overflow.
    plan.total = (Time{t.read_multiplier} * size + t.read_constant) * kMs;
    if (!no_interval) plan.interval = Time{t.read_interval} * kMs;
  }
  return plan;
}

}  // namespace

SerialStandin::SerialStandin(Board& b) : board_(b) {}

SerialStandin::~SerialStandin() {
  // The events of bytes still queued capture this object and would otherwise fire after it is
  // gone.
  for (auto& p : ports_)
    for (auto& q : p.pending) board_.clock.cancel(q.event);
}

Time SerialStandin::frame_time(const Line& l) {
  // Also keeps the division below from dividing by zero.
  if (l.baud == 0) return 0;
  // Counted in half bits, for one and a half stop bits.
  Time half_bits = 2 * (1 + Time{l.data_bits});
  if (l.parity != Parity::None) half_bits += 2;
  half_bits += l.stop == Stop::One ? 2 : l.stop == Stop::OneHalf ? 3 : 4;
  // 8N1 is 18 + 2 = 20 half bits, which at 9600 baud gives 1041666 ns, rounded down. Five data
  // bits with parity and one and a half stop bits make 12 + 2 + 3 = 17.
  return half_bits * kSecond / (2 * Time{l.baud});
}

// The port must have been checked by the caller, since it indexes the array directly. The call is
// counted and its time charged even when a fault makes it fail.
bool SerialStandin::begin(int port, Call call) {
  Port& p = ports_[index(port)];
  auto c = static_cast<std::size_t>(call);
  ++p.counts[c];
  board_.clock.advance(call_cost);
  if (p.faults[c] == 0) return true;
  // A count of 2 fails two calls and lets the third through; a negative count is left as it is and
  // so fails every call.
  if (p.faults[c] > 0) --p.faults[c];
  return false;
}

// Hands ok back so that a caller can log and return in one statement. The time logged is the one
// after the call's cost and any waiting.
bool SerialStandin::finish(int port, Call call, bool ok, uint32_t arg, uint32_t done) {
  if (call_logging)
    ports_[index(port)].calls.push_back(CallRecord{board_.clock.now(), call, arg, done, ok});
  return ok;
}

SerialStandin::Port* SerialStandin::open_port(int port) {
  Port& p = ports_[index(port)];
  return p.open ? &p : nullptr;
}

// Feeding schedules no event, so fed bytes reach the read queue only when something calls this.
// They move in order of arrival, and a byte due exactly now is included.
void SerialStandin::deliver(Port& p) {
  Time now = board_.clock.now();
  while (!p.incoming.empty() && p.incoming.begin()->first <= now) {
    p.rx.push_back(p.incoming.begin()->second);
    p.incoming.erase(p.incoming.begin());
  }
}

unsigned long SerialStandin::call_count(int port, Call call) const {
  return ports_[index(port)].counts[static_cast<std::size_t>(call)];
}

void SerialStandin::set_fault(int port, Call call, int count) {
  ports_[index(port)].faults[static_cast<std::size_t>(call)] = count;
}

// --- Driver side --------------------------------------------------------------------------

bool SerialStandin::set_device(int port, const char* path) {
  // The name can change only while the port is closed. This is scene setup more than a driver
  // call: it costs no time and is not counted.
  if (!valid_port(port) || ports_[index(port)].open) return false;
  ports_[index(port)].device = path != nullptr ? path : "";
  return true;
}

bool SerialStandin::open(int port) {
  // A port number out of range is turned away before begin(), so it leaves no trace in the counts
  // or the log.
  if (!valid_port(port)) return false;
  if (!begin(port, Call::Open)) return finish(port, Call::Open, false);
  Port& p = ports_[index(port)];
  if (p.open) return finish(port, Call::Open, false);  // no sharing
  p.open = true;
  return finish(port, Call::Open, true);
}

void SerialStandin::close(int port) {
  if (!valid_port(port)) return;
  begin(port, Call::Close);  // closing cannot fail
  // Only the flag changes. Queued bytes still go out after the close, and settings and received
  // bytes stay for the next open.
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
  if (p == nullptr || !valid) return finish(port, Call::SetLine, false);
  // Bytes already queued keep the times worked out at the old rate; the new settings count for
  // those accepted from now on.
  p->line = l;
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
    // Brings in what has arrived by now so that it is cleared too. Bytes due later stay in
    // incoming and will still arrive.
    deliver(*p);
    p->rx.clear();
  }
  if (tx) {
    // The byte the UART is shifting out cannot be called back; the queued ones can.
    Time now = board_.clock.now();
    // Works from the back, where the latest starts are, and stops at the first byte that has
    // begun. Each event is cancelled with its byte, or it would later report some other byte as
    // sent.
    while (!p->pending.empty() && p->pending.back().start > now) {
      board_.clock.cancel(p->pending.back().event);
      p->pending.pop_back();
    }
    // Takes back the line time of the dropped bytes. With three 8N1 bytes queued at time 0 at 9600
    // baud, a purge at 0.5 ms drops two, and the line is free at about 1.04 ms instead of 3.12 ms.
    p->line_free = p->pending.empty() ? now : p->pending.back().end;
  }
  return finish(port, Call::Purge, true, which);
}

int SerialStandin::waiting(int port) {
  if (!valid_port(port)) return -1;
  // An injected fault and a closed port look the same to the caller: both give -1.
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
  // Cleared before any check, so a failed read also reports 0 bytes.
  if (done != nullptr) *done = 0;
  if (!valid_port(port)) return false;
  uint32_t asked = clamp32(size);
  if (!begin(port, Call::Read)) return finish(port, Call::Read, false, asked);
  Port* p = open_port(port);
  if (p == nullptr || (buf == nullptr && size > 0)) return finish(port, Call::Read, false, asked);

  Clock& clock = board_.clock;
  ReadPlan plan = plan_read(p->timeouts, size);
  Time total_at = plan.total != 0 ? clock.now() + plan.total : kNever;
  // The gap limit does not run before the first byte; until then only the total time can end the
  // read.
  Time gap_at = kNever;  // set by the first byte
  std::size_t got = 0;
  // Each round takes what has arrived, checks whether the read is over, and otherwise moves the
  // clock to the next moment at which something can change.
  for (;;) {
    deliver(*p);
    std::size_t take = std::min(size - got, p->rx.size());
    std::copy_n(p->rx.begin(), take, buf + got);
    p->rx.erase(p->rx.begin(), p->rx.begin() + static_cast<std::ptrdiff_t>(take));
    got += take;
    if (take > 0 && plan.first_bytes) break;
    // Set anew whenever bytes come in. With an interval of 5 ms and bytes at 10 and 12 ms, the
    // limit moves from 15 to 17 ms.
    if (take > 0 && plan.interval != 0) gap_at = clock.now() + plan.interval;
    if (got == size || plan.at_once) break;
    Time deadline = std::min(total_at, gap_at);
    // Checked after taking bytes, so one that arrives exactly at the deadline still belongs to
    // this read.
    if (deadline <= clock.now()) break;
    Time next = p->incoming.empty() ? kNever : p->incoming.begin()->first;
    next = std::min(next, clock.next_event());        // an event may feed bytes
    if (next == kNever && deadline == kNever) break;  // nothing could ever arrive
    // Stopping at the next event, and not only at the next fed byte, lets an echo or a listener's
    // answer be picked up on time.
    clock.advance_to(std::min(next, deadline));
  }
  if (done != nullptr) *done = got;
  // Running out of time is still a success; the caller sees it in a count lower than it asked for.
  return finish(port, Call::Read, true, asked, clamp32(got));
}

bool SerialStandin::accept_byte(int port, uint8_t byte) {
  Port& p = ports_[index(port)];
  if (p.pending.size() >= kTxQueueSize) return false;
  Time now = board_.clock.now();
  // An idle line starts the byte now, a busy one when the byte before has ended. At 115200 baud
  // 8N1, two bytes accepted at time 0 end at 86805 and 173610 ns.
  Time start = std::max(now, p.line_free);
  Time end = start + frame_time(p.line);
  p.line_free = end;
  auto id = board_.clock.schedule(end, [this, port] { byte_left(port); });
  p.pending.push_back(Pending{start, end, byte, id});
  return true;
}

void SerialStandin::byte_left(int port) {
  Port& p = ports_[index(port)];
  if (p.pending.empty()) return;
  // Copied because pop_front() destroys the entry. It leaves the queue first, so listeners find
  // tx_pending() already without it.
  Pending q = p.pending.front();
  p.pending.pop_front();
  TxByte b{board_.clock.now(), q.byte, p.rts};
  p.tx_log.push_back(b);
  if (p.echo) {
    // Fed bytes that arrived earlier must go in ahead of the echo.
    deliver(p);
    p.rx.push_back(q.byte);
  }
  // A listener must not add another from here, as that could move the vector being walked.
  for (auto& fn : listeners_) fn(port, b);
}

bool SerialStandin::write(int port, const uint8_t* buf, std::size_t size, std::size_t* done) {
  if (done != nullptr) *done = 0;
  if (!valid_port(port)) return false;
  uint32_t asked = clamp32(size);
  if (!begin(port, Call::Write)) return finish(port, Call::Write, false, asked);
  Port* p = open_port(port);
  if (p == nullptr || (buf == nullptr && size > 0)) return finish(port, Call::Write, false, asked);
  // Returns at once with 0 bytes done, without waiting for the write time-out.
  if (p->stall) return finish(port, Call::Write, true, asked, 0);

  Clock& clock = board_.clock;
  const Timeouts& t = p->timeouts;
  Time total = (Time{t.write_multiplier} * size + t.write_constant) * kMs;
  Time total_at = total != 0 ? clock.now() + total : kNever;  // none: wait for room
  std::size_t sent = 0;
  while (sent < size) {
    if (accept_byte(port, buf[sent])) {
      ++sent;
      continue;
    }
    // The queue is full: a place frees when its first byte has left.
    Time room_at = p->pending.front().end;
    // No room in time: wait out the rest of the time-out and report the part that was taken. Those
    // bytes stay queued and are still sent.
    if (room_at > total_at) {
      clock.advance_to(std::max(clock.now(), total_at));
      break;
    }
    // Runs byte_left() for the front byte, which frees one place. An 8193-byte write to an idle
    // port thus waits for one frame.
    clock.advance_to(room_at);
  }
  if (done != nullptr) *done = sent;
  return finish(port, Call::Write, true, asked, clamp32(sent));
}

bool SerialStandin::drain(int port) {
  if (!valid_port(port)) return false;
  if (!begin(port, Call::Drain)) return finish(port, Call::Drain, false);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::Drain, false);
  // line_free is the end of the last queued byte; the maximum keeps the clock from being asked to
  // go back.
  if (!p->pending.empty()) board_.clock.advance_to(std::max(board_.clock.now(), p->line_free));
  return finish(port, Call::Drain, true);
}

bool SerialStandin::set_rts(int port, bool active) {
  if (!valid_port(port)) return false;
  uint32_t level = active ? 1 : 0;
  if (!begin(port, Call::SetRts)) return finish(port, Call::SetRts, false, level);
  Port* p = open_port(port);
  if (p == nullptr) return finish(port, Call::SetRts, false, level);
  // Takes effect at once, even with bytes still queued; each byte logs the level it finds when it
  // leaves. A program that must hold RTS to the last bit has to drain first.
  p->rts = active;
  p->rts_log.push_back(RtsEvent{board_.clock.now(), active});
  return finish(port, Call::SetRts, true, level);
}

// --- Scene side -----------------------------------------------------------------------------

bool SerialStandin::feed(int port, const uint8_t* bytes, std::size_t n, Time delay, Time gap) {
  if (!valid_port(port) || (bytes == nullptr && n > 0)) return false;
  Port& p = ports_[index(port)];
  Time at = board_.clock.now() + delay;
  // Times count from now and not from the end of an earlier feed, so two feeds can interleave.
  // Equal times keep the order of feeding.
  for (std::size_t i = 0; i < n; ++i, at += gap) p.incoming.emplace(at, bytes[i]);
  return true;
}

std::size_t SerialStandin::rx_count(int port) {
  Port& p = ports_[index(port)];
  deliver(p);
  return p.rx.size();
}

Time SerialStandin::tx_done_time(int port) const {
  const Port& p = ports_[index(port)];
  // line_free lies in the past once the line is idle; the answer is then the present time.
  return std::max(board_.clock.now(), p.line_free);
}

SerialStandin& serial_standin(Board& b) {
  if (auto* s = b.find<SerialStandin>()) return *s;
  return b.attach<SerialStandin>(b);
}

}  // namespace tarnix::sim
