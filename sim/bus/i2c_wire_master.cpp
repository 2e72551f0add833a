// SPDX-License-Identifier: MIT
#include "i2c_wire_master.h"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace tarnix::sim {

I2cWireMaster::I2cWireMaster(Clock& clock, I2cBus& bus)
    : clock_(clock), bus_(bus), scl_(bus.scl()), sda_(bus.sda()) {
  scl_driver_ = scl_.add_driver();
  sda_driver_ = sda_.add_driver();
  bus_.add_master(this);
}

I2cWireMaster::~I2cWireMaster() {
  clock_.cancel(event_);
  clock_.cancel(release_event_);
  set_lazy(false);
  set_waiting(false);
  bus_.remove_master(this);
  bus_.drive_line(scl_, scl_driver_, Drive::Z);
  bus_.drive_line(sda_, sda_driver_, Drive::Z);
}

void I2cWireMaster::set_connected(bool on) {
  settle(Reach::Watched);
  connected_ = on;
  bus_.drive_line(scl_, scl_driver_, on && !scl_out_ ? Drive::Low : Drive::Z);
  bus_.drive_line(sda_, sda_driver_, on && !sda_out_ ? Drive::Low : Drive::Z);
}

void I2cWireMaster::drive_scl(bool level) {
  scl_out_ = level;
  if (connected_) bus_.drive_line(scl_, scl_driver_, level ? Drive::Z : Drive::Low);
}

void I2cWireMaster::drive_sda(bool level) {
  sda_out_ = level;
  if (connected_) bus_.drive_line(sda_, sda_driver_, level ? Drive::Z : Drive::Low);
}

bool I2cWireMaster::sample() const {
  return connected_ ? sda_.level() : true;
}

void I2cWireMaster::start(Done done) {
  enqueue({Op::Start, 0, false, done, {}, {}});
}
void I2cWireMaster::send(uint8_t value, SendDone done) {
  enqueue({Op::Send, value, false, {}, done, {}});
}
void I2cWireMaster::receive(bool ack, ReceiveDone done) {
  enqueue({Op::Receive, 0, ack, {}, {}, done});
}
void I2cWireMaster::stop(Done done) {
  enqueue({Op::Stop, 0, false, done, {}, {}});
}

void I2cWireMaster::drop_operations() {
  settle(Reach::Lines);  // the lines as they are now, before they are let go
  set_lazy(false);
  clock_.cancel(event_);
  clock_.cancel(release_event_);
  clear_queue();
  active_ = false;
  due_at_ = Clock::kForever;
  set_waiting(false);
}

void I2cWireMaster::abort() {
  drop_operations();
  drive_scl(true);
  drive_sda(true);
}

void I2cWireMaster::abort_with_stop(Time setup) {
  drop_operations();
  if (scl_out_ && !sda_out_) {
    drive_sda(true);  // SCL is high already: letting SDA go is the stop
    return;
  }
  drive_scl(false);
  drive_sda(false);
  drive_scl(true);
  release_event_ = clock_.schedule(clock_.now() + setup, [this] { drive_sda(true); });
}

void I2cWireMaster::clear_queue() {
  for (; queued_ != 0; --queued_, first_ = (first_ + 1) % kQueueDepth) queue_[first_] = {};
}

void I2cWireMaster::enqueue(const Pending& p) {
  // A model bug: nothing queues that deep. One place stays for the operation under way,
  // whose reply is called from where it was queued.
  if (queued_ + 1 >= kQueueDepth) std::abort();
  queue_[(first_ + queued_) % kQueueDepth] = p;
  ++queued_;
  next_op();
}

void I2cWireMaster::next_op() {
  if (active_) return;
  // A master done with its transaction leaves GPIO port 3 to the program (and to the SPI
  // bus's tap, which runs the SPI controller lazily only where it is the port's one tap).
  // Between the operations of a transaction the tap stays: the controller queues the
  // next one as soon as the program asks, and taking the tap off and putting it back at
  // each would cost more than the operations' own marks.
  if (queued_ == 0) {
    if (lost_ || !bus_.in_transaction()) set_lazy(false);
    return;
  }
  const Pending& next = queue_[first_];
  cur_ = {next.op, next.value, next.ack};
  cur_slot_ = first_;
  first_ = (first_ + 1) % kQueueDepth;
  --queued_;
  active_ = true;
  cell_ = 0;
  q_ = kSetSda;
  // Played late (a lazily run master catching up), the next operation starts where the
  // last one ended, not now.
  cell_start_ = finishing_ ? ended_at_ : clock_.now();
  shift_ = 0;
  ack_seen_ = false;
  lost_ = false;
  // An operation runs lazily when nobody can see its edges and nobody holds the clock,
  // so no quarter before its marks can stall.
  set_lazy(connected_ && bus_.unwatched() && !bus_.holds_clock());
  // A start with a reply (the arbitration fault's rival master) acts on the bus at its
  // end, which must be an event of its own.
  untimed_ = !(cur_.op == Op::Start && queue_[cur_slot_].done);
  if (!running_) book();
}

void I2cWireMaster::set_waiting(bool on) {
  if (on == waiting_scl_) return;
  waiting_scl_ = on;
  bus_.master_waits(on);
}

void I2cWireMaster::set_lazy(bool on) {
  if (on == lazy_) return;
  lazy_ = on;
  bus_.lazy_master(on);
}

// The quarters of an operation that must happen at their own time, because a device,
// the controller or its status can tell the time there: SCL falling after the eighth bit
// hands a sent byte to the devices; SCL falling after the acknowledge moves on to the
// next byte (a device that sends loads it) and ends the operation; a start or stop
// condition changes what the bus and the controller's status say. The quarters between
// only move the lines, count bits or write the log, which takes each entry's time from
// the edge that made it (I2cBus::set_edge_time).
Time I2cWireMaster::next_mark() const {
  struct Mark {
    unsigned cell;
    unsigned q;
  };
  static constexpr Mark kSendMarks[] = {{7, kPullScl}, {8, kPullScl}};
  static constexpr Mark kReceiveMarks[] = {{8, kPullScl}};
  static constexpr Mark kStartMarks[] = {{0, kSample}, {0, kPullScl}};
  static constexpr Mark kStopMarks[] = {{0, kSample}};
  // A start that reports nothing goes straight on to the byte queued behind it: past
  // its condition, the next mark is that byte's first, counted from the start's end.
  if (cur_.op == Op::Start && q_ > kSample && start_goes_on()) {
    const Mark& m = queue_[first_].op == Op::Send ? kSendMarks[0] : kReceiveMarks[0];
    return end_of_op() + span(m.cell, m.q);
  }
  std::span<const Mark> marks;
  switch (cur_.op) {
    case Op::Send:
      marks = kSendMarks;
      break;
    case Op::Receive:
      marks = kReceiveMarks;
      break;
    case Op::Start:
      marks = kStartMarks;
      break;
    case Op::Stop:
      marks = kStopMarks;
      break;
  }
  for (const Mark& m : marks)
    if (m.cell > cell_ || (m.cell == cell_ && m.q >= q_)) return at(m.cell, m.q);
  return quarter_at(q_);
}

// Books the event for the next quarter that must run at its own time: every quarter
// normally, only the marks of a lazily run operation, none of an untimed one (whose next
// mark is noted for settle).
void I2cWireMaster::book() {
  due_at_ = Clock::kForever;
  if (!active_ || waiting_scl_) {
    clock_.cancel(event_);
    event_ = 0;
    return;
  }
  // A quarter that moves no line cannot be told from the one after it: a cell's SDA set
  // to the level the master drives already is played with the SCL release that follows,
  // and a byte's sample with the fall of SCL, while only the bus's own parties drive SDA
  // (its devices move it only at a fall, so it reads now what it reads at both instants)
  // and the sample does not lose the bus (which lets SDA go at its own instant).
  unsigned q = q_;
  if (q == kSetSda && sda_of(cell_) == sda_out_) q = kReleaseScl;
  if (q == kSample && op_cells() == kByteCells && bus_.sda_moves_only_at_falls() && !loses())
    q = kPullScl;
  Time at = lazy_ ? next_mark() : quarter_at(q);
  if (lazy_ && untimed_ && bus_.hears_late()) {
    if (event_ != 0) clock_.cancel(event_);
    event_ = 0;
    due_at_ = at;
    return;
  }
  if (event_ != 0) {
    if (clock_.event_time(event_) == at) return;  // booked already
    clock_.cancel(event_);
  }
  event_ = clock_.schedule(at, [this] { on_event(); });
}

void I2cWireMaster::on_event() {
  event_ = 0;
  play_due();
}

void I2cWireMaster::play_due() {
  running_ = true;
  while (active_ && !waiting_scl_ && quarter_at(q_) <= clock_.now()) {
    bus_.set_edge_time(quarter_at(q_));  // a quarter played late logs at its own time
    bool byte = cur_.op == Op::Send || cur_.op == Op::Receive;
    bool cell_start = q_ == kSetSda || q_ == kReleaseScl;
    if (!(lazy_ && byte && cell_start && (pass_byte() || pass_pulses()))) step();
  }
  bus_.set_edge_time(Clock::kForever);
  running_ = false;
  book();
}

// The cells of a lazily run byte whose SCL pulse is wholly due are played without their
// two SCL edges: SDA is set as usual, the decoder hears the rise and the fall, the master
// samples between, and SCL stays low on the wire, where each cell leaves it. Nobody can
// see the edges left out: nobody watches the lines, and a GPIO port 3 read brings the
// master up to date first, which plays a cell that is not yet wholly due quarter by
// quarter. The falls the devices can time (the eighth bit's, which hands the byte on,
// and the acknowledge's, which moves on to the next byte) are marks, so they are heard at
// their own instant; a rise heard late logs at its own time. A slave that holds SCL low,
// or SDA pulled low under a 1 sent, plays the cell quarter by quarter, so stretching and
// lost arbitration come out as on a watched bus. False when step() is to play the next
// quarter. Called by play_due for a lazily run byte at the start of a cell (SDA set or
// not yet).
bool I2cWireMaster::pass_pulses() {
  if (!connected_ || scl_out_) return false;
  Time now = clock_.now();
  if (quarter_at(kPullScl) > now) return false;  // not even this cell's pulse is over
  if (!scl_.level_without(scl_driver_) || !bus_.can_pass_pulses()) return false;
  if (cell_ + 1 >= kDataBits) return pass_cell();
  // Data cells before the eighth, where the decoder only counts or shifts.
  Time due = (now - cell_start_) / bit_time_;
  auto cells = static_cast<unsigned>(std::min<Time>(due, kDataBits - 1 - cell_));
  cells = bus_.counting_pulses(cells);
  if (cells == 0) return false;
  if (q_ == kSetSda) step();
  // Most often the decoder can take the whole run at once: only the master and the
  // device's byte decide what SDA shows (a 1 sent then always reads back 1).
  unsigned sent = 0;
  for (unsigned c = cell_; c < cell_ + cells; ++c) sent = sent << 1 | (sda_of(c) ? 1u : 0u);
  uint8_t levels = 0;
  if (bus_.pass_pulses(cells, static_cast<uint8_t>(sent), sda_driver_, levels)) {
    if (cur_.op == Op::Receive) shift_ = static_cast<uint8_t>(shift_ << cells | levels);
    cell_start_ = at(cell_ + cells, 0);
    cell_ += cells;
    q_ = kSetSda;
    drive_sda(sda_of(cell_ - 1));  // SDA stays as the last cell set it
    return true;
  }
  for (unsigned i = 0; i < cells; ++i)
    if (!pass_cell()) return i > 0;  // step() plays the rest of the cell
  return true;
}

// A lazily run byte whose nine pulses are all due goes to the decoder in one call (see
// I2cBus::pass_byte), where the marks of its hand-over and its end cannot be told apart
// from their being played one by one: only the devices and the log, each given the
// instant of its edge, hear them. False when the byte goes pulse by pulse.
bool I2cWireMaster::pass_byte() {
  if (cell_ != 0 || !connected_ || scl_out_) return false;
  if (end_of_op() > clock_.now()) return false;
  if (!scl_.level_without(scl_driver_) || !bus_.can_pass_pulses()) return false;
  bool send = cur_.op == Op::Send;
  // A master that receives lets SDA go for the first bit, where the decoder looks for
  // anybody else holding it. One that sends need not show its bits: SCL stays low until
  // the acknowledge cell, which leaves SDA released.
  if (!send && q_ == kSetSda) step();
  uint8_t seen = 0;
  bool acked = false;
  if (!bus_.pass_byte({cell_start_, bit_time_, sda_driver_, send, cur_.value, cur_.ack}, seen,
                      acked))
    return false;
  drive_sda(sda_of(kDataBits));  // what the acknowledge cell leaves on SDA
  if (send)
    ack_seen_ = acked;
  else
    shift_ = seen;
  Time end = end_of_op();
  cell_start_ = at(kDataBits, 0);  // the acknowledge cell's
  cell_ = kByteCells;
  finish_op(end);
  return true;
}

// One wholly due cell of a byte as a pulse without SCL edges (see pass_pulses): step()
// plays its quarters, the rise and the fall to the decoder alone.
bool I2cWireMaster::pass_cell() {
  if (q_ == kSetSda) step();
  if (loses()) return false;  // arbitration: step() plays the rest on the wire
  passing_ = true;
  for (unsigned q = kReleaseScl; q <= kPullScl; ++q) {
    bus_.set_edge_time(quarter_at(q));
    step();
  }
  passing_ = false;
  return true;
}

Time I2cWireMaster::settle_due(Reach reach) {
  if (!lazy_) return Clock::kForever;
  if (reach == Reach::Watched) set_lazy(false);
  play_due();
  return lazy_ && active_ ? quarter_at(q_) : Clock::kForever;
}

void I2cWireMaster::on_scl(bool level) {
  if (!waiting_scl_ || !level) return;
  // A slave let the clock go: the high phase starts now.
  set_waiting(false);
  cell_start_ = clock_.now() - span(0, kReleaseScl);
  q_ = kSample;
  if (!running_) book();
}

// A 1 sent that reads back as 0: another master holds SDA, and this one has lost.
bool I2cWireMaster::loses() const {
  return cur_.op == Op::Send && cell_ < kDataBits && sda_of(cell_) && !sample();
}

// Plays the next quarter; the caller books what follows. While passing_, the SCL pulse
// goes to the decoder alone and SCL stays low on the wire.
void I2cWireMaster::step() {
  bool data_cell = cell_ < kDataBits;
  switch (q_) {
    case kSetSda:
      drive_sda(sda_of(cell_));
      break;
    case kReleaseScl:
      if (passing_) {
        bus_.pass_rise();
        break;
      }
      drive_scl(true);
      if (connected_ && !scl_.level()) {
        set_waiting(true);  // resumed by on_scl
        return;
      }
      break;
    case kSample:
      switch (cur_.op) {
        case Op::Start:
          drive_sda(false);  // the start condition
          break;
        case Op::Send:
          if (loses()) {
            lost_ = true;
            drive_sda(true);
            finish_op(quarter_at(q_));
            return;
          }
          if (!data_cell) ack_seen_ = !sample();
          break;
        case Op::Receive:
          if (data_cell) shift_ = static_cast<uint8_t>(shift_ << 1 | (sample() ? 1 : 0));
          break;
        case Op::Stop:
          drive_sda(true);  // the stop condition: done as soon as SDA is up
          finish_op(quarter_at(q_));
          return;
      }
      break;
    case kPullScl:
      if (passing_)
        bus_.pass_fall();
      else
        drive_scl(false);
      if (++cell_ == op_cells()) {
        finish_op(quarter_at(q_));
        return;
      }
      cell_start_ += bit_time_;
      q_ = kSetSda;
      return;
    default:
      break;
  }
  ++q_;
}

void I2cWireMaster::finish_op(Time end) {
  ended_at_ = end;
  finishing_ = true;
  // The reply stays where it was queued while it runs: a reply that queues more cannot
  // reach that place (see enqueue).
  const Pending& op = queue_[cur_slot_];
  active_ = false;
  if (lost_) clear_queue();  // a master that lost the bus has nothing more to say
  switch (op.op) {
    case Op::Start:
    case Op::Stop:
      if (op.done) op.done();
      break;
    case Op::Send:
      if (op.send_done) op.send_done(ack_seen_, lost_);
      break;
    case Op::Receive:
      if (op.receive_done) op.receive_done(shift_);
      break;
  }
  next_op();
  finishing_ = false;
}

}  // namespace tarnix::sim
