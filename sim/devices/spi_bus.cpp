// The SPI bus and the software-SPI wire decoder; see spi_bus.h.
#include "spi_bus.h"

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
      controller_cs_driver_(controller_cs_.add_driver()) {
  controller_cs_.drive(controller_cs_driver_, Drive::High);
  board_.register_wire(&controller_cs_);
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
  miso_pin_.drive(miso_driver_, Drive::Z);
  board_.unregister_wire(&controller_cs_);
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
  // The event forgets its id as it fires, so the common case (the last change came out
  // long ago) does not look for it in the queue.
  if (dout_event_ != 0) {
    board_.clock.cancel(dout_event_);
    dout_event_ = 0;
  }
  // A change to what the line already carries would change nothing when it came: the
  // later event still cancels the one pending, but none is booked.
  if (d == miso_pin_.driving(miso_driver_)) return;
  dout_event_ = board_.clock.schedule(board_.clock.now() + kDoutDelay, [this, d] {
    dout_event_ = 0;
    miso_pin_.drive(miso_driver_, d);
  });
}

}  // namespace tarnix::sim
