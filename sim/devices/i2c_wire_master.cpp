/*
 * Plays the master's side of I2C on two wires, one quarter of a bit at a time. Calls such as
 * start() and send() only queue an operation; next_op() takes the oldest one, quarter() steps it
 * through its cells by clock events, and finish_op() reports the result and takes the next. Start,
 * send and receive end with SCL held low, which is the state the next operation expects, while a
 * stop ends with both lines released. Low is driven and high is merely released, so slaves and
 * other masters can hold either line down.
 */
#include "i2c_wire_master.h"

#include <cstdlib>
#include <utility>

namespace tarnix::sim {

namespace {
constexpr unsigned kQuarters = 4;
constexpr unsigned kDataBits = 8;
constexpr unsigned kByteCells = kDataBits + 1;  // eight bits and the acknowledge

// Quarters of a cell (SCL low on entry).
constexpr unsigned kSetSda = 1;
constexpr unsigned kReleaseScl = 2;
constexpr unsigned kSample = 3;
constexpr unsigned kPullScl = 4;
}  // namespace

I2cWireMaster::I2cWireMaster(Clock& clock, Wire& scl, Wire& sda)
    : clock_(clock), scl_(scl), sda_(sda) {
  scl_driver_ = scl_.add_driver();
  sda_driver_ = sda_.add_driver();
  scl_token_ = scl_.subscribe([this](const Wire&, bool level) { on_scl(level); });
}

I2cWireMaster::~I2cWireMaster() {
  clock_.cancel(event_);
  clock_.cancel(release_event_);
  // The subscription captures this object, so it has to end with it; releasing both drivers keeps
  // the wires from being held low for good.
  scl_.unsubscribe(scl_token_);
  scl_.drive(scl_driver_, Drive::Z);
  sda_.drive(sda_driver_, Drive::Z);
}

void I2cWireMaster::set_connected(bool on) {
  // scl_out_ and sda_out_ keep following the operations while disconnected, so reconnecting puts
  // the present levels on the wires.
  connected_ = on;
  scl_.drive(scl_driver_, on && !scl_out_ ? Drive::Low : Drive::Z);
  sda_.drive(sda_driver_, on && !sda_out_ ? Drive::Low : Drive::Z);
}

void I2cWireMaster::drive_scl(bool level) {
  scl_out_ = level;
  if (connected_) scl_.drive(scl_driver_, level ? Drive::Z : Drive::Low);
}

void I2cWireMaster::drive_sda(bool level) {
  sda_out_ = level;
  if (connected_) sda_.drive(sda_driver_, level ? Drive::Z : Drive::Low);
}

bool I2cWireMaster::sample() const {
  // Disconnected, the master reads ones: a send sees no acknowledge and a receive yields 0xFF.
  return connected_ ? sda_.level() : true;
}

void I2cWireMaster::start(Done done) {
  enqueue({Op::Start, 0, false, std::move(done), {}, {}});
}
void I2cWireMaster::send(uint8_t value, SendDone done) {
  enqueue({Op::Send, value, false, {}, std::move(done), {}});
}
void I2cWireMaster::receive(bool ack, ReceiveDone done) {
  enqueue({Op::Receive, 0, ack, {}, {}, std::move(done)});
}
void I2cWireMaster::stop(Done done) {
  enqueue({Op::Stop, 0, false, std::move(done), {}, {}});
}

void I2cWireMaster::drop_operations() {
  // The operations dropped here end silently: none of their callbacks is called.
  clock_.cancel(event_);
  clock_.cancel(release_event_);
  clear_queue();
  active_ = false;
  waiting_scl_ = false;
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
  // SCL goes low first because SDA falling while SCL is high would be a start condition. With SDA
  // low, SCL can rise, and SDA follows after the setup time to make the stop.
  drive_scl(false);
  drive_sda(false);
  drive_scl(true);
  release_event_ = clock_.schedule(clock_.now() + setup, [this] { drive_sda(true); });
}

void I2cWireMaster::clear_queue() {
  for (; queued_ != 0; --queued_, first_ = (first_ + 1) % kQueueDepth) queue_[first_] = {};
}

void I2cWireMaster::enqueue(Pending p) {
  if (queued_ == kQueueDepth) std::abort();  // a model bug: nothing queues that deep
  // The queue is a ring: the new entry goes queued_ places after the oldest one.
  queue_[(first_ + queued_) % kQueueDepth] = std::move(p);
  ++queued_;
  next_op();
}

void I2cWireMaster::next_op() {
  // While an operation is active the new one just waits; finish_op() calls here again.
  if (active_ || queued_ == 0) return;
  cur_ = std::move(queue_[first_]);
  queue_[first_] = {};
  first_ = (first_ + 1) % kQueueDepth;
  --queued_;
  active_ = true;
  cell_ = 0;
  q_ = kSetSda;
  cell_start_ = clock_.now();
  shift_ = 0;
  ack_seen_ = false;
  lost_ = false;
  schedule_quarter();
}

void I2cWireMaster::schedule_quarter() {
  // Multiplied before dividing, so a bit time that is no multiple of four loses less than one tick
  // per quarter. At 10 us the quarters fall 2.5, 5, 7.5 and 10 us into the cell.
  event_ = clock_.schedule(cell_start_ + q_ * bit_time_ / kQuarters, [this] { quarter(); });
}

void I2cWireMaster::on_scl(bool level) {
  if (!waiting_scl_ || !level) return;
  // A slave let the clock go: the high phase starts now.
  waiting_scl_ = false;
  // Moves the cell's start so that the release falls at this instant. With 10 us bits and SCL let
  // go at 130 us, the cell now starts at 125 us, is sampled at 132.5 us and ends at 135 us.
  Time elapsed = kReleaseScl * bit_time_ / kQuarters;
  cell_start_ = clock_.now() - elapsed;
  q_ = kSample;
  schedule_quarter();
}

void I2cWireMaster::quarter() {
  bool data_cell = cell_ < kDataBits;
  // Most significant bit first: cell 0 looks at bit 7. The data_cell test comes first because in
  // the ninth cell the unsigned shift count would wrap.
  bool bit = data_cell && ((cur_.value >> (kDataBits - 1 - cell_)) & 1) != 0;
  switch (q_) {
    case kSetSda:
      switch (cur_.op) {
        case Op::Start:
          // SCL may still be low from the byte before; raising SDA now lets the same steps make a
          // repeated start.
          drive_sda(true);
          break;
        case Op::Send:
          // SDA is released in the ninth cell so that the addressee can pull it low.
          drive_sda(data_cell ? bit : true);
          break;
        case Op::Receive:
          drive_sda(data_cell ? true : !cur_.ack);
          break;
        case Op::Stop:
          drive_sda(false);
          break;
      }
      break;
    case kReleaseScl:
      drive_scl(true);
      // The slave is stretching the clock. No quarter is scheduled meanwhile, so the cell stands
      // still.
      if (connected_ && !scl_.level()) {
        waiting_scl_ = true;  // resumed by on_scl
        return;
      }
      break;
    case kSample:
      switch (cur_.op) {
        case Op::Start:
          drive_sda(false);
          break;
        case Op::Send:
          // A released SDA that reads low means another master is sending a 0. A 0 of our own
          // cannot show this, so only ones are checked. SCL is already released, so letting SDA go
          // frees the bus.
          if (data_cell && bit && !sample()) {
            lost_ = true;
            drive_sda(true);
            finish_op();
            return;
          }
          if (!data_cell) ack_seen_ = !sample();
          break;
        case Op::Receive:
          if (data_cell) shift_ = static_cast<uint8_t>(shift_ << 1 | (sample() ? 1 : 0));
          break;
        case Op::Stop:
          drive_sda(true);  // the stop condition: done as soon as SDA is up
          finish_op();
          return;
      }
      break;
    case kPullScl:
      drive_scl(false);
      ++cell_;
      {
        // Start takes one cell, a byte nine. Stop never gets this far, as it finishes in the
        // sample quarter.
        unsigned cells = (cur_.op == Op::Send || cur_.op == Op::Receive) ? kByteCells : 1;
        if (cell_ == cells) {
          finish_op();
          return;
        }
      }
      // Counted from the cell's start and not from now, so cells follow each other at exact bit
      // times.
      cell_start_ += bit_time_;
      q_ = kSetSda;
      schedule_quarter();
      return;
    default:
      break;
  }
  ++q_;
  schedule_quarter();
}

Time I2cWireMaster::quiet_until() const {
  // An idle master has nothing coming; one that is queued but not begun, or waiting for SCL,
  // cannot promise any quiet time.
  if (!active_) return queued_ == 0 ? Clock::kForever : clock_.now();
  if (waiting_scl_) return clock_.now();
  auto at_quarter = [this](unsigned q) { return cell_start_ + q * bit_time_ / kQuarters; };
  switch (cur_.op) {
    case Op::Start:  // SDA falls in the sample quarter: the start condition
      return q_ <= kSample ? at_quarter(kSample) : at_quarter(kPullScl);
    case Op::Stop:  // SDA rises in the sample quarter and the stop is done
      return at_quarter(kSample);
    case Op::Send:
    case Op::Receive:
      break;
  }
  // The end of the byte's ninth cell. In cell 3 five more follow, so with 10 us bits this is 60 us
  // after the cell's start.
  return at_quarter(kPullScl) + (kByteCells - 1 - cell_) * bit_time_;
}

void I2cWireMaster::finish_op() {
  // Taken out of cur_ and marked inactive before the callback, because the callback may queue an
  // operation that starts at once and overwrites cur_.
  Pending op = std::move(cur_);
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
  // Does nothing if the callback has already started the next operation.
  next_op();
}

}  // namespace tarnix::sim
