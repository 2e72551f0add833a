// SPDX-License-Identifier: MIT
// The waveform side of an I2C master: start, byte, acknowledge and stop cells on a
// pair of open-drain wires, paced by a bit time and scheduled on the board's clock.
//
// Each bit is one cell of four quarters, SCL low on entry:
//   q1 set SDA, q2 release SCL (and wait while a slave stretches it), q3 sample SDA,
//   q4 pull SCL low.
// A start cell releases SDA, releases SCL, pulls SDA low and then SCL; a stop cell pulls
// SDA low, releases SCL, then releases SDA and ends there. So a byte with its
// acknowledge costs nine bit times, a start one bit time, a stop three quarters.
//
// Operations queue up and run one after the other; each reports at the end of its last
// cell. A 1 sent that reads back as 0 is lost arbitration: the master lets both wires go
// and drops its queue.
//
// A byte need not cost an event per quarter. While nobody but the bus can see the lines
// (I2cBus::unwatched), an operation runs lazily: its quarters are played, in order and
// with their edges handed to the decoder, only when one of them must happen at its own
// time (its marks: where the decoder hands a byte to the devices or moves to the next
// byte, the operation's end, a start or stop condition); the quarters before it have no
// effect anyone could time. Where every device on the bus takes its time from the bus
// (I2cBus::hears_late), not even the marks are events: whoever can tell (the controller
// at its accesses) plays what fell due first. Anything that can look at the lines in
// between (a GPIO port 3 access, a scene call, a trace or a listener that arrives, a
// reset of the controller) first settles the master (see deferred.h), which plays the
// quarters due by then.
//
// Where the model differs from real controllers: the cells are symmetric (no separate
// setup/hold or high/low times), and a master that is not connected to the wires reads
// every bit as 1. A wire's changed_at() may lag behind the edge of a lazily run byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "clock.h"
#include "deferred.h"
#include "i2c_bus.h"
#include "wire.h"

namespace tarnix::sim {

class I2cWireMaster {
 public:
  // What an operation calls at its end: a plain function and its context, copied as
  // bytes, so that queueing an operation costs no construction, move and destruction of
  // a std::function. Empty: the operation reports nothing.
  template <class... Args>
  struct Reply {
    void (*fn)(void* context, Args...) = nullptr;
    void* context = nullptr;
    explicit operator bool() const { return fn != nullptr; }
    void operator()(Args... args) const { fn(context, args...); }
  };
  using Done = Reply<>;
  using SendDone = Reply<bool /*ack*/, bool /*lost*/>;
  using ReceiveDone = Reply<uint8_t /*value*/>;

  I2cWireMaster(Clock& clock, I2cBus& bus);
  ~I2cWireMaster();
  I2cWireMaster(const I2cWireMaster&) = delete;
  I2cWireMaster& operator=(const I2cWireMaster&) = delete;

  void set_bit_time(Time t) { bit_time_ = t > 0 ? t : 1; }
  Time bit_time() const { return bit_time_; }
  // A master whose pins belong to someone else drives nothing.
  void set_connected(bool on);
  bool connected() const { return connected_; }

  void start(Done done);
  void send(uint8_t value, SendDone done);
  void receive(bool ack, ReceiveDone done);
  void stop(Done done);
  // Drops every queued operation and lets both wires go (SCL first).
  void abort();
  // The same for a master that holds the bus: it leaves with a stop condition, SDA
  // rising `setup` after SCL, so the devices and other masters see the bus free.
  void abort_with_stop(Time setup);
  bool busy() const { return active_ || queued_ != 0; }

  // The earliest time at which an operation of this master can end or make a start or
  // stop condition, the moments a controller's status can change: the end of the
  // operation under way (a stretched clock only delays it), or the condition itself.
  // kForever with nothing to do; now() while a slave holds the clock. A byte sent can
  // end early only by lost arbitration, which the caller has to rule out. The end of a
  // start that reports nothing (an empty Done) with a byte queued behind it is no such
  // moment, nor the condition of a repeated start (the bus is busy already).
  Time quiet_until() const;

  // What the master is doing, for a controller that works out when its status is sure to
  // change. The times hold as long as nobody stretches the clock.
  enum class Op : uint8_t { Start, Send, Receive, Stop };
  bool active() const { return active_; }
  Op op() const { return cur_.op; }  // the operation under way, if active()
  // The operation queued right behind it; false if none.
  bool next_queued(Op& op) const {
    if (queued_ == 0) return false;
    op = queue_[first_].op;
    return true;
  }
  // The end of the operation under way; kForever while a slave holds the clock.
  Time op_end() const {
    if (!active_ || waiting_scl_) return Clock::kForever;
    return end_of_op();
  }
  // The end of the byte queued right behind the operation under way, were it to follow
  // without a pause (a start that reports nothing goes straight on to it).
  Time queued_byte_end() const {
    if (!active_ || waiting_scl_) return Clock::kForever;
    return end_of_op() + span(kByteCells, 0);
  }
  // Where the start or stop condition of the operation under way falls (SDA moving while
  // SCL is high), or kForever once it is behind.
  Time condition_at() const {
    if (!active_ || waiting_scl_ || (cur_.op != Op::Start && cur_.op != Op::Stop) || q_ > kSample)
      return Clock::kForever;
    return quarter_at(kSample);
  }

  // The bus hands on every SCL edge.
  void on_scl(bool level);
  // Brings a lazily run operation up to now as far as the caller can see (see
  // deferred.h): with Reach::Registers the marks that fell due while the master books no
  // event at all (see untimed_), with Reach::Lines every quarter due, so the lines show
  // their levels of this instant, and with Reach::Watched the rest of the operation then
  // drives every edge at its time. Returns when the next mark (Registers) or quarter is
  // due, kForever unless running lazily. Inline: the controller settles its registers at
  // every access.
  Time settle(Reach reach) {
    if (reach == Reach::Registers) {
      if (due_at_ <= clock_.now()) play_due();
      return due_at_;
    }
    return settle_due(reach);
  }
  // When the operation under way ended last, for a reply that books something after it:
  // a reply played late runs after its own instant.
  Time ended_at() const { return ended_at_; }

 private:
  static constexpr unsigned kDataBits = 8;
  static constexpr unsigned kByteCells = kDataBits + 1;  // eight bits and the acknowledge
  // Quarters of a cell (SCL low on entry).
  static constexpr unsigned kSetSda = 1;
  static constexpr unsigned kReleaseScl = 2;
  static constexpr unsigned kSample = 3;
  static constexpr unsigned kPullScl = 4;
  static constexpr unsigned kQuarters = 4;

  struct Pending {
    Op op;
    uint8_t value;
    bool ack;
    Done done;
    SendDone send_done;
    ReceiveDone receive_done;
  };

  // Operations waiting behind the one under way, first in first out. A controller
  // queues a start and its address byte, or a stop, so a few places are plenty.
  static constexpr std::size_t kQueueDepth = 8;

  void drop_operations();
  void clear_queue();
  void enqueue(const Pending& p);
  void next_op();
  // The time arithmetic of the cells, in one place: `cells` whole cells and `q` quarters,
  // the instant of quarter `q` of cell `cell` of the operation under way (cell_ or later),
  // and the end of the operation (a stop ends with its condition, in its third quarter).
  Time span(unsigned cells, unsigned q) const {
    return cells * bit_time_ + q * bit_time_ / kQuarters;
  }
  Time at(unsigned cell, unsigned q) const { return cell_start_ + span(cell - cell_, q); }
  Time quarter_at(unsigned q) const { return at(cell_, q); }
  unsigned op_cells() const {
    return cur_.op == Op::Send || cur_.op == Op::Receive ? kByteCells : 1;
  }
  Time end_of_op() const { return at(op_cells() - 1, cur_.op == Op::Stop ? kSample : kPullScl); }
  Time next_mark() const;
  void book();
  void on_event();
  Time settle_due(Reach reach);
  void play_due();
  // The one definition of a cell: step() plays its next quarter, sda_of(cell) is the
  // level the master sets on SDA in a cell, and loses() says a 1 sent reads back as 0.
  void step();
  bool sda_of(unsigned cell) const;
  bool loses() const;
  bool pass_byte();
  bool pass_pulses();
  bool pass_cell();
  void set_lazy(bool on);
  void set_waiting(bool on);
  void finish_op(Time end);
  bool start_goes_on() const;
  void drive_scl(bool level);
  void drive_sda(bool level);
  bool sample() const;

  Clock& clock_;
  I2cBus& bus_;
  Wire& scl_;
  Wire& sda_;
  int scl_driver_;
  int sda_driver_;
  bool connected_ = true;
  bool scl_out_ = true;  // what this master drives (true = released)
  bool sda_out_ = true;
  Time bit_time_ = 10 * kUs;

  std::array<Pending, kQueueDepth> queue_{};
  std::size_t first_ = 0;   // index of the oldest queued operation
  std::size_t queued_ = 0;  // operations in queue_
  bool active_ = false;
  struct Current {
    Op op = Op::Start;
    uint8_t value = 0;
    bool ack = false;
  };
  Current cur_{};
  std::size_t cur_slot_ = 0;  // where the operation under way was queued, with its reply
  unsigned cell_ = 0;         // cell index within the operation
  unsigned q_ = 0;            // next quarter, 1..4
  Time cell_start_ = 0;
  Time ended_at_ = 0;         // when the last operation ended
  bool finishing_ = false;    // inside finish_op: what comes next starts at ended_at_
  bool waiting_scl_ = false;  // released SCL and waits for a slave that holds it low
  // step() plays the SCL pulse of a cell to the decoder alone (pass_cell): SCL stays low
  // on the wire.
  bool passing_ = false;
  bool lazy_ = false;  // this operation books events only where it must
  // A lazily run operation books no event even at its marks while every device on the
  // bus takes the time of what it hears from the bus (I2cBus::hears_late) and its reply
  // needs no clock (untimed_): whoever can tell the time of a mark catches up first (the
  // controller at its accesses, the tap on GPIO port 3, the scene calls, a watcher that
  // arrives).
  bool untimed_ = false;
  Time due_at_ = Clock::kForever;  // the next mark of an untimed operation
  bool running_ = false;           // inside play_due: it books the next event itself
  Clock::EventId event_ = 0;
  Clock::EventId release_event_ = 0;
  uint8_t shift_ = 0;
  bool ack_seen_ = false;
  bool lost_ = false;
};

inline bool I2cWireMaster::start_goes_on() const {
  if (cur_.op != Op::Start || queue_[cur_slot_].done || queued_ == 0) return false;
  Op next = queue_[first_].op;
  return next == Op::Send || next == Op::Receive;
}

// Inline: a controller asks at nearly every read of its status or control register.
[[gnu::always_inline]] inline Time I2cWireMaster::quiet_until() const {
  if (!active_) return queued_ == 0 ? Clock::kForever : clock_.now();
  if (waiting_scl_) return clock_.now();
  if (cur_.op == Op::Start) {  // SDA falls in the sample quarter: the start condition
    // A repeated start's condition changes nothing a controller shows: the bus is busy.
    if (q_ <= kSample && !bus_.in_transaction()) return quarter_at(kSample);
    // Past its condition, a start that reports nothing goes straight on to the byte
    // queued behind it: nothing changes at its end, and the byte ends nine bits later.
    if (start_goes_on()) return queued_byte_end();
  }
  return end_of_op();  // a stop's is its condition, when SDA rises
}

// The level the master sets on SDA as cell `cell` of the operation under way begins: a
// start lets it go (to pull it low with SCL high), a stop pulls it low (to let it go), a
// byte sent puts its bits and then lets go for the acknowledge, a byte received lets go
// for the device's bits and then answers. Inline: every quarter that sets SDA asks.
inline bool I2cWireMaster::sda_of(unsigned cell) const {
  switch (cur_.op) {
    case Op::Start:
      return true;
    case Op::Send:
      return cell < kDataBits ? ((cur_.value >> (kDataBits - 1 - cell)) & 1) != 0 : true;
    case Op::Receive:
      return cell < kDataBits ? true : !cur_.ack;
    case Op::Stop:
      return false;
  }
  return true;
}

}  // namespace tarnix::sim
