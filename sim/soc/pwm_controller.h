// SPDX-License-Identifier: MIT
// The SoC's PWM controller: 32 channels, each emitting a counted or continuous train of
// periods on its own output, which the channel's pin carries when its pin-enable bit is
// set.
//
// South-bridge configuration registers (32 bits each):
//   0xC0 bit 1      GPIO port 4's pins carry channels 24..31 (other bits: not ours)
//   0xC8 bit n      the pin of channel n is driven by the channel, not by GPIO
//   0xD0 bits 9-15  I/O base of the channel block (a multiple of 0x200)
//        bits 16-19 IRQ line (stored only)
//        bit 23     the block is decoded at the base
//        bit 24     channel clock: 1 = 50 MHz (20 ns ticks), 0 = 10 MHz (100 ns ticks)
// Channel block, 32-bit registers at base + offset (the block spans 0x000..0x18B):
//   0x00        interrupt enables, bit n per channel (stored only)
//   0x04        interrupt flags: bit n rises when channel n's counted train ends;
//               writing 1 to a bit clears it
//   0x08        sync (lock) bits (stored only)
//   0x0C + 12n  low time of channel n, in ticks
//   0x10 + 12n  high time of channel n, in ticks
//   0x14 + 12n  control: bit 31 enabled, bit 30 continuous (0 = counted), bit 29
//               waveform, bits 0-27 pulse count (bit 28 stored only)
//
// A channel runs while it is enabled and either continuous or counted with a pulse
// count above 0; it starts a period the moment it begins to run. A period is the high
// time followed by the low time. In counted mode the end of each period takes one off
// the count, and the period that brings it to 0 is the last: the channel stops (output
// low) and raises its flag. Continuous mode leaves the count alone. A channel keeps
// running whatever its pin-enable bit says; a channel whose pin is not enabled simply
// does not drive the pin, which GPIO then drives.
//
// Pins: channel n is bit n mod 8 of GPIO port 0, 1, 2 or 4 for n in 0..7, 8..15,
// 16..23, 24..31 (the wire "gpio<port>.<bit>"); channels 24..31 reach their pins only
// while 0xC0 bit 1 is also set. Each channel's own output is the board wire "pwm<n>"
// ("pwm0".."pwm31"), driven push-pull whether or not a pin carries it.
//
// Nothing is stepped tick by tick. A channel's state (level, remaining count, flag) is
// worked out from virtual time when a register is read or written; edges are booked as
// clock events only while someone can see them: while the pin carries the channel, or
// while anyone listens to its "pwm<n>" wire. A channel nobody watches costs nothing
// between accesses, however many periods pass.
//
// The flag register is polled at every frame of play mode and at the end of every train:
// its next change (the end of the first counted train whose flag is clear) is kept from
// one change of the channels to the next, so a read that comes before it returns the
// flags without looking at any channel, and tells the clock how long they hold. A count
// tells the clock that it holds to the end of its period and drops there.
//
// Where the model differs from the real part, or settles what the hardware leaves
// open:
// - Power-on: 0xD0 = 0x0080FE00 (base 0xFE00 decoded, 10 MHz, IRQ 0), as the firmware
//   leaves it; 0xC8 = 0 (every pin is a GPIO pin); all channel registers 0.
// - High time, low time, waveform and the clock are taken at the start of each period: a
//   change applies from the next period. A period of no ticks at all lasts one tick, low.
// - Waveform 1 puts the low time first (low, then high). The idle output is low.
// - A write that stops a running channel (enable cleared, or a counted channel given a
//   count of 0) stops it at once, without a flag. A count written while a counted
//   channel runs replaces the remaining count; the period under way counts as one.
// - The interrupt enables, the sync bits and the IRQ field are stored only; no
//   interrupt is raised.
// - 8- and 16-bit or unaligned accesses reach the bytes they cover (a write changes only
//   those bytes) and are counted as odd accesses, since the block is meant for 32-bit
//   accesses. Decoding never takes ports another device already holds; a block near the
//   top of the port space wraps around to port 0.
// - A "pwm<n>" wire nobody listens to, while no pin carries it, keeps the level it last
//   had until someone subscribes to it (which brings it up to date) or the channel's
//   registers are touched.
// - The board has 16, 24 or 32 channels by version; the model always has 32.
//
// Fault on demand: CountStuck makes counted channels run on without counting (the count
// holds, no flag rises), for a set time or until cleared, so a program that waits for a
// count to reach 0 can be shown waiting.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "board.h"
#include "port_bus.h"

namespace tarnix::sim {

class PwmController : public Component, public PortDevice {
 public:
  static constexpr unsigned kChannels = 32;
  static constexpr unsigned kBlockSize = 0x18C;

  enum class Fault { None, CountStuck };

  explicit PwmController(Board& board);
  ~PwmController() override;
  PwmController(const PwmController&) = delete;
  PwmController& operator=(const PwmController&) = delete;

  // The decoded I/O base, or -1 while decoding is off.
  long base() const { return mapped_base_; }
  Time tick() const { return tick_; }
  // The fault holds for `duration` of virtual time from now (0: until set again).
  void set_fault(Fault f, Time duration);
  Fault fault() const { return fault_; }

  // The channel's own output and the pin that carries it when enabled.
  Wire& output(unsigned channel) { return *channels_.at(channel).out; }
  Wire& pin(unsigned channel);
  bool drives_pin(unsigned channel) const { return channels_.at(channel).pin_owned; }
  static unsigned gpio_port(unsigned channel);

  // The channel's state now, for tests and scenes (no cost, no access logged).
  bool running(unsigned channel);
  uint32_t pulse_count(unsigned channel);

  unsigned long odd_accesses() const { return odd_accesses_; }
  // Edge events handled since power-on: what watching the channels has cost.
  unsigned long edge_events() const { return edge_events_; }

  uint32_t port_read(uint16_t port, unsigned width) override;
  void port_write(uint16_t port, unsigned width, uint32_t value) override;

 private:
  struct Channel {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t control = 0;
    // The period under way, as taken at its start.
    bool running = false;
    Time start = 0;
    Time first = 0;   // length of its first phase
    Time period = 0;  // its whole length
    bool first_high = true;
    // The output as last driven, and its wires.
    bool level = false;
    std::unique_ptr<Wire> out;
    int out_driver = 0;
    int pin_driver = 0;
    bool pin_owned = false;
    Clock::EventId edge = 0;
    Time edge_at = 0;
  };
  struct Shape {
    Time first;
    Time period;
    bool first_high;
  };

  void remap();
  void follow_clock();
  void follow_pins();

  uint32_t current_value(unsigned index);  // no word to the clock about how long it holds
  uint32_t read_register(unsigned index);
  void write_register(unsigned index, uint32_t value);

  Shape shape(const Channel& c) const;
  void begin_period(Channel& c, Time at);
  bool counts_at(const Channel& c, Time period_end) const;
  bool stuck_now() const;
  void settle(Channel& c, Time t);
  void settle_all();
  bool level_now(const Channel& c, Time t) const;
  Time next_change(const Channel& c, Time t) const;
  Time finish_time(const Channel& c) const;
  void sync_output(unsigned n);
  void reschedule(unsigned n, bool watched_soon = false);
  void on_edge(unsigned n);
  void touch(unsigned n, bool watched_soon);

  // Flags and their next change, brought up to date at a read once a change is due or a
  // channel has changed since.
  void note_change() { flags_stale_ = true; }
  void refresh_flags();

  Board& board_;
  std::array<Channel, kChannels> channels_;
  long mapped_base_ = -1;
  int south_token_ = 0;
  Time tick_;
  uint32_t interrupts_ = 0;
  uint32_t flags_ = 0;
  // Until flags_hold_ no flag can rise.
  bool flags_stale_ = true;
  Time flags_hold_ = 0;
  uint32_t sync_ = 0;
  Fault fault_ = Fault::None;
  Time stuck_until_ = 0;
  unsigned long odd_accesses_ = 0;
  unsigned long edge_events_ = 0;
};

}  // namespace tarnix::sim
