// SPDX-License-Identifier: MIT
// The SoC's four UARTs, COM1 to COM4, and the frame writer and reader that put bytes on
// a serial wire and take them off it (the UARTs and the serial devices use both).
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

namespace tarnix::sim {

enum class SerialParity : uint8_t { None, Odd, Even, Mark, Space };
enum class SerialStop : uint8_t { One, OneHalf, Two };

struct SerialFormat {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  SerialParity parity = SerialParity::None;
  SerialStop stop = SerialStop::One;
};

// Line time of one frame (start bit, data bits, parity bit, stop bits); 0 at 0 baud.
Time frame_time(const SerialFormat& f);

// Errors a reader finds in a frame.
inline constexpr unsigned kFrameParityError = 0x1;
inline constexpr unsigned kFrameFramingError = 0x2;  // first stop bit read as space
inline constexpr unsigned kFrameBreak = 0x4;         // space throughout, stop bit included

// Puts frames on a wire: space drives it low, mark leaves it to the pull-up, so several
// writers can share a bus wire.
class FrameWriter {
 public:
  FrameWriter(Clock& clock, Wire& wire);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Starts a frame now; false (nothing happens) while one is under way or at 0 baud.
  bool start(uint8_t byte, const SerialFormat& f);
  bool busy() const { return busy_; }
  uint8_t byte() const { return byte_; }
  Time frame_start() const { return start_; }
  Time frame_end() const { return end_; }
  // A break holds the wire at space over any frame until it is switched off.
  void set_break(bool on);
  bool breaking() const { return break_; }
  // Abandons the frame under way; the wire goes back to mark.
  void cancel();
  // Called when a frame's stop bits are over (the writer is free again by then).
  std::function<void()> on_done;

 private:
  bool level_of(unsigned cell) const { return (cells_ >> cell & 1u) != 0; }
  Time cell_time(unsigned cell) const;
  void step();
  void drive(bool level);

  Clock& clock_;
  Wire& wire_;
  int driver_;
  bool busy_ = false;
  bool break_ = false;
  bool level_ = true;
  uint8_t byte_ = 0;
  uint32_t baud_ = 0;
  uint32_t cells_ = 0;       // level of each bit cell, start bit first
  unsigned cell_count_ = 0;  // whole cells; 1.5 stop bits end half-way through the last
  unsigned next_cell_ = 0;
  Time start_ = 0;
  Time end_ = 0;
  Clock::EventId event_ = 0;
};

// Takes frames off a wire in the format `format` points at (it may change between
// frames). A falling edge on an idle line starts a frame; the byte is handed over at the
// middle of the first stop bit, after which the reader hunts for the next start bit
// (once the line is at mark again).
class FrameReader {
 public:
  FrameReader(Clock& clock, Wire& wire, const SerialFormat* format);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // byte, kFrame* errors; called at the moment the frame is sampled.
  std::function<void(uint8_t, unsigned)> on_frame;
  bool in_frame() const { return state_ == State::InFrame; }
  Time frame_start() const { return start_; }
  // The earliest moment a frame can be handed over: the sample of the frame under way,
  // or, on a line with none, the sample of one whose start bit began at the next event
  // (only an event or the program can put a start bit on the wire). kForever at 0 baud.
  Time next_sample() const;

 private:
  enum class State : uint8_t { Idle, InFrame, WaitMark };
  static constexpr std::size_t kMaxEdges = 24;

  void edge(bool level);
  void sample();
  // From the start bit's edge to the middle of the first stop bit.
  static Time sample_delay(const SerialFormat& f);
  bool level_at(Time t) const;

  Clock& clock_;
  Wire& wire_;
  const SerialFormat* format_;
  SerialFormat frame_format_;
  int token_;
  State state_ = State::Idle;
  Time start_ = 0;
  std::array<Time, kMaxEdges> edge_time_{};
  std::array<bool, kMaxEdges> edge_level_{};
  std::size_t edges_ = 0;
  Clock::EventId event_ = 0;
  Time sample_at_ = 0;
};

class Uart : public BytePortDevice {
 public:
  static constexpr int kPorts = 4;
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
