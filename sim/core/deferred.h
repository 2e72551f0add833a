// SPDX-License-Identifier: MIT
// Work a bus model leaves undone while nobody can tell when it happens.
//
// A bus whose lines nobody watches need not book an event for every step of what it
// does: it notes when each step falls due, in the order it noted them, and plays what
// fell due when somebody could tell, in time order and each step at its own instant, as
// the events would have fired. Who can tell is always one of the same few: the model's
// own controller at its register accesses, the program at a read or write of the GPIO
// port its pins are on (a tap on the port's data register), a scene or log call, and a
// watcher (a trace or a listener) arriving at one of its lines, from which moment it has
// to hear every change at its time.
//
// Each of them calls the model's one verb, settle(), saying how far it can see (Reach).
// The SPI bus and the I2C bus with its masters keep this contract; a new model that
// defers work keeps it the same way: a Deferring that answers settle(), a DueOrder for
// two things due at one instant, and a DeferralTap on the port its pins are on.
#pragma once

#include <cstdint>

#include "clock.h"
#include "port_bus.h"

namespace tarnix::sim {

// How far a caller of settle() can see, each reach including the one before.
enum class Reach : uint8_t {
  // What the model's own registers show: the steps that change them (a byte's end, a
  // start or stop condition) come out; the lines may still lag behind.
  Registers,
  // The lines as well: every step due by now comes out and each line shows its level of
  // this instant (a read of the port, a scene call).
  Lines,
  // Somebody watches the lines from now on: after everything due has come out, the
  // model books what is still deferred as events, so every change comes at its time.
  Watched,
};

// When a deferred step falls due, with the order it was noted in.
struct DueAt {
  Time at = Clock::kForever;
  uint64_t order = 0;

  bool pending() const { return at != Clock::kForever; }
  // Two steps due at one instant come out in the order they were noted, as two events
  // booked in that order would fire.
  bool before(const DueAt& other) const {
    return at < other.at || (at == other.at && order < other.order);
  }
};

// Numbers the steps a model notes, for DueAt::before.
class DueOrder {
 public:
  DueAt note(Time at) { return {at, ++count_}; }

 private:
  uint64_t count_ = 0;
};

// The model's side of the contract.
class Deferring {
 public:
  // Brings what was deferred up to the present as far as the caller can see; returns
  // when the next deferred step falls due (kForever: nothing deferred), the instant up
  // to which what the caller saw holds.
  virtual Time settle(Reach reach) = 0;
  // An access through the model's tap has passed on (see DeferralTap).
  virtual void tap_passed() {}

 protected:
  ~Deferring() = default;
};

// A tap on one port (the data register of the GPIO port a bus's pins are on): while it
// is on, a read or write of the port settles the model first, so the access meets the
// lines of its instant, and a read holds until the model's next deferred step, which is
// no event of the clock.
//
// Taps of several models stack, each passing accesses on to what was under it. A tap
// taken off while another sits on top of it stays in the chain, passing accesses on,
// until it is on top again. A tap in the chain is never put on a second time; should
// another model's tap put itself back on top of this one while under it, so that the
// two point at each other, an access that comes through this tap a second time goes to
// the port itself.
class DeferralTap : public PortDevice {
 public:
  // `port` is the register tapped and `owner` what answers it under every tap.
  DeferralTap(Clock& clock, PortBus& ports, uint16_t port, PortDevice& owner, Deferring& model)
      : clock_(clock), ports_(ports), port_(port), owner_(owner), model_(model) {}
  ~DeferralTap() override;
  DeferralTap(const DeferralTap&) = delete;
  DeferralTap& operator=(const DeferralTap&) = delete;

  void put_on() {
    if (!in_chain_) map();
  }
  void take_off();
  // On the port, on top or under another tap.
  bool in_chain() const { return in_chain_; }

  uint32_t port_read(uint16_t port, unsigned width) override;
  void port_write(uint16_t port, unsigned width, uint32_t value) override;

 private:
  void map();
  PortDevice& next() const { return under_ != nullptr && !inside_ ? *under_ : owner_; }

  Clock& clock_;
  PortBus& ports_;
  uint16_t port_;
  PortDevice& owner_;
  Deferring& model_;
  PortDevice* under_ = nullptr;  // what the port belonged to before the tap
  bool in_chain_ = false;
  bool inside_ = false;  // an access is passing through
};

}  // namespace tarnix::sim
