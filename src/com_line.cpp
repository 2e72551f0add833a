// SPDX-License-Identifier: MIT
// Serial ports, beneath opening and transfers alike: the module's state, the port checks
// every call starts with, and the end of transmission (the driver's drain, then the
// UART's transmitter until its last stop bit is out), which both a change of settings
// and the transfers wait for.
#include <cstdio>

#include "com.h"
#include "com_state.h"
#include "common.h"
#include "io.h"
#include "platform/platform.h"

namespace plat = tarnix::platform;
using tarnix::com::kPorts;

extern "C" {
int COM_ioSection[kPorts] = {-1, -1, -1, -1};
COM_Info COM_info[kPorts] = {
    {-1, {}, {}, {}, {}}, {-1, {}, {}, {}, {}}, {-1, {}, {}, {}, {}}, {-1, {}, {}, {}, {}}};
bool COM_oldTurboMode[kPorts] = {};
bool COM_oldFIFO32Mode[kPorts] = {};
int COM_duplex[kPorts] = {COM_FDUPLEX, COM_FDUPLEX, COM_FDUPLEX, COM_FDUPLEX};
uint16_t COM_baseAddr[kPorts] = {};
int COM_oldPriority = tarnix::platform::kPriorityError;
}

namespace {

constexpr int kErrDriver = 704;

// Line status register (16550 layout): both transmit bits set once the last stop bit
// has left the UART.
constexpr uint16_t kLineStatus = 5;
constexpr uint8_t kTransmitterIdle = 0x60;
// The end-of-transmission wait is bounded by what no working UART can take: twice the
// line time of a full FIFO32 and the shifter, on top of a chunk's time-out. A UART that
// still reports a busy transmitter then will not empty at all, and RTS must not stay
// active (it would hold the bus) with the thread at the highest priority.
constexpr uint32_t kLargestFifo = 32;
constexpr uint32_t kSlowestBaud = 50;
constexpr uint32_t kMsPerSecond = 1000;

uint32_t frame_bits(const plat::SerialLine& l) {
  uint32_t bits = 1u + l.data_bits + (l.parity != plat::Parity::None ? 1u : 0u);
  return bits + (l.stop_bits == plat::StopBits::One ? 1u : 2u);
}

}  // namespace

namespace tarnix::com {

bool valid_port(int com) {
  if (com >= 0 && com < kPorts) return true;
  err_SetMsg(kErrDriver, "serial port %d doesn't exist", com);
  return false;
}

bool usable(int com) {
  if (!valid_port(com)) return false;
  if (COM_ioSection[com] != -1) return true;
  err_SetMsg(kErrDriver, "COM%d isn't opened", com + 1);
  return false;
}

int handle_of(int com) {
  return COM_info[com].handle;
}

bool transmitter_empties(int com) {
  uint16_t status = static_cast<uint16_t>(COM_baseAddr[com] + kLineStatus);
  uint32_t bound = transmitter_bound_ms(com);
  uint32_t start = timer_nowtime();
  while ((io_inpb(status) & kTransmitterIdle) != kTransmitterIdle)
    if (timer_nowtime() - start > bound) return false;
  return true;
}

uint32_t transmitter_bound_ms(int com) {
  const plat::SerialLine& l = COM_info[com].newstate;
  uint32_t baud = l.baud != 0 ? l.baud : kSlowestBaud;
  uint32_t drain_ms = (kLargestFifo + 1) * frame_bits(l) * kMsPerSecond / baud + 1;
  return kChunkTimeoutMs + 2 * drain_ms;
}

Drain drain_line(int com) {
  if (!plat::serial_drain(handle_of(com))) return Drain::DriverFailed;
  return transmitter_empties(com) ? Drain::Done : Drain::TransmitterBusy;
}

void settle_line(int com, const char* fn) {
  switch (drain_line(com)) {
    case Drain::Done:
      return;
    case Drain::DriverFailed:
      errmsg("WARNING: %s() can't drain COM%d: bytes still queued may go out in other settings!\n",
             fn, com + 1);
      return;
    case Drain::TransmitterBusy:
      errmsg(
          "WARNING: %s() finds the transmitter of COM%d still busy after %lu ms: its last "
          "bytes may be lost!\n",
          fn, com + 1, static_cast<unsigned long>(transmitter_bound_ms(com)));
      return;
  }
}

void reset_state() {
  for (int com = 0; com < kPorts; ++com) {
    COM_ioSection[com] = -1;
    COM_info[com] = {-1, {}, {}, {}, {}};
    COM_oldTurboMode[com] = false;
    COM_oldFIFO32Mode[com] = false;
    COM_duplex[com] = COM_FDUPLEX;
    COM_baseAddr[com] = 0;
  }
  COM_oldPriority = plat::kPriorityError;
}

}  // namespace tarnix::com
