// SPDX-License-Identifier: MIT
// The board's SPI bus: the one slave on it (the AD79x8 converter), the chip-select
// lines that frame its transfers, and the two masters that can clock it: the SPI
// controller, which hands over whole bytes, and the software SPI on GPIO port 3, whose
// wires are decoded here bit by bit.
//
// Software SPI pins (GPIO port 3): bit 0 CS (active low), bit 1 SCK, bit 2 MOSI (the
// converter's DIN), bit 3 MISO (the converter's DOUT; an input of the board, driven
// here). The slave-select pin, bit 7, goes to the expansion header and no slave of this
// board listens to it.
//
// The converter is selected while the controller's chip select or the software CS pin is
// asserted. With the board-110 wiring (set_gate_gpio2_5) it is selected only while GPIO
// port 2 bit 5 is low as well. Each frame is logged with the select lines that were
// asserted throughout it, so the 110 framing can be checked on any wiring.
//
// Deliberate simplifications:
// - The controller and the software pins reach the converter side by side; the pin
//   multiplexing of south-bridge register 0xC0 is not modelled, so either master works
//   whatever that bit says.
// - The controller's bytes reach the converter at the end of their shift time, all eight
//   bits at one instant. Its chip select shows on the wire "spi.cs". Its clock and data
//   lines are the wires "spi.sclk", "spi.mosi" and "spi.miso", which carry every edge of
//   every byte at its time, but only while one of them is watched (a trace or a
//   listener); unwatched they cost nothing and keep their last levels until a watcher
//   arrives, which brings them up to date. The clock idles high; each bit is a half
//   period of setup with the clock high (MOSI takes the bit as the half begins), the
//   falling edge, on which the converter takes the bit, and the rising edge; so the
//   wires decode as clock polarity 1, phase 0. The waveform follows what the converter
//   is doing, not the other way round: DOUT changes kDoutDelay after each falling edge
//   on "spi.miso", or at the rising edge if the clock is faster than that, so the wire
//   shows before each falling edge the bit the controller receives; the converter's
//   state still moves at the end of the byte. Between the controller's bytes "spi.miso"
//   follows DOUT as GPIO port 3 bit 3 does.
// - While the controller's chip select is asserted and nobody watches its three wires or
//   GPIO port 3 bit 3 (the converter's DOUT pin), its bytes and DOUT's changes book no
//   events: a byte is ended at the controller's next access, a DOUT change is worked
//   out when the next is asked for, and the pin is driven only when something could
//   tell: a read or write of GPIO port 3 (a tap on the port brings it up to date first),
//   an edge of a select or clock pin, a scene call, or the arrival of a watcher. The
//   program reads exactly what it would have read; only the pin's level() and
//   changed_at(), looked at on the wire itself, may lag behind changes nobody watched.
// - DOUT changes kDoutDelay after the event that causes it (CS falling, SCK falling,
//   the 16th edge, CS rising); a later event cancels a change still pending.
// - Only frames with at least 16 SCK falling edges are logged as frames (the converter
//   ignores shorter ones); shorter frames with at least one edge are only counted.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "board.h"
#include "clock.h"
#include "deferred.h"
#include "wire.h"

namespace tarnix::sim {

class SpiWordDevice;

// A slave on the SPI bus, clocked one SCK falling edge at a time. Timing is the bus's
// business: the device only says what it drives on its data output.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // Chip select asserted: a frame begins. Returns what the device drives on DOUT then
  // (the same as dout()).
  virtual Drive select() = 0;
  // Chip select released after `edges` falling edges of the frame.
  virtual void deselect(unsigned edges) = 0;
  // One SCK falling edge while selected: latches `din` and moves to the next output bit.
  // Returns what the device drives on DOUT after the edge (the same as dout() then), so
  // the bus asks once per edge.
  virtual Drive clock_fall(bool din) = 0;
  // What the device drives on DOUT now. It changes only at select(), clock_fall(),
  // shift_byte() and deselect().
  virtual Drive dout() const = 0;
  // What DOUT would carry after `edges` more falling edges, the state left alone (the
  // controller's "spi.miso" wire shows it before the device has shifted).
  virtual Drive dout_after(unsigned edges) const = 0;
  // Eight falling edges at one instant, `din` MSB first: the byte DOUT carried before
  // each edge (a floating line reads 1), and what it drives after the last. The same as
  // sampling dout() and calling clock_fall() eight times; a device may do it in one go.
  struct Shifted {
    uint8_t in;
    Drive after;
  };
  virtual Shifted shift_byte(uint8_t din);
};

// The analog side of the scene the converter measures.
struct AnalogScene {
  static constexpr unsigned kChannels = 8;
  static constexpr double kDefaultRefIn = 2.5;
  std::array<double, kChannels> volts{};
  double refin = kDefaultRefIn;
};

struct SpiFrameRecord {
  Time time;         // when the frame ended
  uint16_t din;      // first 16 bits clocked in, MSB first
  uint16_t dout;     // the 16 bits the device put out before each edge (floating reads 1)
  unsigned edges;    // SCK falling edges in the frame (16 or more)
  unsigned selects;  // SpiBus::kSelect* lines asserted throughout the frame
};

class SpiBus final : public Component, private Deferring {
 public:
  // Select lines, as recorded with each frame.
  static constexpr unsigned kSelectController = 0x01;  // the controller's chip select
  static constexpr unsigned kSelectSoftware = 0x02;    // GPIO port 3 bit 0
  static constexpr unsigned kSelectGpio2_5 = 0x04;     // GPIO port 2 bit 5 (board 110)

  static constexpr Time kDoutDelay = 35 * kNs;
  static constexpr std::size_t kLogLimit = std::size_t{1} << 20;

  explicit SpiBus(Board& board);
  ~SpiBus() override;
  SpiBus(const SpiBus&) = delete;
  SpiBus& operator=(const SpiBus&) = delete;

  // The slave (null: none). A new device starts unselected; the frame in progress, if
  // any, ends without a log entry.
  void attach(std::unique_ptr<SpiDevice> device);
  SpiDevice* device() const { return device_.get(); }

  AnalogScene& scene() { return scene_; }

  // The controller's chip-select output.
  void set_controller_select(bool asserted);
  // Board-110 wiring: GPIO port 2 bit 5 gates the converter's chip select.
  void set_gate_gpio2_5(bool on);
  bool selected() const { return selected_; }

  // The controller that shifts whole bytes: `done(master, at)` is called when a byte
  // begun with begin_byte() is done, at its end `at` (which may lie in the past when the
  // byte ran lazily); null detaches it.
  using ByteDone = void (*)(void* master, Time at);
  void set_controller(ByteDone done, void* master);
  // The controller shifts one byte, done at `at`: `out` MSB first on DIN, the byte DOUT
  // carried back. With nothing selected the data line floats and reads all ones. A byte
  // begun lazily may be ended here by the controller itself, at or after its end, before
  // the bus gets to it.
  uint8_t exchange_byte(uint8_t out, Time at);
  // The controller starts shifting `out` at `at`, to be done (the ByteDone call)
  // `byte_time` later. Only the wires "spi.sclk", "spi.mosi" and "spi.miso" hear of it,
  // if watched. Inline: nearly every byte only runs lazily behind a tap already on the
  // port, which is a few stores.
  void begin_byte(uint8_t out, Time byte_time, Time at) {
    // Unwatched, the byte is only noted, so that a watcher arriving in the middle of it
    // finds the wires where the byte has them.
    byte_on_ = true;
    byte_out_ = out;
    byte_start_ = at;
    byte_time_ = byte_time;
    step_ = 0;
    if (dout_event_ != 0 || !tap_.in_chain() || !run_lazily())
      return begin_byte_whole(at + byte_time);
    byte_due_ = order_.note(at + byte_time);
  }

  // Brings the lazily run byte and DOUT change up to the present (see deferred.h): every
  // entry point that can tell calls it first, with what it can see. The controller's own
  // accesses, which can tell only its bytes, end those themselves (exchange_byte): DOUT's
  // changes are worked out when a byte ends or the chip select moves, and the pin is
  // driven when someone can see it (Reach::Lines). Returns when the next lazy step is due.
  Time settle(Reach reach = Reach::Lines) override {
    Time now = board_.clock.now();
    // The chip select's moves settle the registers only: a DOUT change alone due then
    // comes out here, inline.
    if (reach == Reach::Registers && byte_due_.at > now) {
      if (dout_due_.at <= now) take_dout();
      return due();
    }
    if (byte_due_.at <= now || dout_due_.at <= now || (reach != Reach::Registers && pin_behind_) ||
        reach == Reach::Watched)
      settle_due(reach);
    return due();
  }

  // The end of the controller's byte while the bus runs it lazily, kForever otherwise.
  Time lazy_end() const { return byte_due_.at; }

  const std::vector<SpiFrameRecord>& log() const { return log_; }
  void clear_log() {
    log_.clear();
    aborted_ = 0;
  }
  // Frames that ended after 1 to 15 falling edges since the last clear.
  std::size_t aborted_frames() const { return aborted_; }

 private:
  unsigned asserted_lines() const;
  void update_select();
  void begin_frame(unsigned lines);
  void end_frame();
  void log_frame(Time end);
  void edge(bool din);
  Drive device_select();
  void device_deselect();
  Drive device_clock_fall(bool din);
  SpiDevice::Shifted device_shift_byte(uint8_t din);
  void schedule_dout(Time from);
  void schedule_dout_whole(Time from);
  void note_dout(Drive d, Time at);
  void book_dout(Drive d, Time at);
  void drive_miso(Drive d) {
    miso_drive_ = d;
    pin_behind_ = false;
    miso_pin_.drive(miso_driver_, d);
  }

  // Lazy running of the controller's bytes (see the header comment).
  bool lazy_ok() const { return controller_select_ && quiet_; }
  bool port_free() const;
  // Whether a byte or DOUT change about to be noted runs lazily: everything does while
  // anything does, so that what is due comes out in one order; a byte already booked
  // keeps DOUT booked too.
  bool run_lazily() const {
    return byte_due_.pending() || dout_due_.pending() || (byte_event_ == 0 && lazy_ok());
  }
  // The earlier of the two things that run lazily, kForever for none.
  Time due() const { return std::min(dout_due_.at, byte_due_.at); }
  void begin_byte_whole(Time end);
  void book_byte(Time end);
  void byte_done(Time at);
  void settle_due(Reach reach);
  void end_lazy_byte(Time at);
  // The pending change has come out: the bus drives it from now on, and the pin follows
  // when someone can see it.
  void take_dout() {
    dout_due_ = {};
    miso_drive_ = pending_drive_;
    pin_behind_ = true;
  }
  void book_deferred();
  // The tap stays on the port between the controller's frames, which then cost no change
  // of the port map; the first access of GPIO port 3 with nothing due takes it off again.
  void tap_passed() override {
    if (due() == Clock::kForever && tap_.in_chain()) tap_.take_off();
  }
  static void on_select_line(void* bus, const Wire&, bool);
  static void on_sck(void* bus, const Wire&, bool level);

  // The controller's wires. A watcher's arrival sets wires_seen_ (the watch hook), so
  // while it is clear none is watched.
  bool wires_watched() const {
    return sclk_wire_.watched() || mosi_wire_.watched() || miso_wire_.watched();
  }
  void on_wire_watch();
  Time step_time(unsigned step) const;
  void play_step(unsigned step);
  void play_due();
  void end_wave();
  void schedule_miso_wire(Drive d, Time at);
  Drive preview_dout(unsigned edges) const;

  Board& board_;
  Wire& cs_pin_;
  Wire& sck_pin_;
  Wire& mosi_pin_;
  Wire& miso_pin_;
  Wire& gate_pin_;
  Wire controller_cs_;
  int miso_driver_;
  int controller_cs_driver_;
  std::array<int, 3> tokens_{};
  Clock::EventId dout_event_ = 0;
  Drive dout_target_ = Drive::Z;  // what the pending dout_event_ drives

  // The controller, and what runs lazily: the end of its byte and DOUT's next change,
  // each with the order it was booked in (two due at one instant come out in that order,
  // as two events would).
  ByteDone done_ = nullptr;
  void* master_ = nullptr;
  Clock::EventId byte_event_ = 0;  // the byte's end, booked while it cannot run lazily
  DueAt byte_due_;
  DueAt dout_due_;
  Drive pending_drive_ = Drive::Z;  // what DOUT changes to at dout_due_
  DueOrder order_;
  // Nobody watched the DOUT pin or the controller's wires, and no other tap was on GPIO
  // port 3, when the controller's chip select was last asserted, and no watcher has
  // arrived since.
  bool quiet_ = false;
  Drive miso_drive_ = Drive::Z;  // what this bus drives on the DOUT pin
  // The DOUT pin still shows an older drive than miso_drive_: a change that came out
  // lazily, which nobody could see yet. The tap is on the port meanwhile.
  bool pin_behind_ = false;
  // Someone may watch the controller's wires: set by their watch hook, cleared once they
  // are found unwatched (a wire calls the hook again for its next first watcher).
  bool wires_seen_ = false;
  // GPIO port 3's data register while something runs lazily (and between the
  // controller's frames): a read or write settles first, so it meets the levels of its
  // instant.
  DeferralTap tap_;

  // The controller's clock and data lines, kept up to date only while watched.
  Wire sclk_wire_;
  Wire mosi_wire_;
  Wire miso_wire_;
  int sclk_driver_;
  int mosi_driver_;
  int miso_wire_driver_;
  Clock::EventId miso_wire_event_ = 0;
  // The controller's byte under way: noted at every byte, played on the wires only while
  // they are watched (wave_on_), one step at a time.
  bool byte_on_ = false;
  bool wave_on_ = false;
  uint8_t byte_out_ = 0;
  Time byte_start_ = 0;
  Time byte_time_ = 0;
  unsigned step_ = 0;
  Clock::EventId wave_event_ = 0;

  std::unique_ptr<SpiDevice> device_;
  // device_ when it frames 16-bit words (the board's converter does), null otherwise: its
  // frame steps are called directly (and inline), any other device's through the interface.
  SpiWordDevice* word_device_ = nullptr;
  AnalogScene scene_;
  bool controller_select_ = false;
  bool gate_ = false;
  bool selected_ = false;
  Drive device_dout_ = Drive::Z;  // what the selected device drives on DOUT now

  // The frame in progress.
  unsigned edges_ = 0;
  uint16_t din_ = 0;
  uint16_t dout_ = 0;
  unsigned held_ = 0;

  std::vector<SpiFrameRecord> log_;
  std::size_t aborted_ = 0;
};

}  // namespace tarnix::sim
