// SPDX-License-Identifier: MIT
// For the module tests run on the library's test twin: the simulated machine's system
// services are the simulated board's. The stand-in COREDLL.dll is given, before any test
// runs, the board's virtual milliseconds for the tick count, the board's thread stand-in
// for the priority levels, the board's refusals for the heap and the board's serial
// driver for "COM1:" to "COM4:", so the tests see the board as the tests of the
// simulator's own platform layer do. The library's serial driver (serial_wince.cpp)
// talks to the board's through the system's calls, which are turned back into the
// board's here.
//
// The system's levels count down from 0, the highest; the board's count up to 99, its
// highest: level L is the board's 99 - L, which maps the highest onto the highest and
// gives back whatever a saved level was.
#include <windows.h>

#include <array>
#include <cstring>

#include "board_hooks.h"
#include "coredll_standin.h"

namespace {

namespace board = tarnix::board;
using tarnix::platform::Parity;
using tarnix::platform::StopBits;

constexpr int kBoardHighest = 99;
constexpr int kErrorReturn = 0x7FFFFFFF;

int level() {
  int p = 0;
  return board_thread_read(&p) ? kBoardHighest - p : kErrorReturn;
}

bool set_level(int level) {
  return board_thread_set(kBoardHighest - level);
}

// --- The serial driver -----------------------------------------------------------------
// The board's handle of each open port; the flag word of the DCB last set, which the
// board's driver has no use for (it is always raw).
std::array<int, 4> g_handle{-1, -1, -1, -1};
std::array<DWORD, 4> g_dcb_flags{};

constexpr DWORD kBinary = 0x1;
constexpr size_t kFlagWordOffset = 2 * sizeof(DWORD);

bool open(int port) {
  int h = board_serial_open(port);
  if (h < 0) return false;
  g_handle[static_cast<size_t>(port)] = h;
  g_dcb_flags[static_cast<size_t>(port)] = kBinary;
  return true;
}
int handle(int port) {
  return g_handle[static_cast<size_t>(port)];
}
int close(int port) {
  board_serial_close(handle(port));
  g_handle[static_cast<size_t>(port)] = -1;
  return TRUE;
}
int read(int port, void* buf, uint32_t size, uint32_t* done) {
  size_t n = 0;
  bool ok = board_serial_read(handle(port), buf, size, &n);
  if (done != nullptr) *done = static_cast<uint32_t>(n);
  return ok;
}
int write(int port, const void* buf, uint32_t size, uint32_t* done) {
  size_t n = 0;
  bool ok = board_serial_write(handle(port), buf, size, &n);
  if (done != nullptr) *done = static_cast<uint32_t>(n);
  return ok;
}
int flush(int port) {
  return board_serial_drain(handle(port));
}
int get_state(int port, void* to) {
  board::SerialLine line{};
  if (!board_serial_get_line(handle(port), &line)) return FALSE;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  std::memcpy(reinterpret_cast<char*>(&dcb) + kFlagWordOffset,
              &g_dcb_flags[static_cast<size_t>(port)], sizeof(DWORD));
  dcb.BaudRate = line.baud;
  dcb.ByteSize = line.data_bits;
  dcb.Parity = static_cast<BYTE>(line.parity);
  dcb.StopBits = static_cast<BYTE>(line.stop_bits);
  std::memcpy(to, &dcb, sizeof dcb);
  return TRUE;
}
int set_state(int port, const void* from) {
  DCB dcb;
  std::memcpy(&dcb, from, sizeof dcb);
  board::SerialLine line{static_cast<uint32_t>(dcb.BaudRate), dcb.ByteSize,
                         static_cast<Parity>(dcb.Parity), static_cast<StopBits>(dcb.StopBits)};
  if (!board_serial_set_line(handle(port), &line)) return FALSE;
  std::memcpy(&g_dcb_flags[static_cast<size_t>(port)],
              reinterpret_cast<const char*>(&dcb) + kFlagWordOffset, sizeof(DWORD));
  return TRUE;
}
int get_timeouts(int port, void* to) {
  board::SerialTimeouts t{};
  if (!board_serial_get_timeouts(handle(port), &t)) return FALSE;
  COMMTIMEOUTS c{t.read_interval, t.read_multiplier, t.read_constant, t.write_multiplier,
                 t.write_constant};
  std::memcpy(to, &c, sizeof c);
  return TRUE;
}
int set_timeouts(int port, const void* from) {
  COMMTIMEOUTS c;
  std::memcpy(&c, from, sizeof c);
  board::SerialTimeouts t{c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier,
                          c.ReadTotalTimeoutConstant, c.WriteTotalTimeoutMultiplier,
                          c.WriteTotalTimeoutConstant};
  return board_serial_set_timeouts(handle(port), &t);
}
int clear_break(int port) {
  return board_serial_set_break(handle(port), false);
}
// Reading the errors clears them, as the system's call does; the queue count comes with
// them when a COMSTAT is asked for.
int clear_error(int port, uint32_t* errors, void* stat) {
  if (stat != nullptr) {
    int waiting = board_serial_waiting(handle(port));
    if (waiting < 0) return FALSE;
    COMSTAT s{};
    s.cbInQue = static_cast<DWORD>(waiting);
    std::memcpy(stat, &s, sizeof s);
  }
  unsigned found = 0;
  if (!board_serial_clear_errors(handle(port), &found)) return FALSE;
  if (errors != nullptr) {
    *errors = ((found & tarnix::platform::kLineOverrun) != 0 ? CE_OVERRUN : 0) |
              ((found & tarnix::platform::kLineParity) != 0 ? CE_RXPARITY : 0) |
              ((found & tarnix::platform::kLineFraming) != 0 ? CE_FRAME : 0) |
              ((found & tarnix::platform::kLineBreak) != 0 ? CE_BREAK : 0);
  }
  return TRUE;
}
int setup(int port, uint32_t in_queue, uint32_t out_queue) {
  return board_serial_set_queues(handle(port), in_queue, out_queue);
}
int purge(int port, uint32_t flags) {
  return board_serial_purge(handle(port), (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0,
                            (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0);
}
int escape(int port, uint32_t function) {
  if (function != SETRTS && function != CLRRTS) return FALSE;
  return board_serial_set_rts(handle(port), function == SETRTS);
}

constexpr StandinSerialRoute kBoardSerial{
    open,         close,        read,        write,       flush, get_state, set_state,
    get_timeouts, set_timeouts, clear_break, clear_error, setup, purge,     escape};

struct BoardServices {
  BoardServices() {
    standin_SetTickSource(board_clock_ms);
    standin_SetPrioritySource(level, set_level);
    standin_SetHeapRefusal(board_allocations_fail);
    standin_SetSerialRoute(&kBoardSerial);
  }
};
const BoardServices g_board_services;

}  // namespace
