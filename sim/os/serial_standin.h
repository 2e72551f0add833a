// SPDX-License-Identifier: MIT
// The serial driver stand-in: what the simulated board's operating system offers the
// library for COM1..COM4, in virtual time.
//
// Per port it keeps the line settings and time-outs the program set, a receive queue fed
// by the UART's receiver and by the scene, the transmit side (a driver queue that feeds
// the UART's transmitter) with a log of every byte that left, RTS and break, the line
// errors seen, and faults on demand.
//
// Timing:
// - A frame is one start bit, the data bits, the parity bit if any and the stop bits;
//   8N1 is 10 bits, so at 115200 baud a byte takes 86.8 us on the line.
// - A write puts bytes into the driver queue (8192 bytes unless the program asked for
//   another size) and returns; the UART sends them one frame after another on its TX
//   wire. Each byte is logged and shown to the listeners when its stop bits are over,
//   with the RTS level of that moment.
// - A drain returns when the driver has handed every byte to the UART: when no more than
//   its FIFO holds (16 bytes, 32 in FIFO32 mode) still wait for the transmitter. The UART's
//   line status register tells when the last of them has left.
// - Reads honour the read time-outs by moving virtual time to the next arrival or to the
//   deadline, whichever comes first. A read that could only wait for ever (no time-out,
//   nothing due to arrive) returns what it has: nothing in the scene can deliver more.
// - Every driver call costs `call_cost` of virtual time, so polling loops make progress.
//   A count of the bytes waiting is a look, not an action: the clock takes it as a read
//   of the program, says until when its answer holds (the next fed byte, or the next
//   frame the UART can take off the line), and leaves out identical rounds of a loop that
//   polls it, as it does for a loop of port reads. Those rounds' calls are not counted;
//   while the call log is on, or a fault waits for one of these calls, every call is made.
//
// Differences from a real driver, on purpose: the receive queue belongs to the port, not
// to an open handle (bytes fed before opening are there after it); a transmit purge drops
// every byte the UART has not started, and nothing more. Queue sizes above 65536 bytes
// are kept at 65536. Logs keep their newest entries (kLogEntries) and count the dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "ring_log.h"
#include "uart.h"

namespace tarnix::sim {

class SerialStandin : public Component, private Uart::Driver {
 public:
  static constexpr int kPorts = 4;
  static constexpr std::size_t kTxQueueSize = 8192;
  static constexpr std::size_t kRxQueueSize = 8192;
  static constexpr std::size_t kLargestQueue = 65536;
  static constexpr std::size_t kLogEntries = 65536;

  using Parity = SerialParity;
  using Stop = SerialStop;
  using Line = SerialFormat;

  struct Timeouts {
    uint32_t read_interval = 0;
    uint32_t read_multiplier = 0;
    uint32_t read_constant = 0;
    uint32_t write_multiplier = 0;
    uint32_t write_constant = 0;
  };

  // Line errors, as the platform layer reports them.
  static constexpr unsigned kOverrun = 0x1;
  static constexpr unsigned kParity = 0x2;
  static constexpr unsigned kFraming = 0x4;
  static constexpr unsigned kBreak = 0x8;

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
    SetBreak,
    ClearErrors,
    SetQueues,
    kCount
  };

  struct CallRecord {
    Time time;
    Call call;
    uint32_t arg;   // bytes asked (read, write), 1 rx | 2 tx (purge), level (RTS, break),
                    // receive queue size (queues)
    uint32_t done;  // bytes moved (read, write), the count (waiting), errors (clear)
    bool ok;
  };
  struct TxByte {
    Time time;  // when its stop bits were over
    uint8_t byte;
    bool rts;   // RTS level at that moment
    Line line;  // the frame format it went out in: what a listener at another rate misreads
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
  // `site` is where in the program the call was made, for the idle skip.
  int waiting(int port, Clock::Site site = nullptr);
  bool read(int port, uint8_t* buf, std::size_t size, std::size_t* done);
  bool write(int port, const uint8_t* buf, std::size_t size, std::size_t* done);
  bool drain(int port);
  bool set_rts(int port, bool active);
  bool set_break(int port, bool on);
  bool clear_errors(int port, unsigned* errors);
  bool set_queues(int port, std::size_t rx, std::size_t tx);

  // --- Scene side ------------------------------------------------------------------------
  // Bytes arriving in the receive queue (not on the RX wire): the first `delay` from now,
  // the others `gap` apart (0: all at once).
  bool feed(int port, const uint8_t* bytes, std::size_t n, Time delay = 0, Time gap = 0);
  std::size_t rx_count(int port);  // arrived, not yet read
  const RingLog<TxByte>& tx_log(int port) const { return ports_[index(port)].tx_log; }
  void clear_tx_log(int port) { ports_[index(port)].tx_log.clear(); }
  // Bytes written that have not left the line yet (the one on the line included).
  std::size_t tx_pending(int port) const;
  Time tx_done_time(int port) const;  // when the last byte written will have left
  const RingLog<RtsEvent>& rts_log(int port) const { return ports_[index(port)].rts_log; }
  void clear_rts_log(int port) { ports_[index(port)].rts_log.clear(); }
  bool rts(int port) const { return ports_[index(port)].rts; }
  bool breaking(int port) const { return ports_[index(port)].brk; }
  bool is_open(int port) const { return ports_[index(port)].open; }
  // The settings as they are, open or not; setting them is the scene choosing what the
  // program finds at open.
  const Line& line(int port) const { return ports_[index(port)].line; }
  void set_scene_line(int port, const Line& l);
  const Timeouts& timeouts(int port) const { return ports_[index(port)].timeouts; }
  void set_scene_timeouts(int port, const Timeouts& t) { ports_[index(port)].timeouts = t; }
  const std::string& device(int port) const { return ports_[index(port)].device; }
  // A break the scene leaves on the line, as an earlier user of the port might.
  void set_scene_break(int port, bool on);
  // Line errors pending (the scene may add some, as noise on the line would).
  unsigned line_errors(int port) const { return ports_[index(port)].errors; }
  void add_line_errors(int port, unsigned errors) { ports_[index(port)].errors |= errors; }
  std::size_t rx_queue_size(int port) const { return ports_[index(port)].rx_limit; }
  std::size_t tx_queue_size(int port) const { return ports_[index(port)].tx_limit; }

  // After `after` more calls of that kind succeed, the next `count` fail (count < 0:
  // every call, 0: none).
  void set_fault(int port, Call call, int count, unsigned after = 0);
  // Writes succeed but the driver takes no byte.
  void set_write_stall(int port, bool on) { ports_[index(port)].stall = on; }
  // The byte received `after` bytes from now comes out of the receiver with its bits
  // flipped by `flip` (noise at the receiver; the RX wire shows the byte as it was).
  void corrupt_rx(int port, std::size_t after, uint8_t flip);

  unsigned long call_count(int port, Call call) const;
  bool call_logging = false;  // the call log can grow fast under polling: off by default
  const RingLog<CallRecord>& call_log(int port) const { return ports_[index(port)].calls; }
  void clear_call_log(int port) { ports_[index(port)].calls.clear(); }

  // Called for every byte as it leaves the line (after it was logged).
  using TxListener = std::function<void(int port, const TxByte&)>;
  void add_tx_listener(TxListener fn) { listeners_.push_back(std::move(fn)); }

  static bool valid_port(int port) { return port >= 0 && port < kPorts; }
  static Time frame_time(const Line& l) { return sim::frame_time(l); }

  Time call_cost = 2 * kUs;

 private:
  struct Incoming {
    Time at;
    uint8_t byte;
  };
  struct Port {
    bool open = false;
    std::string device;
    Line line;
    Timeouts timeouts;
    ByteRing rx{kLargestQueue};
    std::size_t rx_limit = kRxQueueSize;
    std::vector<Incoming> incoming;  // fed, not yet arrived, in time order (ties: feed order)
    ByteRing tx{kLargestQueue};      // waiting for the transmitter
    Line on_line;                    // the format of the frame the transmitter is sending
    std::size_t tx_limit = kTxQueueSize;
    RingLog<TxByte> tx_log{kLogEntries};
    bool rts = false;
    RingLog<RtsEvent> rts_log{kLogEntries};
    bool brk = false;
    unsigned errors = 0;
    bool stall = false;
    std::size_t corrupt_after = 0;
    uint8_t corrupt_flip = 0;  // 0: no corruption armed
    std::array<int, static_cast<std::size_t>(Call::kCount)> faults{};
    std::array<unsigned, static_cast<std::size_t>(Call::kCount)> fault_after{};
    std::array<unsigned long, static_cast<std::size_t>(Call::kCount)> counts{};
    RingLog<CallRecord> calls{kLogEntries};
  };

  static std::size_t index(int port) { return static_cast<std::size_t>(port); }
  // Charges the call's cost and counts it; false if the call is to fail now.
  bool begin(int port, Call call);
  // For a call that only looks: charges the cost as a read the clock may skip across and
  // true, or false for the whole path of begin() (port closed, a fault armed for the
  // call, the call log on). end_look() records the answer.
  bool begin_look(int port, Call call, Clock::Site site);
  void end_look(int port, uint32_t answer);
  Time rx_holds_until(const Port& p, int port) const;
  bool finish(int port, Call call, bool ok, uint32_t arg = 0, uint32_t done = 0);
  Port* open_port(int port);
  void deliver(Port& p);
  void arrive(Port& p, uint8_t byte);
  void kick(int port);
  Uart& uart(int port) const { return *uarts_[index(port)]; }

  // Uart::Driver
  void uart_sent(int port, uint8_t byte) override;
  void uart_received(int port, uint8_t byte, unsigned errors) override;
  std::size_t uart_queued(int port) const override { return ports_[index(port)].tx.size(); }

  friend SerialStandin& serial_standin(Board& b);

  Board& board_;
  std::array<Uart*, kPorts> uarts_{};
  std::array<Port, kPorts> ports_;
  std::vector<TxListener> listeners_;
};

// The board's stand-in, attached on first use (a fresh board starts without one). Found
// once: every driver call comes through here.
SerialStandin& serial_standin(Board& b);

}  // namespace tarnix::sim
