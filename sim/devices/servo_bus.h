// SPDX-License-Identifier: MIT
// What hangs on a serial port's lines: the line junction that makes the port a plain
// line, a self-feedback bus or an RTS-switched bus, and smart servos speaking a
// half-duplex packet protocol on it.
//
// Wires of port N (1..4), besides the UART's comN.tx, comN.rx and comN.rts:
//   comN.line   what the devices hear       comN.reply   what the devices send
//
// The junction, by mode:
//   plain          line follows tx; rx follows reply (two wires, full duplex)
//   self-feedback  one bus wire: line follows tx; rx carries tx and reply together, so
//                  every byte sent comes back
//   RTS-switched   the line driver passes tx to the line only while RTS is active and the
//                  receiver passes reply to rx only while RTS is inactive: a byte (or the
//                  rest of one) sent with RTS inactive never reaches the devices, and the
//                  program hears no echo
// The junction decodes both directions at the bus's frame format (115200 8N1 unless the
// scene sets another) into a log of what the devices heard and said.
//
// Servos (one protocol, as devices.md gives it):
//   instruction  0xFF 0xFF id length instruction parameters... checksum
//   status       0xFF 0xFF id length error parameters... checksum
//   length = parameters + 2, checksum = ~(id + length + instruction/error + parameters)
//   id 0..253 one servo, 254 broadcast (executed, never answered)
//   instructions 0x01 ping, 0x02 read (address, count), 0x03 write (address, bytes...)
//   errors 0x08 range (a read or write past the table), 0x10 checksum, 0x40 instruction
// A servo answers after its return delay (register 0x05, 2 us per unit; 250 = 500 us at
// power-on), counted from the end of the instruction's last stop bit, at the bus format.
// Control table (50 bytes, multi-byte values little-endian): 0x00 model number (2),
// 0x02 firmware, 0x03 id, 0x04 baud code, 0x05 return delay, 0x18 torque enable, 0x19 LED,
// 0x1E goal position (2), 0x20 moving speed (2), 0x24 present position (2), 0x26 present
// speed (2), 0x28 present load (2), 0x2A present voltage (tenths of a volt), 0x2B present
// temperature, 0x2E moving.
//
// Where the model differs from a real servo:
// - The baud code is stored only: the servos talk at the bus format the scene sets.
// - A written goal position moves the present position towards it at 10 position units
//   per second per unit of moving speed (moving speed 0: 10230 units per second), in
//   virtual time; present speed and load read 0, voltage 12.0 V, temperature 30 C.
// - While a servo waits to answer or answers, every servo ignores what it hears.
// - The servos find the next packet after a broken one: a packet whose length does not fit
//   its instruction (a ping or a read of another length, a write longer than the table)
//   or whose checksum fails while a header may start among its bytes is dropped without
//   an answer, and those bytes are searched again for the header of the packet that cut
//   it short; a packet whose next byte does not come within kPacketGap of the last one
//   is dropped too (a program sends a packet in one go).
// - Present position and moving are computed and ignore writes; the other bytes that are
//   read-only on a real servo take writes like any other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "board.h"
#include "ring_log.h"
#include "serial_line.h"

namespace tarnix::sim {

// Faults of one servo.
enum class ServoFault : uint8_t {
  None,
  Silent,       // answers nothing
  ShortReply,   // its status packets lose their last two bytes
  BadChecksum,  // its status packets carry a wrong checksum
};

class SmartServo {
 public:
  static constexpr std::size_t kTableSize = 50;
  static constexpr uint8_t kModelNumber = 0x00;
  static constexpr uint8_t kFirmware = 0x02;
  static constexpr uint8_t kId = 0x03;
  static constexpr uint8_t kBaudCode = 0x04;
  static constexpr uint8_t kReturnDelay = 0x05;
  static constexpr uint8_t kTorqueEnable = 0x18;
  static constexpr uint8_t kLed = 0x19;
  static constexpr uint8_t kGoalPosition = 0x1E;
  static constexpr uint8_t kMovingSpeed = 0x20;
  static constexpr uint8_t kPresentPosition = 0x24;
  static constexpr uint8_t kPresentSpeed = 0x26;
  static constexpr uint8_t kPresentLoad = 0x28;
  static constexpr uint8_t kPresentVoltage = 0x2A;
  static constexpr uint8_t kPresentTemperature = 0x2B;
  static constexpr uint8_t kMoving = 0x2E;
  static constexpr Time kDelayUnit = 2 * kUs;

  SmartServo(Clock& clock, uint8_t id);

  uint8_t id() const { return table_[kId]; }
  Time return_delay() const { return Time{table_[kReturnDelay]} * kDelayUnit; }
  // A byte of the table as a read sees it now.
  uint8_t peek(uint8_t addr) const;
  // A write through the bus: the goal position starts a move.
  void poke(uint8_t addr, uint8_t value);
  // The scene: the servo is at `position` now, and stays there.
  void place(uint16_t position);
  uint16_t position() const;
  ServoFault fault = ServoFault::None;

 private:
  uint16_t word(uint8_t addr) const;
  void put_word(uint8_t addr, uint16_t value);

  Clock& clock_;
  std::array<uint8_t, kTableSize> table_{};
  uint16_t from_ = 0;  // position when the move began
  Time move_start_ = 0;
};

class SerialBus {
 public:
  enum class Mode : uint8_t { Plain, Echo, Rts };
  static constexpr std::size_t kLogEntries = 65536;
  static constexpr uint8_t kBroadcast = 254;
  static constexpr std::size_t kMaxServos = 32;

  struct Heard {
    Time time;  // when the frame was sampled
    uint8_t byte;
    bool device;      // said by a device (the reply wire), else heard from the program
    unsigned errors;  // kFrame* bits
  };

  SerialBus(Board& board, int port);
  ~SerialBus();
  SerialBus(const SerialBus&) = delete;
  SerialBus& operator=(const SerialBus&) = delete;

  void set_mode(Mode m);
  Mode mode() const { return mode_; }
  void set_format(const SerialFormat& f) { format_ = f; }
  const SerialFormat& format() const { return format_; }

  // False when the id is taken, out of 0..253, or the bus is full.
  bool attach_servo(uint8_t id);
  SmartServo* servo(uint8_t id);

  const RingLog<Heard>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Instruction packets the servos received, whole and with a right checksum or not.
  unsigned long packets() const { return packets_; }

 private:
  static constexpr std::size_t kMaxPacket = 260;
  static constexpr Time kPacketGap = 10 * kMs;
  enum class Parse : uint8_t { Header1, Header2, Id, Length, Body };

  void recompute();
  void heard(uint8_t byte, unsigned errors);
  void take(uint8_t byte);
  // Drops the packet being received and hunts again through its first `n` bytes after
  // the header (they are heard once more, before the byte that follows).
  void resync(std::size_t n);
  void execute();
  void answer(SmartServo& s, uint8_t error, const uint8_t* params, std::size_t n);
  void send_next();

  Board& board_;
  Wire& tx_;  // the UART's wires (comN.tx, comN.rx, comN.rts)
  Wire& rx_;
  Wire& rts_;
  Mode mode_ = Mode::Plain;
  SerialFormat format_{115200, 8, SerialParity::None, SerialStop::One};
  Wire line_;
  Wire reply_;
  int line_driver_;
  int rx_driver_;
  std::array<int, 3> tokens_{};  // subscriptions on tx, rts and reply
  FrameReader line_reader_;
  FrameReader reply_reader_;
  FrameWriter writer_;
  RingLog<Heard> log_{kLogEntries};
  std::vector<std::unique_ptr<SmartServo>> servos_;

  // The packet being received.
  Parse parse_ = Parse::Header1;
  std::array<uint8_t, kMaxPacket> packet_{};
  std::size_t got_ = 0;
  std::size_t want_ = 0;
  unsigned long packets_ = 0;
  Time last_heard_ = 0;
  // Bytes still to be heard by the parser: the one just sampled and those a resync gave
  // back, from replay_next_ to the end.
  std::array<uint8_t, 2 * kMaxPacket + 1> replay_{};
  std::size_t replay_next_ = replay_.size();

  // The status packet being sent.
  std::array<uint8_t, kMaxPacket> out_{};
  std::size_t out_len_ = 0;
  std::size_t out_next_ = 0;
  bool talking_ = false;  // from the end of an instruction to the end of its answer
  Clock::EventId answer_event_ = 0;
};

// The junctions of a board's four ports, made on first use.
struct SerialBuses : Component {
  std::array<std::unique_ptr<SerialBus>, kSerialPorts> bus;
};

// The board's junction on port 0..3 (a valid port), attached on first use.
SerialBus& serial_bus(Board& b, int port);
// The junction if the scene has made one, else null.
SerialBus* find_serial_bus(Board& b, int port);

}  // namespace tarnix::sim
