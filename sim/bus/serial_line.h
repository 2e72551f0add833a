// SPDX-License-Identifier: MIT
// A serial line: the frame format, and the frame writer and reader that put bytes on a
// wire and take them off it. The UARTs and the devices on a serial port use both.
//
// A frame is idle high (mark), a start bit low (space), the data bits LSB first, the
// parity bit if any, then one, one and a half or two stop bits at mark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "clock.h"
#include "wire.h"

namespace tarnix::sim {

// The board's serial ports, COM1 to COM4 (0 to 3 where a port is counted from 0).
inline constexpr int kSerialPorts = 4;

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

}  // namespace tarnix::sim
