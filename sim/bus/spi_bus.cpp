// SPDX-License-Identifier: MIT
// The SPI bus and the software-SPI wire decoder; see spi_bus.h.
#include "spi_bus.h"

#include <algorithm>
#include <utility>

#include "log_room.h"
#include "spi_word_device.h"

namespace tarnix::sim {

namespace {
// GPIO port 3 pins of the software SPI, and the board-110 converter select.
constexpr unsigned kSoftwarePort = 3;
constexpr unsigned kCsBit = 0;
constexpr unsigned kSckBit = 1;
constexpr unsigned kMosiBit = 2;
constexpr unsigned kMisoBit = 3;
constexpr unsigned kGatePort = 2;
constexpr unsigned kGateBit = 5;
constexpr uint16_t kSoftwarePortData = Gpio::kDataBase + kSoftwarePort;

constexpr unsigned kFrameBits = 16;
constexpr unsigned kByteBits = 8;

// A controller byte on its wires: per bit, MOSI takes the bit, SCK falls, DOUT moves on,
// SCK rises; sixteen half periods in all.
constexpr unsigned kStepsPerBit = 4;
constexpr unsigned kStepMosi = 0;
constexpr unsigned kStepFall = 1;
constexpr unsigned kStepMiso = 2;
constexpr unsigned kStepRise = 3;
constexpr unsigned kWaveSteps = kByteBits * kStepsPerBit;
constexpr unsigned kHalfPeriods = 2 * kByteBits;

bool level_of(Drive d) {
  return d != Drive::Low;
}  // a floating line reads high (pull-up)
}  // namespace

SpiBus::SpiBus(Board& board)
    : board_(board),
      cs_pin_(board.gpio.pin(kSoftwarePort, kCsBit)),
      sck_pin_(board.gpio.pin(kSoftwarePort, kSckBit)),
      mosi_pin_(board.gpio.pin(kSoftwarePort, kMosiBit)),
      miso_pin_(board.gpio.pin(kSoftwarePort, kMisoBit)),
      gate_pin_(board.gpio.pin(kGatePort, kGateBit)),
      controller_cs_(board.clock, "spi.cs"),
      miso_driver_(miso_pin_.add_driver()),
      controller_cs_driver_(controller_cs_.add_driver()),
      tap_(board.clock, board.ports, kSoftwarePortData, board.gpio, *this),
      sclk_wire_(board.clock, "spi.sclk"),
      mosi_wire_(board.clock, "spi.mosi"),
      miso_wire_(board.clock, "spi.miso"),
      sclk_driver_(sclk_wire_.add_driver()),
      mosi_driver_(mosi_wire_.add_driver()),
      miso_wire_driver_(miso_wire_.add_driver()) {
  controller_cs_.drive(controller_cs_driver_, Drive::High);
  sclk_wire_.drive(sclk_driver_, Drive::High);  // the clock idles high
  mosi_wire_.drive(mosi_driver_, Drive::Low);
  board_.register_wire(&controller_cs_);
  for (Wire* w : {&sclk_wire_, &mosi_wire_, &miso_wire_}) {
    board_.register_wire(w);
    w->set_watch_hook([this] { on_wire_watch(); });
  }
  // A watcher of the DOUT pin hears every change at its time: what runs lazily is booked.
  miso_pin_.set_watch_hook([this] {
    quiet_ = false;
    settle(Reach::Watched);
  });
  tokens_[0] = cs_pin_.subscribe(on_select_line, this);
  tokens_[1] = sck_pin_.subscribe(on_sck, this);
  tokens_[2] = gate_pin_.subscribe(on_select_line, this);
}

void SpiBus::on_select_line(void* bus, const Wire&, bool) {
  auto* self = static_cast<SpiBus*>(bus);
  self->settle();
  self->update_select();
}

void SpiBus::on_sck(void* bus, const Wire&, bool level) {
  // The converter latches DIN on the falling edge; whatever DIN does later in the same
  // port write comes too late for this bit.
  // A rising edge changes nothing here, so only a falling one brings the bus up to date.
  auto* self = static_cast<SpiBus*>(bus);
  if (level) return;
  self->settle();
  self->edge(self->mosi_pin_.level());
}

SpiBus::~SpiBus() {
  cs_pin_.unsubscribe(tokens_[0]);
  sck_pin_.unsubscribe(tokens_[1]);
  gate_pin_.unsubscribe(tokens_[2]);
  board_.clock.cancel(dout_event_);
  board_.clock.cancel(miso_wire_event_);
  board_.clock.cancel(wave_event_);
  board_.clock.cancel(byte_event_);
  miso_pin_.set_watch_hook({});
  drive_miso(Drive::Z);
  board_.unregister_wire(&controller_cs_);
  for (Wire* w : {&sclk_wire_, &mosi_wire_, &miso_wire_}) {
    w->set_watch_hook({});
    board_.unregister_wire(w);
  }
}

void SpiBus::attach(std::unique_ptr<SpiDevice> device) {
  settle();
  selected_ = false;  // the old device's frame ends unlogged
  device_ = std::move(device);
  // Looked for once per attach, not per call. The converter, a word device, is on every
  // board and in nearly every frame: its frame's shifting called directly is inlined (a
  // virtual call cannot be), and it keeps the frame's words itself, so the bus does not
  // record them bit by bit. That is about 250 of the 5,400 instructions of a controller
  // read and 1,100 of a software one; any other device keeps the whole SpiDevice interface.
  word_device_ = dynamic_cast<SpiWordDevice*>(device_.get());
  update_select();
  schedule_dout(board_.clock.now());
}

[[gnu::always_inline]] inline Drive SpiBus::device_select() {
  return word_device_ != nullptr ? word_device_->select() : device_->select();
}

inline void SpiBus::device_deselect() {
  if (word_device_ != nullptr)
    word_device_->deselect(edges_);
  else
    device_->deselect(edges_);
}

inline Drive SpiBus::device_clock_fall(bool din) {
  return word_device_ != nullptr ? word_device_->clock_fall(din) : device_->clock_fall(din);
}

inline SpiDevice::Shifted SpiBus::device_shift_byte(uint8_t din) {
  return word_device_ != nullptr ? word_device_->shift_byte(din) : device_->shift_byte(din);
}

void SpiBus::set_controller_select(bool asserted) {
  settle(Reach::Registers);  // the select's DOUT change cancels one still pending, not one due
  // Whether the frame can run lazily is worked out as it begins; a watcher that arrives
  // later ends it (the watch hooks), one that leaves lets the next frame run lazily.
  if (asserted && !controller_select_)
    quiet_ = !miso_pin_.watched() && !(wires_seen_ && wires_watched()) && port_free();
  controller_select_ = asserted;
  controller_cs_.drive_own(controller_cs_driver_, asserted ? Drive::Low : Drive::High);
  update_select();
}

void SpiBus::set_gate_gpio2_5(bool on) {
  settle();
  gate_ = on;
  update_select();
}

unsigned SpiBus::asserted_lines() const {
  unsigned lines = 0;
  if (controller_select_) lines |= kSelectController;
  if (!cs_pin_.level()) lines |= kSelectSoftware;
  if (!gate_pin_.level()) lines |= kSelectGpio2_5;
  return lines;
}

[[gnu::always_inline]] inline void SpiBus::update_select() {
  unsigned lines = asserted_lines();
  bool chip_select = (lines & (kSelectController | kSelectSoftware)) != 0;
  bool sel = device_ && chip_select && (!gate_ || (lines & kSelectGpio2_5) != 0);
  if (sel && !selected_)
    begin_frame(lines);
  else if (sel)
    held_ &= lines;
  else if (selected_)
    end_frame();
}

[[gnu::always_inline]] inline void SpiBus::begin_frame(unsigned lines) {
  selected_ = true;
  edges_ = 0;
  din_ = 0;
  dout_ = 0;
  held_ = lines;
  device_dout_ = device_select();
  schedule_dout(board_.clock.now());
}

// The converter keeps the frame's first 16 bits each way itself, the same bits the frame
// record would take (within them its DOUT never floats); any other device's are recorded
// edge by edge.
inline void SpiBus::log_frame(Time end) {
  make_log_room(log_);
  if (log_.size() >= kLogLimit) return;
  bool own = word_device_ != nullptr;
  log_.push_back({end, own ? word_device_->frame_in() : din_,
                  own ? word_device_->frame_out() : dout_, edges_, held_});
}

inline void SpiBus::end_frame() {
  selected_ = false;
  device_deselect();
  Time now = board_.clock.now();
  if (edges_ >= kFrameBits) {
    log_frame(now);
  } else if (edges_ > 0) {
    ++aborted_;
  }
  schedule_dout(now);
}

void SpiBus::edge(bool din) {
  if (!selected_) return;
  if (word_device_ == nullptr && edges_ < kFrameBits) {
    auto bit = static_cast<unsigned>(kFrameBits - 1 - edges_);
    if (level_of(device_dout_)) dout_ = static_cast<uint16_t>(dout_ | (1u << bit));
    if (din) din_ = static_cast<uint16_t>(din_ | (1u << bit));
  }
  ++edges_;
  device_dout_ = device_clock_fall(din);
  schedule_dout(board_.clock.now());
}

SpiDevice::Shifted SpiDevice::shift_byte(uint8_t din) {
  unsigned in = 0;
  Drive out = dout();
  for (unsigned i = 0; i < kByteBits; ++i) {
    in = (in << 1) | (level_of(out) ? 1u : 0u);
    out = clock_fall(((din >> (kByteBits - 1 - i)) & 1u) != 0);
  }
  return {static_cast<uint8_t>(in), out};
}

uint8_t SpiBus::exchange_byte(uint8_t out, Time at) {
  // The eight edges fall in one instant, so only the data line's last change can come
  // out: it is booked once, after the byte, not once per edge. The device shifts the
  // whole byte in one call; the frame record takes the bits edge() would have taken
  // (the converter keeps them itself).
  if (byte_due_.pending()) end_lazy_byte(at);  // the byte ran lazily
  byte_on_ = false;
  if (wave_on_) end_wave();
  if (!selected_) {
    schedule_dout(at);
    return 0xFF;  // nothing drives the data line: it floats high
  }
  auto [in, after] = device_shift_byte(out);
  device_dout_ = after;
  if (word_device_ == nullptr && edges_ < kFrameBits) {
    // Edge e of the frame goes to bit 15 - e; the bits past the 16th edge are dropped.
    auto place = [e = edges_](uint8_t byte) {
      unsigned v = byte;
      return static_cast<uint16_t>(e <= kByteBits ? v << (kByteBits - e) : v >> (e - kByteBits));
    };
    dout_ = static_cast<uint16_t>(dout_ | place(in));
    din_ = static_cast<uint16_t>(din_ | place(out));
  }
  edges_ += kByteBits;
  schedule_dout(at);
  return in;
}

// DOUT follows what the device drives kDoutDelay after `from`, the instant of the event
// that caused the change. Nearly every change runs lazily, or changes nothing, with
// nothing booked and nobody watching the controller's wires: that case only notes the
// change, the rest takes the whole path.
inline void SpiBus::schedule_dout(Time from) {
  Drive d = selected_ ? device_dout_ : Drive::Z;
  // Booked, nothing is pending lazily: a change to what the line carries books nothing.
  if (wires_seen_ || dout_event_ != 0 || (!run_lazily() && d != miso_drive_))
    return schedule_dout_whole(from);
  // A later change cancels one still pending; one to what the line already carries would
  // change nothing when it came.
  dout_due_ = {};
  if (d != miso_drive_) note_dout(d, from + kDoutDelay);
}

// A DOUT change that runs lazily: noted in the order it came, with the tap on the port
// so that a GPIO port 3 access brings it out first.
inline void SpiBus::note_dout(Drive d, Time at) {
  dout_due_ = order_.note(at);
  pending_drive_ = d;
  tap_.put_on();
}

void SpiBus::schedule_dout_whole(Time from) {
  Drive d = selected_ ? device_dout_ : Drive::Z;
  Time at = from + kDoutDelay;
  // The controller's data-in wire shows the same line; while a byte plays on the wires,
  // the byte's waveform drives it.
  if (wires_seen_ && !wave_on_) {
    if (wires_watched())
      schedule_miso_wire(d, at);
    else
      wires_seen_ = false;  // the watchers have left; the next one calls the hook again
  }
  // The event forgets its id as it fires, so the common case (the last change came out
  // long ago) does not look for it in the queue.
  if (dout_event_ != 0) {
    board_.clock.cancel(dout_event_);
    dout_event_ = 0;
  }
  // A later change cancels one still pending, lazy or booked (which one pending lazily
  // keeps this one lazy too).
  bool lazily = run_lazily();
  dout_due_ = {};
  // A change to what the line already carries would change nothing when it came: the
  // later event still cancels the one pending, but none is booked.
  bool changes = d != miso_drive_;
  if (changes && lazily) {
    note_dout(d, at);
  } else if (changes) {
    book_dout(d, at);
  }
}

void SpiBus::book_dout(Drive d, Time at) {
  dout_target_ = d;
  dout_event_ = board_.clock.schedule(at, [this, d] {
    dout_event_ = 0;
    drive_miso(d);
  });
}

// --- The controller's bytes, run lazily ------------------------------------------------

bool SpiBus::port_free() const {
  // Another tap on the port (a bit-banged I2C master's) would have to be stacked with
  // this one on every frame: the bytes are booked as events instead.
  const PortDevice* top = board_.ports.device_at(kSoftwarePortData);
  return top == &board_.gpio || top == &tap_;
}

void SpiBus::set_controller(ByteDone done, void* master) {
  if (done == nullptr) {
    board_.clock.cancel(byte_event_);
    byte_event_ = 0;
    byte_due_ = {};
  }
  done_ = done;
  master_ = master;
}

void SpiBus::book_byte(Time end) {
  byte_event_ = board_.clock.schedule(end, [this] {
    byte_event_ = 0;
    byte_done(board_.clock.now());
  });
}

void SpiBus::byte_done(Time at) {
  if (done_ != nullptr) done_(master_, at);
}

// What ran lazily comes out in time order up to now, as the events would have fired: the
// bytes due end in order (the controller's exchange_byte() ends each, and may begin the
// next) and DOUT's changes come out; then the pin shows them, and a watcher that arrives
// finds what is still to come booked as events.
void SpiBus::settle_due(Reach reach) {
  Time now = board_.clock.now();
  while (byte_due_.at <= now) {
    if (done_ == nullptr) {
      byte_due_ = {};
      break;
    }
    done_(master_, byte_due_.at);
  }
  if (dout_due_.at <= now) take_dout();
  if (reach == Reach::Registers) return;
  if (pin_behind_) drive_miso(miso_drive_);
  if (reach == Reach::Watched) book_deferred();
}

// A DOUT change due before the lazy byte's end comes out first, as its event would have
// fired first: the change the byte's end asks for does not cancel it.
void SpiBus::end_lazy_byte(Time at) {
  if (dout_due_.before({at, byte_due_.order})) take_dout();
  byte_due_ = {};
}

// A watcher arrived: what runs lazily is booked as events, in the order it was noted.
void SpiBus::book_deferred() {
  DueAt dout = dout_due_;
  DueAt byte = byte_due_;
  dout_due_ = {};
  byte_due_ = {};
  // Booked in the order they were noted: two due at one instant fire in that order.
  bool byte_first = byte.order < dout.order;
  if (byte.pending() && byte_first) book_byte(byte.at);
  if (dout.pending()) book_dout(pending_drive_, dout.at);
  if (byte.pending() && !byte_first) book_byte(byte.at);
}

// --- The controller's wires ------------------------------------------------------------

void SpiBus::schedule_miso_wire(Drive d, Time at) {
  if (miso_wire_event_ != 0) {
    board_.clock.cancel(miso_wire_event_);
    miso_wire_event_ = 0;
  }
  if (d == miso_wire_.driving(miso_wire_driver_)) return;
  miso_wire_event_ = board_.clock.schedule(at, [this, d] {
    miso_wire_event_ = 0;
    miso_wire_.drive(miso_wire_driver_, d);
  });
}

Drive SpiBus::preview_dout(unsigned edges) const {
  return selected_ ? device_->dout_after(edges) : Drive::Z;
}

// The byte noted, what begin_byte() leaves to the whole path: a DOUT change booked while
// someone watched, the tap to put on, or a byte booked and played on the wires.
void SpiBus::begin_byte_whole(Time end) {
  if (run_lazily()) {
    // A DOUT change booked while someone watched comes to run lazily with the byte.
    if (dout_event_ != 0) {
      Time when = board_.clock.event_time(dout_event_);
      board_.clock.cancel(dout_event_);
      dout_event_ = 0;
      note_dout(dout_target_, when);
    }
    byte_due_ = order_.note(end);
    tap_.put_on();
    return;
  }
  book_byte(end);
  if (!wires_watched()) return;
  wave_on_ = true;
  play_due();
}

// Step `step` of the byte under way falls at its half period; the change of DOUT comes
// kDoutDelay after the falling edge, but no later than the rising edge that follows.
Time SpiBus::step_time(unsigned step) const {
  unsigned bit = step / kStepsPerBit;
  auto half = [this](unsigned n) { return byte_start_ + n * byte_time_ / kHalfPeriods; };
  switch (step % kStepsPerBit) {
    case kStepMosi:
      return half(2 * bit);
    case kStepFall:
      return half(2 * bit + 1);
    case kStepMiso:
      return std::min(half(2 * bit + 1) + kDoutDelay, half(2 * bit + 2));
    case kStepRise:
    default:
      return half(2 * bit + 2);
  }
}

void SpiBus::play_step(unsigned step) {
  unsigned bit = step / kStepsPerBit;
  switch (step % kStepsPerBit) {
    case kStepMosi:
      if (bit == 0) {
        // The byte's waveform takes DOUT over: before the first falling edge it carries
        // the first bit the controller receives.
        if (miso_wire_event_ != 0) {
          board_.clock.cancel(miso_wire_event_);
          miso_wire_event_ = 0;
        }
        miso_wire_.drive(miso_wire_driver_, preview_dout(0));
      }
      mosi_wire_.drive(mosi_driver_,
                       ((byte_out_ >> (kByteBits - 1 - bit)) & 1u) ? Drive::High : Drive::Low);
      return;
    case kStepFall:
      sclk_wire_.drive(sclk_driver_, Drive::Low);
      return;
    case kStepMiso:
      // The device shifts at the end of the byte: what it puts out after this edge is
      // what it would put out after bit + 1 more edges from where it stands.
      miso_wire_.drive(miso_wire_driver_, preview_dout(bit + 1));
      return;
    case kStepRise:
    default:
      sclk_wire_.drive(sclk_driver_, Drive::High);
      return;
  }
}

void SpiBus::play_due() {
  Time now = board_.clock.now();
  while (step_ < kWaveSteps && step_time(step_) <= now) play_step(step_++);
  if (step_ >= kWaveSteps) return;
  wave_event_ = board_.clock.schedule(step_time(step_), [this] {
    wave_event_ = 0;
    play_due();
  });
}

// The byte played on the wires is done: its last edges are due now, and the wires return
// to the bus.
void SpiBus::end_wave() {
  wave_on_ = false;
  if (wave_event_ != 0) {
    board_.clock.cancel(wave_event_);
    wave_event_ = 0;
  }
  Time now = board_.clock.now();
  while (step_ < kWaveSteps && step_time(step_) <= now) play_step(step_++);
  sclk_wire_.drive(sclk_driver_, Drive::High);
}

// The first watcher of the controller's wires is about to arrive: they have kept their
// levels since the last watcher left, so they are brought to this instant first (nobody
// hears these changes), then follow every edge.
void SpiBus::on_wire_watch() {
  quiet_ = false;
  settle(Reach::Watched);
  wires_seen_ = true;           // after what settling may have found unwatched
  if (wires_watched()) return;  // a watcher is there already: the wires are up to date
  if (wave_on_) return;         // a byte plays on them, watched or not
  if (miso_wire_event_ != 0) {
    board_.clock.cancel(miso_wire_event_);
    miso_wire_event_ = 0;
  }
  miso_wire_.drive(miso_wire_driver_, miso_drive_);
  if (dout_event_ != 0) schedule_miso_wire(dout_target_, board_.clock.event_time(dout_event_));
  if (byte_on_) {
    wave_on_ = true;
    step_ = 0;
    play_due();
  }
}

}  // namespace tarnix::sim
