// SPDX-License-Identifier: MIT
// A VCD trace of named wires of the board, in virtual time, for PulseView, GTKWave and
// sigrok-cli.
//
// The writer observes each wire and writes every level change as it happens, so a trace
// costs nothing until a wire moves. It hears of a change before the models on the wire
// do, so a model's reaction at the same instant (a device answering a clock edge) comes
// after its cause in the file, as a logic analyser would show it.
//
// The file keeps to what sigrok's VCD input reads in every version:
// - one scalar 1-bit `wire` per pin and `$timescale 1 ns $end` (a coarser unit on
//   request: a servo trace of seconds at 1 us keeps sigrok's sample count sane; a change
//   goes at the start of the unit it falls in);
// - time 0 of the file is the virtual time the trace started at (the header's $comment
//   gives it), so sigrok does not turn the board's earlier life into idle samples;
// - the initial values of every wire right after #0, then the changes in time order;
// - a wire that changes twice at one instant (or within one unit) (a pulse of no width, e.g. two
// port writes
//   the clock model charges nothing for) has its later change moved 1 ns on, so the pulse
//   stays visible; a change of another wire at that instant then goes at the moved
//   time too, so the file stays in order;
// - a final timestamp after the last change, or the decoders miss the last event (a stop
//   condition, the last bit of a frame).
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "clock.h"
#include "wire.h"

namespace tarnix::sim {

class VcdTrace : public Component {
 public:
  explicit VcdTrace(Board& board) : board_(board) {}
  ~VcdTrace() override;
  VcdTrace(const VcdTrace&) = delete;
  VcdTrace& operator=(const VcdTrace&) = delete;

  // Traces the board wire `wire` ("gpio3.4") under `vcd_name` ("scl"). Only while no
  // trace is running; false for an unknown wire, a name VCD cannot carry (empty, blanks,
  // '$') or a name already taken.
  bool add(const std::string& wire, const std::string& vcd_name);
  // Opens `path` and writes the header and the initial values. False when no wire was
  // added, the file cannot be opened, or a trace is running.
  bool start(const std::string& path);
  // Writes the final timestamp and closes the file. A later start() writes a new file of
  // the same wires.
  void stop();
  bool running() const { return out_.is_open(); }
  // The file's time unit in ns: 1, 10 or 100 ns, us or ms (1 ns unless set). Only while
  // no trace is running; false for a unit VCD cannot name.
  bool set_timescale(Time unit);
  Time timescale() const { return unit_; }
  // "1 ns", "10 us"...; null for a unit VCD cannot name.
  static const char* timescale_name(Time unit);
  size_t wire_count() const { return signals_.size(); }

 private:
  struct Signal {
    std::string wire_name;
    std::string vcd_name;
    std::string id;  // the VCD identifier code
    // The value line after its level character: the code and the newline, padded, so
    // that it goes to the buffer in one copy of fixed size.
    std::array<char, 8> line{};
    size_t line_size = 0;
    Wire* wire = nullptr;
    int token = 0;  // listener subscription while running
    Time last = 0;  // file time of this signal's last value
  };

  void on_change(size_t index, bool level);
  // Virtual time since the start, in file units.
  Time file_units() const;
  // Moves the file to time `t` (written only when it moves on).
  void seek(Time t);
  // The lines go together in pending_ and to the file in large writes.
  void put_value(const Signal& s, bool level);
  // Room for up to `most` bytes, of which `used` are kept: a line copied with the padding
  // of a fixed-size copy overwrites nothing that is kept.
  char* room(size_t most, size_t used);
  void flush();
  // The wire is still the board's: a component that registered it may be gone.
  bool alive(const Signal& s) const;
  void unsubscribe_all();
  static std::string id_code(size_t index);

  Board& board_;
  std::vector<Signal> signals_;
  std::ofstream out_;
  // The lines not yet written, pending_[0] to pending_[fill_]: they go to the file when
  // the buffer is full, and at the stop.
  static constexpr size_t kBuffer = size_t{1} << 16;
  std::vector<char> pending_;
  size_t fill_ = 0;
  Time origin_ = 0;     // virtual time of file time 0
  Time file_time_ = 0;  // the last timestamp written
  // file_time_ in decimal, in stamp_[stamp_first_] up to stamp_[kStampEnd], which holds
  // the line's newline; the padding after it lets every timestamp line be copied with
  // one copy of fixed size.
  static constexpr size_t kStampEnd = 24;
  static constexpr size_t kStampCopy = kStampEnd + 1;
  std::array<char, kStampEnd + kStampCopy> stamp_{};
  size_t stamp_first_ = 0;
  Time unit_ = 1;  // ns per file unit
};

}  // namespace tarnix::sim
