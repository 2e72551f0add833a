// SPDX-License-Identifier: MIT
#include "uart.h"

#include <array>
#include <string>

#include "soc.h"

namespace tarnix::sim {

namespace {

// Register offsets within a port's block.
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kScratch = 7;
constexpr unsigned kBlockSize = 8;

// Line status bits.
constexpr uint8_t kHoldingEmpty = 0x20;
constexpr uint8_t kTransmitterEmpty = 0x40;

// South bridge: COM1's configuration byte and base register, then one 32-bit register
// per port for COM2..COM4 holding both.
constexpr uint8_t kCom1Config = 0x53;
constexpr uint8_t kCom1Base = 0x54;
constexpr std::array<uint8_t, Uart::kPorts> kConfigRegister{kCom1Config, 0xA0, 0xA4, 0xA8};
constexpr std::array<uint8_t, Uart::kPorts> kBaseRegister{kCom1Base, 0xA0, 0xA4, 0xA8};
constexpr unsigned kRegisterBytes = 4;
// Drops the low three bits, so a base is a multiple of the 8-port block, and also the flag bits
// that share the register on COM2..COM4.
constexpr uint32_t kBaseMask = 0xFFF8;
constexpr uint32_t kCom1Enabled = 0x80, kCom1Turbo = 0x40, kCom1Fifo32 = 0x10;
constexpr uint32_t kEnabled = 0x800000, kTurbo = 0x400000, kFifo32 = 0x200000;
constexpr std::array<uint16_t, Uart::kPorts> kPowerOnBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};

}  // namespace

// --- UART -------------------------------------------------------------------------------------

Uart::Uart(Board& board, int port)
    : board_(board),
      port_(port),
      tx_(board.clock, "com" + std::to_string(port + 1) + ".tx"),
      rx_(board.clock, "com" + std::to_string(port + 1) + ".rx"),
      rts_(board.clock, "com" + std::to_string(port + 1) + ".rts", false),
      rts_driver_(rts_.add_driver()),
      writer_(board.clock, tx_),
      reader_(board.clock, rx_, &format_) {
  board_.register_wire(&tx_);
  board_.register_wire(&rx_);
  board_.register_wire(&rts_);
  writer_.on_done = [this] {
    if (driver_ != nullptr) driver_->uart_sent(port_, writer_.byte());
  };
  reader_.on_frame = [this](uint8_t byte, unsigned errors) {
    if (driver_ != nullptr) driver_->uart_received(port_, byte, errors);
  };
}

Uart::~Uart() {
  board_.ports.unmap(this);
  board_.unregister_wire(&tx_);
  board_.unregister_wire(&rx_);
  board_.unregister_wire(&rts_);
}

void Uart::set_rts(bool active) {
  rts_.drive(rts_driver_, active ? Drive::High : Drive::Z);
}

// COM1 has a configuration byte of its own, while the others keep flags and base in one 32-bit
// register; hence the two masks config_bit chooses between.
uint32_t Uart::config() const {
  auto reg = kConfigRegister[static_cast<std::size_t>(port_)];
  return port_ == 0 ? board_.south.read8(reg) : board_.south.read32(reg);
}

uint32_t Uart::config_bit(uint32_t com1_bit, uint32_t other_bit) const {
  return config() & (port_ == 0 ? com1_bit : other_bit);
}

bool Uart::enabled() const {
  return config_bit(kCom1Enabled, kEnabled) != 0;
}
bool Uart::turbo() const {
  return config_bit(kCom1Turbo, kTurbo) != 0;
}
bool Uart::fifo32() const {
  return config_bit(kCom1Fifo32, kFifo32) != 0;
}

// Reads the base and enable bit afresh. A port that is disabled or has base 0 is passed as -1,
// which leaves it unmapped.
void Uart::remap() {
  base_ = static_cast<uint16_t>(
      board_.south.read32(kBaseRegister[static_cast<std::size_t>(port_)]) & kBaseMask);
  // Like every register block, it never takes a port another device holds.
  board_.ports.move_block(this, mapped_, enabled() && base_ != 0 ? long{base_} : -1, kBlockSize);
}

// Holding empty means the driver has nothing queued; transmitter empty also needs the writer idle.
// During the last byte only the first is set. A stuck transmitter shows neither.
uint8_t Uart::line_status() const {
  std::size_t queued = driver_ != nullptr ? driver_->uart_queued(port_) : 0;
  uint8_t status = 0;
  if (stuck_transmitter) return status;
  if (queued == 0) status |= kHoldingEmpty;
  if (queued == 0 && !writer_.busy()) status |= kTransmitterEmpty;
  return status;
}

// The line status next changes where the transmitter takes the last queued byte (the
// holding register empties), or, with none queued, where the frame under way ends (the
// transmitter empties): each frame that ends starts the next queued one at once, at the
// same format. On an idle line only a write can change it.
Time Uart::line_status_holds_until() const {
  if (stuck_transmitter || !writer_.busy()) return Clock::kForever;
  std::size_t queued = driver_ != nullptr ? driver_->uart_queued(port_) : 0;
  if (queued == 0) return writer_.frame_end();
  Time frame = frame_time(format_);
  Time more = Time{queued - 1};
  if (frame != 0 && more > (Clock::kForever - writer_.frame_end()) / frame) return Clock::kForever;
  return writer_.frame_end() + more * frame;
}

uint8_t Uart::read8(uint16_t port) {
  switch (static_cast<uint16_t>(port - base_)) {
    case kLineStatus: {
      uint8_t status = line_status();
      Time until = line_status_holds_until();
      board_.clock.hold_until(until);
      // A frame under way always ends (nothing but the program stops it), and the next
      // one starts, unless the scene has taken the rate away.
      if (until != Clock::kForever && format_.baud != 0) board_.clock.changes_by(until);
      return status;
    }
    case kScratch:
      board_.clock.hold_until(Clock::kForever);
      return scratch_;
    default:
      return 0;
  }
}

// Only the scratch register stores its value; writes to other offsets are just counted and send
// nothing.
void Uart::write8(uint16_t port, uint8_t value) {
  if (static_cast<uint16_t>(port - base_) == kScratch) {
    scratch_ = value;
    return;
  }
  ++driver_writes_;
}

// --- Installation -----------------------------------------------------------------------------

UartPeripherals::~UartPeripherals() {
  board.south.unsubscribe(south_token);
}

// Null for a port number out of range or when no UARTs are attached. The board's UartPeripherals
// keeps ownership.
Uart* uart_of(Board& b, int port) {
  if (port < 0 || port >= Uart::kPorts) return nullptr;
  auto* all = b.find<UartPeripherals>();
  return all != nullptr ? all->uart[static_cast<std::size_t>(port)].get() : nullptr;
}

// The power-on values go in before the first remap, which reads them. COM2, for example, gets
// 0x8002F8: the enable bit and base 0x2F8.
void install_uarts(Board& b) {
  b.south.set(kCom1Config, 1, kCom1Enabled);
  b.south.set(kCom1Base, kRegisterBytes, kPowerOnBase[0]);
  for (std::size_t i = 1; i < Uart::kPorts; ++i)
    b.south.set(kConfigRegister[i], kRegisterBytes, kEnabled | kPowerOnBase[i]);

  auto& all = b.attach<UartPeripherals>(b);
  for (int i = 0; i < Uart::kPorts; ++i) {
    all.uart[static_cast<std::size_t>(i)] = std::make_unique<Uart>(b, i);
    all.uart[static_cast<std::size_t>(i)]->remap();
  }
  // The index names a byte, so a write to any of a register's four bytes counts, such as 0x56
  // within 0x54..0x57. Only COM1's configuration byte lies outside the base registers.
  auto touches = [](uint8_t index) {
    if (index == kCom1Config) return true;
    for (uint8_t reg : kBaseRegister)
      if (index >= reg && index < reg + kRegisterBytes) return true;
    return false;
  };
  UartPeripherals* p = &all;
  // The listener holds a plain pointer to the peripherals, so their destructor must unsubscribe
  // it.
  all.south_token = b.south.subscribe([p, touches](uint8_t index) {
    if (!touches(index)) return;
    for (auto& u : p->uart) u->remap();
  });
}

}  // namespace tarnix::sim
