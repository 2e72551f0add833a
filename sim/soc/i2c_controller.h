// SPDX-License-Identifier: MIT
// The SoC's two I2C controller modules: eight byte registers each, module 0 at the base
// that south-bridge register 0xD4 holds and module 1 eight ports above it. South-bridge
// register 0xCC hands each module its two GPIO port 3 pins (bit 1: module 0, bits 4/5;
// bit 2: module 1, bits 6/7); a module drives its bus only while it has them. At power-on
// 0xD4 holds 0x8000FB00 and 0xCC gives no module its pins: they are GPIO pins until a
// program hands them over (the library's hardware opening does).
//
// Registers (offset: name):
//   0 control   bit 0 NAK select (slave), bit 1 stop request, bits 2-7 interrupt enables
//   1 status    bit 0 master mode, 1 bus busy, 2 end of slave exchange, 3 arbitration
//               lost, 4 acknowledge error, 5 transmit done, 6 receive ready, 7 slave
//               write request; bits 2-7 clear when written with 1
//   2 slave address (address << 1)   3 master address (address << 1 | read)
//   4 data      5 clock divisor d1 (d1 - 2 on CPU code 21)
//   6 clock control: bits 0-6 d2 - 1, bit 7 fast timing
//   7 extended control: bit 4 HSM disable, bit 5 filter disable, bit 7 reset
//
// The module is a real master on the wires (an I2cWireMaster at 33 MHz / (d1 x d2)) and
// its slave side is a device on its bus, so the devices, the decoder and the log see it
// exactly as they see bit-banged GPIO or the remote master.
//
// Where the model differs from the real part:
// - Master mode (status bit 0) reads 1 whenever the module is not being addressed as a
//   slave; it drops to 0 while a remote master talks to the module's slave address and
//   comes back at the stop that ends that exchange.
// - After a byte that is not acknowledged the module sends a stop by itself, then
//   raises acknowledge error together with transmit done.
// - In master receive mode a stop request or a master address write takes effect after
//   the next byte, which the module answers with NAK; a data register read starts that
//   byte. In transmit mode both act as soon as the current byte is done. A stop request
//   with no transaction open clears at once.
// - A start or repeated start costs one bit time, a byte nine, a stop 3/4. The fast timing
//   bit, the interrupt enables and the noise filter and HSM bits are stored only; the
//   bit rate comes from the divisors alone (d1 below 1 counts as 1).
// - Reset (extended control bit 7) clears control, status and the transaction, keeps the
//   address and divisor registers, and completes after 1 us. A module that held the bus
//   lets it go with a stop (SDA rises 0.5 us after SCL), so the bus does not stay busy.
// - Base address bits 0-3 of 0xD4 are ignored; a base of 0 maps no ports. Bit 31 and the
//   interrupt routing fields are stored only. Interrupts are not raised.
// - A high-speed master code (address byte 0000 1xxx) is never acknowledged, by design:
//   the module reports it sent without an acknowledge error and keeps the bus, so the
//   device's address follows as a repeated start. Timing does not speed up after it.
// - The slave side acknowledges its address always; NAK select applies to data bytes.
//   It stretches SCL until a received byte has been read from the data register, and,
//   for a remote read, until the byte to send has been written.
// - Lost arbitration is only ever caused by the fault, which plays a second master that
//   holds SDA low from the first address bit; the module loses at its first 1 bit and
//   the other master ends with a stop. A module that has not got its pins never loses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "board.h"
#include "i2c_bus.h"
#include "i2c_wire_master.h"

namespace tarnix::sim {

class I2cRemoteMaster;

enum class I2cFault : int {
  None = 0,
  NoAck = 1,
  ArbLoss = 2,
  NoTxDone = 3,
  ResetStuck = 4,
  StopStuck = 5
};

class I2cController : public Component, public BytePortDevice {
 public:
  I2cController(Board& board, I2cBus& bus, int module);
  ~I2cController() override;

  int module() const { return module_; }
  bool has_pins() const { return has_pins_; }
  uint16_t base() const { return base_; }
  void set_fault(I2cFault f);
  I2cFault fault() const { return fault_; }
  // The SCL bit time the divisors give now.
  Time bit_time() const;

  // Follows south-bridge registers 0xD4 (base) and 0xCC (pins).
  void remap(uint16_t module0_base);
  void set_pins(bool owned);

 protected:
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;

 private:
  class Slave : public I2cDevice {
   public:
    explicit Slave(I2cController& c) : c_(c) {}
    bool matches(uint8_t addr) const override;
    bool select(uint8_t addr, bool read) override;
    bool write(uint8_t value) override;
    uint8_t read() override;
    void read_ack(bool ack) override;
    void stop() override;
    bool ready() const override;
    bool takes_bus_time() const override { return true; }  // it reads no clock

   private:
    I2cController& c_;
  };

  uint8_t status() const;
  void note_hint(uint16_t reg, uint8_t status) const;
  Time status_change(uint8_t status) const;
  Time control_change() const;
  void raise(uint8_t bits);
  void write_address(uint8_t value);
  void issue_address(uint8_t value);
  void on_address_sent(bool ack, bool lost);
  void on_byte_sent(bool ack, bool lost);
  void start_reception();
  void on_byte_received(uint8_t value);
  void after_nak();
  void on_nak_stop();
  void send_stop();
  void on_stop_done();
  void continue_master();
  void reset();
  void other_master(bool hold);

  Board& board_;
  I2cBus& bus_;
  int module_;
  uint16_t base_ = 0;
  long mapped_ = -1;  // where the block is decoded, -1: nowhere
  bool has_pins_ = false;
  I2cWireMaster wire_;
  Slave slave_{*this};
  int other_master_driver_;  // the second master the arbitration fault plays
  bool other_master_on_ = false;
  I2cFault fault_ = I2cFault::None;
  Clock::EventId reset_event_ = 0;
  Clock::EventId loss_event_ = 0;

  // Registers.
  uint8_t control_ = 0;
  uint8_t status_flags_ = 0;  // bits 2-7
  uint8_t slave_address_ = 0;
  uint8_t master_address_ = 0;
  uint8_t tx_ = 0;
  uint8_t rx_ = 0;
  uint8_t divisor_ = 0;
  uint8_t clock_control_ = 0;
  uint8_t extended_ = 0;

  // Master side.
  bool owner_ = false;        // this module holds the bus: from its start to its stop
  bool busy_ = false;         // a bus operation of this module is under way
  bool reading_ = false;      // direction of the open transaction
  bool addressed_ = false;    // its address byte went out and was acknowledged
  bool master_code_ = false;  // the address byte is a high-speed master code
  bool last_read_ = false;    // the byte answered with NAK has come in
  bool rx_ack_ = false;       // how the byte coming in is to be answered
  bool rival_ = false;        // the arbitration fault's master contends for this address
  bool stop_request_ = false;
  std::optional<uint8_t> pending_address_;

  // Slave side.
  bool slave_active_ = false;
  bool slave_sends_ = false;
  bool slave_rx_pending_ = false;
  bool slave_tx_loaded_ = false;
};

// Everything I2C on a board, by bus or module number, for the simulator's C API. It also
// holds the south-bridge listener that maps the modules and hands them their pins.
struct I2cPeripherals : Component {
  explicit I2cPeripherals(Board& b) : board(b) {}
  ~I2cPeripherals() override { board.south.unsubscribe(south_token); }
  I2cPeripherals(const I2cPeripherals&) = delete;
  I2cPeripherals& operator=(const I2cPeripherals&) = delete;

  Board& board;
  int south_token = 0;
  std::array<I2cBus*, 2> bus{};
  std::array<I2cController*, 2> controller{};
  std::array<I2cRemoteMaster*, 2> remote{};
};

}  // namespace tarnix::sim
