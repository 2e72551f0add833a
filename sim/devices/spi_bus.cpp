// The SPI bus and the software-SPI wire decoder; see spi_bus.h.
#include "spi_bus.h"

#include <algorithm>
#include <utility>

#include "log_room.h"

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
  tokens_[0] = cs_pin_.subscribe(on_select_line, this);
  tokens_[1] = sck_pin_.subscribe(on_sck, this);
  tokens_[2] = gate_pin_.subscribe(on_select_line, this);
}

void SpiBus::on_select_line(void* bus, const Wire&, bool) {
  static_cast<SpiBus*>(bus)->update_select();
}

void SpiBus::on_sck(void* bus, const Wire&, bool level) {
  // The converter latches DIN on the falling edge; whatever DIN does later in the same
  // port write comes too late for this bit.
  auto* self = static_cast<SpiBus*>(bus);
  if (!level) self->edge(self->mosi_pin_.level());
}

SpiBus::~SpiBus() {
  cs_pin_.unsubscribe(tokens_[0]);
  sck_pin_.unsubscribe(tokens_[1]);
  gate_pin_.unsubscribe(tokens_[2]);
  board_.clock.cancel(dout_event_);
  board_.clock.cancel(miso_wire_event_);
  board_.clock.cancel(wave_event_);
  miso_pin_.drive(miso_driver_, Drive::Z);
  board_.unregister_wire(&controller_cs_);
  for (Wire* w : {&sclk_wire_, &mosi_wire_, &miso_wire_}) {
    w->set_watch_hook({});
    board_.unregister_wire(w);
  }
}

void SpiBus::attach(std::unique_ptr<SpiDevice> device) {
  selected_ = false;  // the old device's frame ends unlogged
  device_ = std::move(device);
  update_select();
  schedule_dout();
}

void SpiBus::set_controller_select(bool asserted) {
  controller_select_ = asserted;
  controller_cs_.drive(controller_cs_driver_, asserted ? Drive::Low : Drive::High);
  update_select();
}

void SpiBus::set_gate_gpio2_5(bool on) {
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

void SpiBus::update_select() {
  unsigned lines = asserted_lines();
  bool chip_select = (lines & (kSelectController | kSelectSoftware)) != 0;
  bool sel = device_ && chip_select && (!gate_ || (lines & kSelectGpio2_5) != 0);
  if (sel && !selected_) {
    selected_ = true;
    edges_ = 0;
    din_ = 0;
    dout_ = 0;
    held_ = lines;
    device_->select();
    device_dout_ = device_->dout();
    schedule_dout();
  } else if (sel) {
    held_ &= lines;
  } else if (selected_) {
    selected_ = false;
    device_->deselect(edges_);
    if (edges_ >= kFrameBits) {
      make_log_room(log_);
      if (log_.size() < kLogLimit) log_.push_back({board_.clock.now(), din_, dout_, edges_, held_});
    } else if (edges_ > 0) {
      ++aborted_;
    }
    schedule_dout();
  }
}

void SpiBus::edge(bool din) {
  if (!selected_) return;
  if (edges_ < kFrameBits) {
    auto bit = static_cast<unsigned>(kFrameBits - 1 - edges_);
    if (level_of(device_dout_)) dout_ = static_cast<uint16_t>(dout_ | (1u << bit));
    if (din) din_ = static_cast<uint16_t>(din_ | (1u << bit));
  }
  ++edges_;
  device_dout_ = device_->clock_fall(din);
  schedule_dout();
}

uint8_t SpiDevice::shift_byte(uint8_t din) {
  unsigned in = 0;
  Drive out = dout();
  for (unsigned i = 0; i < kByteBits; ++i) {
    in = (in << 1) | (level_of(out) ? 1u : 0u);
    out = clock_fall(((din >> (kByteBits - 1 - i)) & 1u) != 0);
  }
  return static_cast<uint8_t>(in);
}

uint8_t SpiBus::exchange_byte(uint8_t out) {
  // The eight edges fall in one instant, so only the data line's last change can come
  // out: it is booked once, after the byte, not once per edge. The device shifts the
  // whole byte in one call; the frame record takes the bits edge() would have taken.
  end_wave();
  if (!selected_) {
    schedule_dout();
    return 0xFF;  // nothing drives the data line: it floats high
  }
  uint8_t in = device_->shift_byte(out);
  device_dout_ = device_->dout();
  if (edges_ < kFrameBits) {
    // Edge e of the frame goes to bit 15 - e; the bits past the 16th edge are dropped.
    auto place = [e = edges_](uint8_t byte) {
      unsigned v = byte;
      return static_cast<uint16_t>(e <= kByteBits ? v << (kByteBits - e) : v >> (e - kByteBits));
    };
    dout_ = static_cast<uint16_t>(dout_ | place(in));
    din_ = static_cast<uint16_t>(din_ | place(out));
  }
  edges_ += kByteBits;
  schedule_dout();
  return in;
}

void SpiBus::schedule_dout() {
  Drive d = selected_ ? device_dout_ : Drive::Z;
  Time at = board_.clock.now() + kDoutDelay;
  // The controller's data-in wire shows the same line; while a byte plays on the wires,
  // the byte's waveform drives it.
  if (!wave_on_ && wires_watched()) schedule_miso_wire(d, at);
  // The event forgets its id as it fires, so the common case (the last change came out
  // long ago) does not look for it in the queue.
  if (dout_event_ != 0) {
    board_.clock.cancel(dout_event_);
    dout_event_ = 0;
  }
  // A change to what the line already carries would change nothing when it came: the
  // later event still cancels the one pending, but none is booked.
  if (d == miso_pin_.driving(miso_driver_)) return;
  dout_target_ = d;
  dout_event_ = board_.clock.schedule(at, [this, d] {
    dout_event_ = 0;
    miso_pin_.drive(miso_driver_, d);
  });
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

void SpiBus::begin_byte(uint8_t out, Time byte_time) {
  // Unwatched, the byte is only noted, so that a watcher arriving in the middle of it
  // finds the wires where the byte has them.
  byte_on_ = true;
  byte_out_ = out;
  byte_start_ = board_.clock.now();
  byte_time_ = byte_time;
  step_ = 0;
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

// The byte is done: its last edges are due now, and the wires return to the bus.
void SpiBus::end_wave() {
  byte_on_ = false;
  if (!wave_on_) return;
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
  if (wires_watched()) return;  // a watcher is there already: the wires are up to date
  if (wave_on_) return;         // a byte plays on them, watched or not
  if (miso_wire_event_ != 0) {
    board_.clock.cancel(miso_wire_event_);
    miso_wire_event_ = 0;
  }
  miso_wire_.drive(miso_wire_driver_, miso_pin_.driving(miso_driver_));
  if (dout_event_ != 0) schedule_miso_wire(dout_target_, board_.clock.event_time(dout_event_));
  if (byte_on_) {
    wave_on_ = true;
    step_ = 0;
    play_due();
  }
}

}  // namespace tarnix::sim
