// SPDX-License-Identifier: MIT
// The SoC's four UARTs, COM1 to COM4. Their frames go on and off the wires through the
// serial line's writer and reader (serial_line.h).
//
// South bridge (function 0 of device 7):
//   COM1: register 0x53 (8 bits): bit 7 enabled by the firmware, bit 6 turbo mode,
//         bit 4 FIFO32 mode; register 0x54 (32 bits): I/O base in bits 15..3.
//   COM2..COM4: registers 0xA0, 0xA4, 0xA8 (32 bits): bit 23 enabled, bit 22 turbo,
//         bit 21 FIFO32, I/O base in bits 15..3.
//   Power-on: every port enabled at 0x3F8, 0x2F8, 0x3E8 and 0x2E8, turbo and FIFO32 off.
//
// Registers at the base (offset: name), 16550 layout:
//   0 receive buffer / transmit holding   1 interrupt enable   2 interrupt identity /
//   FIFO control   3 line control   4 modem control   5 line status   6 modem status
//   7 scratch
// Line status: bit 5 transmit holding register empty, bit 6 transmitter empty.
//
// Wires of port N (1..4), idle high, a 0 bit (space) low:
//   comN.tx   what the UART sends          comN.rx   what it receives
//   comN.rts  RTS, high while RTS is active (the logical level, not the inverted pin)
//
// Where the model differs from the real part:
// - The serial driver stand-in owns the UART: it hands the transmitter its bytes from
//   the driver queue, sets the frame format, RTS and break, and takes every received
//   byte the moment its first stop bit has been sampled. So of the registers only the
//   line status and the scratch register mean anything to a program; the others read 0,
//   and writes to them are ignored and counted (driver_register_writes).
// - Line status bit 5 is set when no byte waits for the transmitter, neither in its FIFO
//   nor in the driver's queue (the driver refills the FIFO as it empties); bit 6 when,
//   in addition, the last stop bit has left the line. Bit 0 reads 0 (the driver has
//   taken the byte already), and the error bits 1 to 4 and 7 read 0: the driver collects
//   line errors (serial_clear_errors).
// - The transmit FIFO holds 16 bytes, 32 in FIFO32 mode; that only sets how far ahead of
//   the line the driver's drain returns. Turbo mode is stored only: the line rate is the
//   one the driver set.
// - A disabled port, or a base of 0, claims no ports; the wires stay.
// - Fault on demand: a transmitter that never reports itself empty.
// - The receiver samples each bit in its middle, at the driver's format, and checks the
//   parity bit and the first stop bit; a frame of all space, stop bit included, is a
//   break.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "board.h"
#include "serial_line.h"

namespace tarnix::sim {

class Uart : public BytePortDevice {
 public:
  static constexpr int kPorts = kSerialPorts;
  static constexpr unsigned kFifoBytes = 16;
  static constexpr unsigned kFifo32Bytes = 32;

  // What the UART asks of the serial driver that owns it.
  class Driver {
   public:
    virtual ~Driver() = default;
    virtual void uart_sent(int port, uint8_t byte) = 0;  // the frame's stop bits are over
    virtual void uart_received(int port, uint8_t byte, unsigned errors) = 0;
    virtual std::size_t uart_queued(int port) const = 0;  // bytes waiting for the transmitter
  };

  Uart(Board& board, int port);
  ~Uart() override;

  int port() const { return port_; }
  uint16_t base() const { return base_; }
  Wire& tx() { return tx_; }
  Wire& rx() { return rx_; }
  Wire& rts() { return rts_; }
  FrameWriter& transmitter() { return writer_; }
  const FrameWriter& transmitter() const { return writer_; }

  void set_driver(Driver* d) { driver_ = d; }
  void set_format(const SerialFormat& f) { format_ = f; }
  const SerialFormat& format() const { return format_; }
  void set_rts(bool active);
  bool rts_active() const { return rts_.level(); }

  bool enabled() const;
  bool turbo() const;
  bool fifo32() const;
  unsigned fifo_bytes() const { return fifo32() ? kFifo32Bytes : kFifoBytes; }
  uint8_t line_status() const;
  // The earliest moment the receiver may hand the driver a byte (see
  // FrameReader::next_sample).
  Time next_receive() const { return reader_.next_sample(); }
  unsigned long driver_register_writes() const { return driver_writes_; }
  // Fault: the line status reports a busy transmitter for ever.
  bool stuck_transmitter = false;

  // Follows the port's south-bridge registers: maps the block at its base, or nowhere.
  void remap();

 protected:
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;

 private:
  uint32_t config() const;
  uint32_t config_bit(uint32_t com1_bit, uint32_t other_bit) const;
  Time line_status_holds_until() const;

  Board& board_;
  int port_;
  uint16_t base_ = 0;
  long mapped_ = -1;  // the base the block is decoded at, -1 while it is not
  Wire tx_;
  Wire rx_;
  Wire rts_;
  int rts_driver_;
  SerialFormat format_;
  FrameWriter writer_;
  FrameReader reader_;
  Driver* driver_ = nullptr;
  uint8_t scratch_ = 0;
  unsigned long driver_writes_ = 0;
};

// The four UARTs of a board and the south-bridge listener that maps them.
struct UartPeripherals : Component {
  explicit UartPeripherals(Board& b) : board(b) {}
  ~UartPeripherals() override;
  UartPeripherals(const UartPeripherals&) = delete;
  UartPeripherals& operator=(const UartPeripherals&) = delete;

  Board& board;
  int south_token = 0;
  std::array<std::unique_ptr<Uart>, Uart::kPorts> uart;
};

// The board's UART of port 0..3, or null.
Uart* uart_of(Board& b, int port);

}  // namespace tarnix::sim
