// SPDX-License-Identifier: MIT
// The SoC's SPI master controller.
//
// A block of byte registers at an I/O base that north-bridge register 0x40 decodes
// (bits 15..4 the base, bit 0 enables the decoding); the block follows every change of
// that register. Registers, as offsets from the base:
//   8  output data  (write) queues a byte in the output FIFO
//   9  input data   (read)  the received byte; (write) with no input ready and no
//                           reception pending, starts the reception of one byte and
//                           shifts the written byte out meanwhile
//   10 control      bits 3..0 clock divisor code, bit 4 FIFO enable, bits 7..5 stored
//   11 status       bit 4 output FIFO empty, 5 input ready, 6 output FIFO full, 7 busy
//   12 chip select  bit 0: 0 asserts the chip select, 1 releases it
//   13 error        bit 1 FIFO overrun, 2 FIFO underrun, 3 input overlap, 4 SPI busy
//                   error; writing 1 to a flag clears it
// A byte takes 8 SPI clocks of DRAM clock / (2 x divisor code). Bytes sent from the
// output FIFO leave nothing in the input register.
//
// Deliberate simplifications:
// - Power-on: north-bridge register 0x40 = 0xFC01 (base 0xFC00, decoding on), as the
//   board's firmware leaves it; control 0x00, chip select 1 (released), error 0.
// - The output FIFO holds kFifoDepth bytes with the FIFO enabled and one byte with it
//   disabled; the byte being shifted still counts, so "empty" means every byte has left
//   the wire and chip select may be released at once.
// - Divisor code 0 shifts as code 16. A new divisor applies from the next byte.
// - Error flags: overrun when a byte is written to a full FIFO (the byte is dropped);
//   underrun when the input register is read with no input ready; input overlap when a
//   reception is asked for while input is ready or another reception is pending (the
//   request is dropped); SPI busy error when the control or chip-select register is
//   written while a byte is shifting (the write still takes effect).
// - A reception asked for while output bytes are queued waits behind them.
// - Offsets 0..7, 14 and 15 of the block read 0xFF and ignore writes (counted as bad
//   accesses). Decoding never takes ports another device already holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "board.h"
#include "port_bus.h"
#include "spi_bus.h"

namespace tarnix::sim {

class SpiController : public BytePortDevice, public Component {
 public:
  static constexpr unsigned kFifoDepth = 16;
  static constexpr unsigned kBlockSize = 16;

  enum class Fault { None, BusyStuck, FifoStaysFull, FifoNeverDrains, NoInput, StaleInput };

  SpiController(Board& board, SpiBus& bus);
  ~SpiController() override;
  SpiController(const SpiController&) = delete;
  SpiController& operator=(const SpiController&) = delete;

  // The decoded I/O base, or -1 while decoding is off.
  long base() const { return mapped_base_; }
  void set_fault(Fault f);
  Fault fault() const { return fault_; }
  // Shift time of one byte with the present divisor and DRAM clock.
  Time byte_time() const { return byte_time_; }
  unsigned long bad_accesses() const { return bad_accesses_; }

 protected:
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;

 private:
  struct Job {
    uint8_t byte;
    bool reception;
  };

  void remap();
  void work_out_byte_time();
  unsigned depth() const;
  uint8_t status() const;
  uint8_t faulty_status() const;
  void show_status();
  void show_status_here();
  void hide_status();
  void push_job(Job job);
  void start_next(Time at);
  void begin_next(Time at);
  bool bytes_due() const;
  void end_bytes();
  [[gnu::noinline]] uint8_t end_bytes_and_read(uint16_t port);
  [[gnu::noinline]] void end_bytes_and_write(uint16_t port, uint8_t value);
  uint8_t read_register(uint16_t port);
  void write_register(uint16_t port, uint8_t value);
  static void on_byte_done(void* controller, Time at);
  void finish_job(Time at);

  Board& board_;
  SpiBus& bus_;
  long mapped_base_ = -1;
  int decode_token_ = 0;  // the north-bridge listener that follows the decode register

  uint8_t control_ = 0;
  unsigned depth_ = 1;  // of the output FIFO, as control_ sets it
  uint8_t chip_select_ = 1;
  uint8_t error_ = 0;
  uint8_t input_ = 0;
  bool input_ready_ = false;
  uint8_t plain_status_ = 0;   // status() while no byte shifts, for the port bus to read
  bool status_shown_ = false;  // the port bus reads plain_status_

  // Bytes waiting to be shifted, oldest first (the first one is on the wire while
  // shifting_): a full FIFO of output bytes and one reception at most. A ring of a power
  // of two, so that an index wraps with a mask.
  static constexpr std::size_t kJobRing = 32;
  static constexpr std::size_t kJobMask = kJobRing - 1;
  static_assert(kJobRing >= kFifoDepth + 1 && (kJobRing & kJobMask) == 0);
  std::array<Job, kJobRing> jobs_{};
  std::size_t jobs_first_ = 0;
  std::size_t jobs_queued_ = 0;
  unsigned outputs_ = 0;  // output bytes among jobs_
  bool reception_pending_ = false;
  bool shifting_ = false;
  Time shift_done_ = 0;  // when the byte on the wire is done, while shifting_
  // The DRAM clock as of the last byte worked out: a byte the bus runs lazily starts at
  // its own time, which may lie before a change of the clock register the board has
  // already taken in.
  uint32_t dram_mhz_ = 0;
  // byte_time(), worked out again whenever the divisor code or the DRAM clock changes.
  Time byte_time_ = 0;

  Fault fault_ = Fault::None;
  unsigned long bad_accesses_ = 0;
};

}  // namespace tarnix::sim
