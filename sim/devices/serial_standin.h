// The serial driver stand-in: what the simulated board's operating system offers the
// library for COM1..COM4, in virtual time.
//
// Per port it keeps the line settings and time-outs the program set, a receive queue the
// scene feeds, the transmit side (a driver queue drained at the line rate) with a log of
// every byte that left, the RTS line with a log of its changes, and faults on demand.
//
// Timing:
// - A frame is one start bit, the data bits, the parity bit if any and the stop bits;
//   8N1 is 10 bits, so at 115200 baud a byte takes 86.8 us on the line.
// - A write puts bytes into the driver queue (8192 bytes) and returns; they leave one
//   frame after another. Each byte is logged, echoed (on a port set to echo) and shown
//   to the listeners when its last bit has left, with the RTS level of that moment.
// - A drain returns when the last byte written has left the line (tx_done_time()).
// - Reads honour the read time-outs by moving virtual time to the next arrival or to the
//   deadline, whichever comes first. A read that could only wait for ever (no time-out,
//   nothing due to arrive) returns what it has: nothing in the scene can deliver more.
// - Every driver call costs `call_cost` of virtual time, so polling loops make progress.
//
// Differences from a real driver, on purpose: the receive queue has no size limit and
// belongs to the port, not to an open handle (bytes fed before opening are there after
// it); a transmit purge drops every byte the UART has not started, and nothing more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board.h"

namespace tarnix::sim {

class SerialStandin : public Component {
 public:
  static constexpr int kPorts = 4;
  static constexpr std::size_t kTxQueueSize = 8192;

  enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
  enum class Stop : uint8_t { One, OneHalf, Two };

  struct Line {
    uint32_t baud = 9600;
    uint8_t data_bits = 8;
    Parity parity = Parity::None;
    Stop stop = Stop::One;
  };
  struct Timeouts {
    uint32_t read_interval = 0;
    uint32_t read_multiplier = 0;
    uint32_t read_constant = 0;
    uint32_t write_multiplier = 0;
    uint32_t write_constant = 0;
  };

  // The driver calls, for the call counts, the call log and faults.
  enum class Call : uint8_t {
    Open,
    Close,
    GetLine,
    SetLine,
    GetTimeouts,
    SetTimeouts,
    Purge,
    Waiting,
    Read,
    Write,
    Drain,
    SetRts,
    kCount
  };

  struct CallRecord {
    Time time;
    Call call;
    uint32_t arg;   // bytes asked (read, write), 1 rx | 2 tx (purge), level (RTS)
    uint32_t done;  // bytes moved (read, write), the count (waiting)
    bool ok;
  };
  struct TxByte {
    Time time;  // when its last bit left the line
    uint8_t byte;
    bool rts;  // RTS level at that moment
  };
  struct RtsEvent {  // one per RTS call, also when the level does not change
    Time time;
    bool active;
  };

  explicit SerialStandin(Board& b);
  ~SerialStandin() override;
  SerialStandin(const SerialStandin&) = delete;
  SerialStandin& operator=(const SerialStandin&) = delete;

  // --- Driver side: the platform layer's serial functions, port by port -----------------
  bool set_device(int port, const char* path);
  bool open(int port);
  void close(int port);
  bool get_line(int port, Line* out);
  bool set_line(int port, const Line& line);
  bool get_timeouts(int port, Timeouts* out);
  bool set_timeouts(int port, const Timeouts& t);
  bool purge(int port, bool rx, bool tx);
  int waiting(int port);
  bool read(int port, uint8_t* buf, std::size_t size, std::size_t* done);
  bool write(int port, const uint8_t* buf, std::size_t size, std::size_t* done);
  bool drain(int port);
  bool set_rts(int port, bool active);

  // --- Scene side ------------------------------------------------------------------------
  // Bytes arriving on the receive line: the first `delay` from now, the others `gap`
  // apart (0: all at once).
  bool feed(int port, const uint8_t* bytes, std::size_t n, Time delay = 0, Time gap = 0);
  std::size_t rx_count(int port);  // arrived, not yet read
  const std::vector<TxByte>& tx_log(int port) const { return ports_[index(port)].tx_log; }
  void clear_tx_log(int port) { ports_[index(port)].tx_log.clear(); }
  std::size_t tx_pending(int port) const { return ports_[index(port)].pending.size(); }
  Time tx_done_time(int port) const;  // when the last byte written will have left
  const std::vector<RtsEvent>& rts_log(int port) const { return ports_[index(port)].rts_log; }
  bool rts(int port) const { return ports_[index(port)].rts; }
  bool is_open(int port) const { return ports_[index(port)].open; }
  // The settings as they are, open or not; setting them is the scene choosing what the
  // program finds at open.
  const Line& line(int port) const { return ports_[index(port)].line; }
  void set_scene_line(int port, const Line& l) { ports_[index(port)].line = l; }
  const Timeouts& timeouts(int port) const { return ports_[index(port)].timeouts; }
  void set_scene_timeouts(int port, const Timeouts& t) { ports_[index(port)].timeouts = t; }
  const std::string& device(int port) const { return ports_[index(port)].device; }

  // The next `count` calls of that kind fail (count < 0: every call, 0: none).
  void set_fault(int port, Call call, int count);
  // Writes succeed but the driver takes no byte.
  void set_write_stall(int port, bool on) { ports_[index(port)].stall = on; }
  // A self-feedback bus: every byte that leaves comes back on the receive line.
  void set_echo(int port, bool on) { ports_[index(port)].echo = on; }

  unsigned long call_count(int port, Call call) const;
  bool call_logging = false;  // the call log can grow fast under polling: off by default
  const std::vector<CallRecord>& call_log(int port) const { return ports_[index(port)].calls; }
  void clear_call_log(int port) { ports_[index(port)].calls.clear(); }

  // Called for every byte as it leaves the line (after it was logged and echoed).
  using TxListener = std::function<void(int port, const TxByte&)>;
  void add_tx_listener(TxListener fn) { listeners_.push_back(std::move(fn)); }

  static bool valid_port(int port) { return port >= 0 && port < kPorts; }
  // Line time of one frame in nanoseconds; 0 for a baud rate of 0.
  static Time frame_time(const Line& l);

  Time call_cost = 2 * kUs;

 private:
  struct Pending {
    Time start;
    Time end;
    uint8_t byte;
    Clock::EventId event;
  };
  struct Port {
    bool open = false;
    std::string device;
    Line line;
    Timeouts timeouts;
    std::deque<uint8_t> rx;
    std::multimap<Time, uint8_t> incoming;  // fed, not yet arrived; ties keep feed order
    std::deque<Pending> pending;
    Time line_free = 0;  // when the transmitter finishes the last queued byte
    std::vector<TxByte> tx_log;
    bool rts = false;
    std::vector<RtsEvent> rts_log;
    bool echo = false;
    bool stall = false;
    std::array<int, static_cast<std::size_t>(Call::kCount)> faults{};
    std::array<unsigned long, static_cast<std::size_t>(Call::kCount)> counts{};
    std::vector<CallRecord> calls;
  };

  static std::size_t index(int port) { return static_cast<std::size_t>(port); }
  // Charges the call's cost and counts it; false if the call is to fail now.
  bool begin(int port, Call call);
  bool finish(int port, Call call, bool ok, uint32_t arg = 0, uint32_t done = 0);
  Port* open_port(int port);
  void deliver(Port& p);
  void byte_left(int port);
  bool accept_byte(int port, uint8_t byte);

  Board& board_;
  std::array<Port, kPorts> ports_;
  std::vector<TxListener> listeners_;
};

// The board's stand-in, attached on first use (a fresh board starts without one).
SerialStandin& serial_standin(Board& b);

}  // namespace tarnix::sim
