// SPDX-License-Identifier: MIT
// One I2C bus of the board: a module's SCL/SDA pair on GPIO port 3, the devices on it,
// the wire-level decoder that feeds them and the log of what crossed the bus.
//
// Every master (the SoC controller, bit-banged GPIO, the remote master) only moves the
// two open-drain wires; the decoder watches them and turns edges into bus events for the
// devices, driving SDA low for their acknowledges and read data on SCL low phases, and
// holding SCL low while a device stretches the clock. So one device model answers every
// master the same way, and the log shows what a logic analyser would decode.
//
// While the SoC module has the pins, every party that can drive the two wires is one of
// the bus's own (the masters, the decoder, the devices behind it): they drive through
// drive_line(), which hands each edge to the decoder at once, and the bus subscribes to
// nothing. So a wire that nobody else listens to or traces is unwatched, and a master
// may then run a byte without booking an event per quarter (I2cWireMaster::lazy_); the
// watch hook brings the wires up to date the moment a trace or a listener arrives, and
// a read of GPIO port 3 meanwhile goes through a tap that does the same. When the pins
// are GPIO pins, the program bit-bangs them and the bus listens to the wires instead.
//
// Where the model differs from a real bus:
// - No electrical timing: setup and hold times, rise times and glitch filtering are not
//   checked; a change of SDA while SCL is high is always a start or a stop.
// - A device puts its data bit on SDA at the very instant SCL falls (no output delay).
// - Devices see whole bytes: the decoder calls a device once per address or data byte.
// - A general call reaches every device that answers it; a read after a general call
//   reads 0xFF.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "board.h"
#include "clock.h"
#include "deferred.h"
#include "wire.h"

namespace tarnix::sim {

// A device on an I2C bus, at byte level. Addresses are 7-bit.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // True when the device answers `addr` at this moment (silent devices return false).
  virtual bool matches(uint8_t addr) const = 0;
  // Addressed after a start; the result is the acknowledge.
  virtual bool select(uint8_t addr, bool read) = 0;
  // A byte from the master; the result is the acknowledge.
  virtual bool write(uint8_t value) = 0;
  // The next byte for the master.
  virtual uint8_t read() = 0;
  // The master's answer to the byte just read.
  virtual void read_ack(bool /*ack*/) {}
  // A repeated start or a stop ends the exchange with this device.
  virtual void restart() {}
  virtual void stop() {}
  // Clock stretching: false while the device must hold SCL low before the next byte.
  virtual bool ready() const { return true; }
  // True for a device that takes the time of what it hears from the bus (I2cBus::now())
  // or needs none: the bus may then hand it a byte after the byte's own instant, when a
  // master that ran unseen catches up. A device that reads the clock itself is called at
  // the very instant of each edge it hears.
  virtual bool takes_bus_time() const { return false; }
};

struct I2cLogEvent {
  enum class Kind : uint8_t { Start, Restart, Address, Data, Stop };
  Time time;
  Kind kind;
  uint8_t value;  // Address: addr << 1 | read; Data: the byte
  bool ack;
};

class I2cWireMaster;

class I2cBus final : public Component, private Deferring {
 public:
  I2cBus(Board& board, int index);
  ~I2cBus() override;
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;

  int index() const { return index_; }
  Wire& scl() { return *scl_; }
  Wire& sda() { return *sda_; }
  Clock& clock() { return clock_; }

  // Devices the bus owns (models attached by a scene) and devices it only reaches (the
  // controller's slave side, which lives in the controller).
  void own(uint8_t addr, std::unique_ptr<I2cDevice> dev);
  void connect(I2cDevice* dev);
  void disconnect(I2cDevice* dev);
  // Every device on the bus takes its time from the bus: a master may play a mark late.
  bool hears_late() const { return clock_readers_ == 0; }
  // The time of what a device hears: the instant of the edge a master plays late, or now.
  Time now() const { return edge_at_ != Clock::kForever ? edge_at_ : clock_.now(); }
  // The device at a 7-bit address, whether or not it answers now; null if none.
  template <class T>
  T* device_at(uint8_t addr) const {
    for (auto& d : owned_)
      if (d.first == addr) return dynamic_cast<T*>(d.second.get());
    return nullptr;
  }
  bool address_taken(uint8_t addr) const;

  // Between a start and a stop.
  bool in_transaction() const { return in_transaction_; }
  // A device that stretched the clock calls this once it is ready to go on.
  void device_ready();
  // True while the bus holds SCL low for a device that is not ready.
  bool holds_clock() const { return stretching_; }

  // Masters on this bus hear SCL from it (to follow a slave that stretches the clock).
  void add_master(I2cWireMaster* m) { masters_.push_back(m); }
  void remove_master(I2cWireMaster* m) { std::erase(masters_, m); }
  // A master that released SCL and finds it held low says so, and again once it goes on:
  // only then does a rising SCL need to reach the masters.
  void master_waits(bool on) {
    waiting_masters_ = on ? waiting_masters_ + 1 : waiting_masters_ - 1;
  }
  // How every party of the bus drives a line: the decoder hears the edge whether or not
  // the bus listens to the wires.
  void drive_line(Wire& w, int driver, Drive d);
  // True while only the bus's own parties drive the lines (the module has the pins).
  bool direct() const { return direct_; }
  void set_direct(bool on);
  // Nobody but the bus's own parties can see the lines: a master may run its cells
  // without an event per quarter, catching up at the moments the decoder acts.
  bool unwatched() const {
    return direct_ && !scl_->watched() && !sda_->watched() && foreign_masters == 0;
  }
  // Only the bus's own parties drive SDA and no other master runs: the devices move it
  // only while SCL falls, so between a rise and the next fall it holds.
  bool sda_moves_only_at_falls() const { return direct_ && foreign_masters == 0; }
  // Brings every lazily run master up to now, as far as the caller can see (see
  // deferred.h): with Reach::Lines its wires at their levels now, with Reach::Watched
  // every edge at its time from here on. Returns when the next of their quarters is due.
  Time settle(Reach reach) override;
  // Called by a master that runs lazily from now on, and once it is done.
  void lazy_master(bool on);
  // A lazily run byte may play the SCL pulses of its cells without their edges on the
  // wire (see I2cWireMaster::pass_pulses), while the bus's own parties alone drive the
  // lines and no other master waits for SCL; it calls pass_rise() and pass_fall() where
  // the edges of each would have been. Of the data pulses before a byte's hand-over, the
  // decoder only counts or shifts: counting_pulses() says how many of the next `pulses`
  // are such (none once the next fall hands the byte on or logs its acknowledge).
  bool can_pass_pulses() const;
  unsigned counting_pulses(unsigned pulses) const;
  // Counting pulses in one go, for a master whose SDA driver is `master_sda` and that
  // puts `sent` on SDA (first bit in bit pulses-1; all ones while it receives) and has
  // set its SDA for the first of them: the decoder counts and shifts as it would on every
  // pulse, the wire ends at the levels the last pulse leaves, and `levels` gets what SDA
  // showed at each rise. False, with nothing done, where the levels depend on more than
  // the master's bits and the device's byte (another party on SDA); then the pulses go
  // one by one.
  bool pass_pulses(unsigned pulses, uint8_t sent, int master_sda, uint8_t& levels);
  // A whole byte in one go: its nine pulses, the first starting at `start` (SCL low, the
  // master's first bit on SDA) and each `bit` long, for a master whose SDA driver is
  // `master_sda`, that sends `sent` (`send`) or receives and answers with `ack`. The
  // decoder hands the byte over, logs its acknowledge and moves on to the next byte as
  // it would pulse by pulse, each at the instant of its own edge, and the bus's own SDA
  // drive ends where the ninth pulse leaves it. `seen` gets what SDA showed at the eight
  // data rises, `acked` whether it was low at the ninth. False, with nothing done, unless
  // the decoder waits for the first bit of a byte in the same direction and only the
  // master and the bus drive SDA.
  struct WholeByte {
    Time start;
    Time bit;
    int master_sda;
    bool send;
    uint8_t sent;
    bool ack;
  };
  bool pass_byte(const WholeByte& b, uint8_t& seen, bool& acked);
  // A master that plays a quarter later than its time (a lazily run one catching up)
  // names that time here, and the log takes it for what the quarter's edges make;
  // kForever: the edges happen now.
  void set_edge_time(Time t) { edge_at_ = t; }
  void pass_rise() { decode_scl(true); }
  void pass_fall() { decode_scl(false); }

  // Fault: no device acknowledges anything.
  bool no_ack = false;

  // Masters other than the SoC controller that are running an exchange now (the remote
  // master): while one is, the controller cannot say how long its status holds.
  int foreign_masters = 0;

  // Transaction log: the first kLogLimit events after a clear; later ones are counted.
  static constexpr std::size_t kLogLimit = std::size_t{1} << 20;
  std::vector<I2cLogEvent> log;
  std::size_t log_dropped = 0;
  void clear_log() {
    log.clear();
    log_dropped = 0;
  }

 private:
  enum class Phase : uint8_t { Bits, Ignore };

  void on_scl(bool level);
  void decode_scl(bool level);
  void on_sda(bool level);
  bool master_sends() const { return address_phase_ || !reading_; }
  bool deliver();
  bool devices_ready() const;
  void load_read_byte();
  void begin_byte();
  void drive_sda(bool level);
  void hold_scl(bool hold);
  void end_exchange(bool restart);
  void record(I2cLogEvent::Kind kind, uint8_t value = 0, bool ack = false);
  void listen(bool on);
  void dispatch(Wire& w);

  Clock& clock_;
  int index_;
  Wire* scl_;
  Wire* sda_;
  int scl_driver_;
  int sda_driver_;
  int scl_token_;
  int sda_token_;

  std::vector<std::pair<uint8_t, std::unique_ptr<I2cDevice>>> owned_;
  std::vector<I2cDevice*> devices_;
  unsigned clock_readers_ = 0;  // devices that read the clock themselves
  std::vector<I2cDevice*> selected_;
  std::vector<I2cDevice*> ending_devices_;  // end_exchange's copy of selected_
  bool ending_ = false;

  bool in_transaction_ = false;
  Phase phase_ = Phase::Ignore;
  bool address_phase_ = false;
  bool reading_ = false;  // the selected device sends the data bytes
  unsigned bits_ = 0;     // SCL rising edges seen in the current byte
  uint8_t shift_ = 0;     // what the master sent
  uint8_t out_ = 0;       // what the device sends
  bool acked_ = false;    // acknowledge of the current byte, as decided on SCL fall
  bool stretching_ = false;

  std::vector<I2cWireMaster*> masters_;
  bool direct_ = false;
  bool listening_ = false;
  unsigned lazy_masters_ = 0;
  unsigned waiting_masters_ = 0;
  Time edge_at_ = Clock::kForever;
  // GPIO port 3's data register while a master runs lazily: a read or write brings the
  // lines up to date first, so it meets the levels of its instant.
  DeferralTap tap_;
};

}  // namespace tarnix::sim
