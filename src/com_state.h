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
int format(char (&buf)[512], const char* fmt, va_list ap);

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
