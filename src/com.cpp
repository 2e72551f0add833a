// SPDX-License-Identifier: MIT
// Serial ports, opening and settings: the bus mode each board version gives a port, the
// south-bridge enable, turbo and FIFO32 bits and the UART base, opening and closing
// through the platform's serial driver, baud-rate codes and frame formats.
//
// The driver's line settings and time-outs stand for the DCB and COMMTIMEOUTS of the
// port: `newstate` is what the library applies, `oldstate` what it found and gives back.
// The driver opens every port raw (binary, no flow control, no character processing),
// which is the configuration the library wants; what is left to set is the rate and the
// frame format.
#include "com.h"

#include <cstdio>

#include "com_state.h"
#include "common.h"
#include "export.h"
#include "io.h"
#include "platform/platform.h"

namespace plat = tarnix::platform;
using tarnix::com::kPorts;
using tarnix::com::usable;
using tarnix::com::valid_port;

namespace {

constexpr int kErrAlreadyOpen = 700;
constexpr int kErrNotEnabled = 702;
constexpr int kErrDriver = 704;

// South bridge: COM1 has an 8-bit configuration register and a base register of its
// own; COM2 to COM4 keep both in one 32-bit register.
constexpr int kCom1 = 0;
constexpr uint8_t COM_sbCfgReg[kPorts] = {0x53, 0xA0, 0xA4, 0xA8};
constexpr uint8_t COM_sbAddrReg[kPorts] = {0x54, 0xA0, 0xA4, 0xA8};
constexpr uint32_t kBaseMask = 0xFFF8;

struct ConfigBits {
  uint32_t enabled;  // set by the firmware when it enabled the port
  uint32_t turbo;
  uint32_t fifo32;
};
constexpr ConfigBits kCom1Bits{0x80, 0x40, 0x10};
constexpr ConfigBits kComBits{0x800000, 0x400000, 0x200000};

const ConfigBits& bits_of(int com) {
  return com == kCom1 ? kCom1Bits : kComBits;
}

uint32_t read_config(int com) {
  return com == kCom1 ? read_sb_regb(COM_sbCfgReg[com]) : read_sb_reg(COM_sbCfgReg[com]);
}

void write_config(int com, uint32_t value) {
  if (com == kCom1)
    write_sb_regb(COM_sbCfgReg[com], static_cast<uint8_t>(value));
  else
    write_sb_reg(COM_sbCfgReg[com], value);
}

// Read-modify-write of one configuration bit; the other bits go back as read.
void change_config(int com, uint32_t bit, bool on) {
  uint32_t r = read_config(com);
  write_config(com, on ? (r | bit) : (r & ~bit));
}

// Turbo mode changes the line rate and a FIFO mode change may clear the FIFO: on an open
// port the bytes handed over leave first.
void settle_if_open(int com, const char* fn) {
  if (COM_ioSection[com] != -1) tarnix::com::settle_line(com, fn);
}

void set_turbo(int com, bool on) {
  if (io_CpuID() == CPU_QZR2_V3) change_config(com, bits_of(com).turbo, on);
}

void set_fifo32(int com, bool on) {
  change_config(com, bits_of(com).fifo32, on);
}

// --- Bus modes ------------------------------------------------------------------------------
constexpr int kDefaultRequest = COM_DEFAULT_DUPLEX;

// Ports where the caller's request counts: any non-zero request gives self-feedback.
int feedback_if_asked(int d) {
  return d != 0 ? COM_HDUPLEX : COM_FDUPLEX;
}

// COM1 on the boards that let the caller choose: 1 and 3 self-feedback, 2 RTS-switched,
// anything else plain.
int caller_choice(int d) {
  if (d == COM_HDUPLEX || d == COM_HDUPLEX_ANY) return COM_HDUPLEX;
  if (d == COM_HDUPLEX_RTS) return COM_HDUPLEX_RTS;
  return COM_FDUPLEX;
}

int bus_mode(int version, int com, int d) {
  constexpr int kCom3 = 2, kCom4 = 3;
  if (com == kCom3) return feedback_if_asked(d);  // the same on every board
  switch (version) {
    case VTVER_97:
      if (com == kCom1) return caller_choice(d);
      return com == kCom4 ? COM_HDUPLEX : COM_FDUPLEX;
    case VTVER_98:
      if (com == kCom1) return caller_choice(d);
      return com == kCom4 ? COM_HDUPLEX_RTS : COM_FDUPLEX;
    case VTVER_99:
      return com == kCom4 ? COM_HDUPLEX_RTS : COM_FDUPLEX;
    case VTVER_100:
    case VTVER_101:
      return com == kCom4 ? COM_HDUPLEX : COM_FDUPLEX;
    default:  // 50 and 110
      return com == kCom4 ? feedback_if_asked(d) : COM_FDUPLEX;
  }
}

// --- Baud-rate codes and frame formats -----------------------------------------------------------
struct BaudCode {
  unsigned code;
  uint32_t rate;
};
constexpr BaudCode kBaudCodes[] = {{1, 115200}, {2, 57600}, {3, 38400}, {6, 19200}, {12, 9600},
                                   {24, 4800},  {48, 2400}, {96, 1200}, {384, 300}, {2304, 50}};
constexpr unsigned kTurboRequest = COM_UBAUD_TURBO;
constexpr unsigned kTurboCodes[] = {0x8002, 0x8003, 0x8006};

constexpr int kFewestDataBits = 5;
constexpr uint8_t kRawDataBits = 8;
constexpr std::size_t kQueueBytes = 8192;
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

void release(int com) {
  io_Close(COM_ioSection[com]);
  COM_ioSection[com] = -1;
}

void close_handle(int com) {
  plat::serial_close(COM_info[com].handle);
  COM_info[com].handle = -1;
}

bool apply_line(int com) {
  if (plat::serial_set_line(COM_info[com].handle, COM_info[com].newstate)) return true;
  err_SetMsg(kErrDriver, "fail to set DCB settings");
  return false;
}

// A baud-rate code applied, with the turbo bit it asks for (com_SetBaud without the wait).
bool set_baud(int com, unsigned int code);

}  // namespace

TARNIX_API bool com_InUse(int com) {
  return com >= 0 && com < kPorts && COM_ioSection[com] != -1;
}

TARNIX_API bool com_IsTurboMode(int com) {
  if (com < 0 || com >= kPorts || io_CpuID() != CPU_QZR2_V3) return false;
  return (read_config(com) & bits_of(com).turbo) != 0;
}

TARNIX_API void com_EnableTurboMode(int com) {
  if (!valid_port(com) || io_CpuID() != CPU_QZR2_V3) return;
  settle_if_open(com, "com_EnableTurboMode");
  set_turbo(com, true);
}

TARNIX_API void com_DisableTurboMode(int com) {
  if (!valid_port(com) || io_CpuID() != CPU_QZR2_V3) return;
  settle_if_open(com, "com_DisableTurboMode");
  set_turbo(com, false);
}

TARNIX_API bool com_IsFIFO32Mode(int com) {
  if (com < 0 || com >= kPorts) return false;
  return (read_config(com) & bits_of(com).fifo32) != 0;
}

TARNIX_API void com_EnableFIFO32(int com) {
  if (!valid_port(com)) return;
  settle_if_open(com, "com_EnableFIFO32");
  set_fifo32(com, true);
}

TARNIX_API void com_DisableFIFO32(int com) {
  if (!valid_port(com)) return;
  settle_if_open(com, "com_DisableFIFO32");
  set_fifo32(com, false);
}

TARNIX_API bool com_Init(int com, int duplex) {
  if (!valid_port(com)) return false;
  if (com_InUse(com)) {
    err_SetMsg(kErrAlreadyOpen, "COM%d was already opened", com + 1);
    return false;
  }
  int d = duplex == kDefaultRequest ? COM_FDUPLEX : duplex;
  COM_duplex[com] = bus_mode(tarnix_GetVTVer(), com, d);

  COM_ioSection[com] = io_Init();
  if (COM_ioSection[com] == -1) return false;  // io_Init's error stands
  COM_Info& info = COM_info[com];
  // A failure exit records its error, then gives back what the opening has taken, in
  // reverse order: the settings found at open once they were changed, the driver, the
  // I/O section.
  enum Taken { kSection, kDriver, kLine };
  auto fail = [&](Taken taken) {
    if (taken >= kLine) plat::serial_set_line(info.handle, info.oldstate);
    if (taken >= kDriver) close_handle(com);
    release(com);
    return false;
  };

  if ((read_config(com) & bits_of(com).enabled) == 0) {
    err_SetMsg(kErrNotEnabled, "COM%d isn't enabled in BIOS", com + 1);
    return fail(kSection);
  }
  COM_baseAddr[com] = static_cast<uint16_t>(read_sb_reg(COM_sbAddrReg[com]) & kBaseMask);
  COM_oldTurboMode[com] = com_IsTurboMode(com);
  COM_oldFIFO32Mode[com] = com_IsFIFO32Mode(com);

  info.handle = plat::serial_open(com);
  if (info.handle < 0) {
    err_SetMsg(kErrDriver, "cannot open COM%d device driver", com + 1);
    return fail(kSection);
  }
  if (!plat::serial_get_line(info.handle, &info.oldstate)) {
    err_SetMsg(kErrDriver, "fail to get DCB settings");
    return fail(kDriver);
  }
  info.newstate = info.oldstate;
  if (!apply_line(com)) return fail(kDriver);
  if (!plat::serial_get_timeouts(info.handle, &info.oldtimeouts)) {
    err_SetMsg(kErrDriver, "fail to get TIMEOUTS settings");
    return fail(kLine);
  }
  // A read returns at once with what has arrived; writes have no time-out of their own.
  info.newtimeouts = plat::SerialTimeouts{kMaxDword, 0, 0, 0, 0};
  if (!plat::serial_set_timeouts(info.handle, info.newtimeouts)) {
    err_SetMsg(kErrDriver, "fail to set TIMEOUT parameters");
    return fail(kLine);
  }
  // A clean start; these results do not decide the opening.
  plat::serial_set_break(info.handle, false);
  plat::serial_clear_errors(info.handle, nullptr);
  plat::serial_set_queues(info.handle, kQueueBytes, kQueueBytes);
  plat::serial_purge(info.handle, true, true);
  if (COM_duplex[com] == COM_HDUPLEX_RTS) plat::serial_set_rts(info.handle, false);

  info.newstate.data_bits = kRawDataBits;
  info.newstate.parity = plat::Parity::None;
  info.newstate.stop_bits = plat::StopBits::One;
  apply_line(com);                  // a failure is recorded, the port opens all the same
  set_baud(com, COM_UBAUD_115200);  // nothing sent yet: no line to let empty
  set_fifo32(com, true);
  return true;
}

TARNIX_API void com_Close(int com) {
  if (!valid_port(com) || !com_InUse(com)) return;
  COM_Info& info = COM_info[com];
  // What was handed to the driver leaves at the settings it was sent with; the settings
  // found at open would send the rest at another rate. A line that does not empty is
  // reported, and the port closes all the same.
  tarnix::com::settle_line(com, "com_Close");
  plat::serial_set_timeouts(info.handle, info.oldtimeouts);
  plat::serial_set_line(info.handle, info.oldstate);
  close_handle(com);
  set_turbo(com, COM_oldTurboMode[com]);
  set_fifo32(com, COM_oldFIFO32Mode[com]);
  release(com);
}

namespace {

bool set_baud(int com, unsigned int code) {
  unsigned divisor = code;
  for (unsigned t : kTurboCodes)
    if (code == t) divisor = code & ~kTurboRequest;
  plat::SerialLine& line = COM_info[com].newstate;
  uint32_t previous = line.baud;
  for (const auto& b : kBaudCodes)
    if (b.code == divisor) line.baud = b.rate;
  if (!apply_line(com)) {
    line.baud = previous;
    return false;
  }
  set_turbo(com, (code & kTurboRequest) != 0);
  return true;
}

}  // namespace

// A new rate or format applies to the bytes still queued as well: they leave first, at
// the settings they were sent with.
TARNIX_API bool com_SetBaud(int com, unsigned int code) {
  if (!usable(com)) return false;
  tarnix::com::settle_line(com, "com_SetBaud");
  return set_baud(com, code);
}

TARNIX_API bool com_SetFormat(int com, int bytesize, int stopbit, int parity) {
  if (!usable(com)) return false;
  // The UART sends frames of 5 to 8 data bits; a larger count would be cut to a byte and
  // taken for another size.
  if (bytesize < kFewestDataBits || bytesize > kRawDataBits) {
    err_SetMsg(kErrDriver, "COM%d can't send %d data bits (5 to 8)", com + 1, bytesize);
    return false;
  }
  tarnix::com::settle_line(com, "com_SetFormat");
  plat::SerialLine& line = COM_info[com].newstate;
  line.data_bits = static_cast<uint8_t>(bytesize);
  if (stopbit == COM_STOPBIT_1) line.stop_bits = plat::StopBits::One;
  if (stopbit == COM_STOPBIT_2) line.stop_bits = plat::StopBits::Two;
  if (parity == COM_NOPARITY) line.parity = plat::Parity::None;
  if (parity == COM_ODDPARITY) line.parity = plat::Parity::Odd;
  if (parity == COM_EVENPARITY) line.parity = plat::Parity::Even;
  return apply_line(com);
}

TARNIX_API bool com_SetDevice(int com, const char* path) {
  if (!valid_port(com)) return false;
  if (com_InUse(com)) {
    err_SetMsg(kErrAlreadyOpen, "COM%d was already opened", com + 1);
    return false;
  }
  if (plat::serial_set_device(com, path)) return true;
  err_SetMsg(kErrDriver, "invalid device name for COM%d", com + 1);
  return false;
}
