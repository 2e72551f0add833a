// SPDX-License-Identifier: MIT
// Process-wide state of the serial-port module, for its sources and its tests.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"

namespace tarnix::com {

inline constexpr int kPorts = 4;

// True for ports 0 to 3. Any other number records error 704 ("serial port %d doesn't
// exist") and the caller returns its failure value without touching a port or a table.
bool valid_port(int com);
// A valid port that is open. A closed one records 704 "COM%d isn't opened".
bool usable(int com);
// Formats into the module's 512-byte buffer, cut at 511 characters; returns the length
// of the text (0 for a format the C library cannot render).
// A null format gives -1.
int format(char (&buf)[512], const char* fmt, va_list ap);
// Refuses a null format of `fn` (704), or the port itself; always true, for the caller's
// failure exit.
bool refuse_format(int com, const char* fn);

// A chunk of a send or a receive gives up after this long without progress.
inline constexpr uint32_t kChunkTimeoutMs = 5000;

// The driver's handle of a port.
int handle_of(int com);
// The UART's transmitter, after the driver's drain: true once the last stop bit is out,
// false when it is still busy after transmitter_bound_ms.
bool transmitter_empties(int com);

// Lets what was handed to the driver of an open port leave the line: the driver's drain
// (every byte handed to the UART), then the UART's transmitter until its last stop bit is
// out, that wait bounded by transmitter_bound_ms. Records nothing.
enum class Drain { Done, DriverFailed, TransmitterBusy };
Drain drain_line(int com);
// The longest wait for the transmitter of a port to empty, at its present settings.
uint32_t transmitter_bound_ms(int com);
// Before a change of what the line carries (rate, format, turbo or FIFO mode, the
// settings given back at close): the bytes already handed over go out as they were sent.
// A line that does not empty is reported as a warning of `fn`, and the change goes on.
void settle_line(int com, const char* fn);

// Every global of the module (those of its transfers too) back to its value at load time,
// as a fresh process has it (for tests). No port is closed.
void reset_state();

}  // namespace tarnix::com

extern "C" {
// The driver record of a port: the settings applied (new) and found at open (old).
// The line settings and time-outs play the parts of the driver's DCB and COMMTIMEOUTS.
struct COM_Info {
  int handle;
  tarnix::platform::SerialLine newstate;
  tarnix::platform::SerialLine oldstate;
  tarnix::platform::SerialTimeouts newtimeouts;
  tarnix::platform::SerialTimeouts oldtimeouts;
};

extern int COM_ioSection[tarnix::com::kPorts];
extern COM_Info COM_info[tarnix::com::kPorts];
extern bool COM_oldTurboMode[tarnix::com::kPorts];
extern bool COM_oldFIFO32Mode[tarnix::com::kPorts];
extern int COM_duplex[tarnix::com::kPorts];
extern uint16_t COM_baseAddr[tarnix::com::kPorts];
// The sending thread's priority saved by an RTS-switched send; kPriorityError: nothing
// to restore.
extern int COM_oldPriority;
}
