// SPDX-License-Identifier: MIT
// Serial driver under Windows CE: the system's serial driver on "COM1:".."COM4:" through
// CreateFileW and the communications calls.
//
// - A port is opened for reading and writing without sharing. The DCB found at its first
//   reading is kept and given back, whole, at close; the DCB the library works with is
//   that one in raw form: in the flag word bits 2 to 6 and 8 to 14 cleared (mask 0x7F7C)
//   and bit 0 (binary mode) set, which turns off every kind of flow control, DTR and RTS
//   control, DSR sensitivity, error-character replacement, null stripping and
//   abort-on-error, and keeps the parity check, continue-on-XOFF and the reserved bits.
//   Only the rate and the frame format are set on top of it.
// - The time-outs are the driver's COMMTIMEOUTS, field for field.
// - A count of waiting bytes comes from ClearCommError, which also clears the pending
//   line errors; those are kept here until serial_clear_errors hands them out.
// - The handle is the port number: a port is open at most once.
// Every failure is a return value; nothing here allocates.
#include <array>
#include <cstring>

#include "../platform.h"
#include "coredll.h"

namespace tarnix::platform {

namespace {

using namespace wince;

constexpr std::size_t kNameSize = 64;
constexpr std::array<const wchar_t*, kSerialPorts> kDefaultName{L"COM1:", L"COM2:", L"COM3:",
                                                                L"COM4:"};

// The DCB's flag word follows DCBlength and BaudRate.
constexpr std::size_t kFlagWordOffset = 2 * sizeof(DWORD);
static_assert(sizeof(DCB) >= kFlagWordOffset + sizeof(DWORD));
constexpr DWORD kRawClear = 0x7F7C;
constexpr DWORD kBinary = 0x1;

constexpr DWORD kPurgeBoth = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeBoth == 15);

struct Port {
  wchar_t name[kNameSize];  // empty: the default device
  HANDLE handle = nullptr;
  bool open = false;
  bool found_read = false;  // `found` holds the DCB of the first reading
  DCB found;
  DCB work;
  unsigned pending_errors = 0;  // cleared by a queue count, not yet handed out
};

std::array<Port, kSerialPorts> g_ports{};

Port* open_port(int handle) {
  if (handle < 0 || handle >= kSerialPorts) return nullptr;
  Port& p = g_ports[static_cast<std::size_t>(handle)];
  return p.open ? &p : nullptr;
}

DWORD flag_word(const DCB& dcb) {
  DWORD w;
  std::memcpy(&w, reinterpret_cast<const char*>(&dcb) + kFlagWordOffset, sizeof w);
  return w;
}

void set_flag_word(DCB* dcb, DWORD w) {
  std::memcpy(reinterpret_cast<char*>(dcb) + kFlagWordOffset, &w, sizeof w);
}

unsigned line_errors(DWORD e) {
  unsigned found = 0;
  if ((e & (CE_OVERRUN | CE_RXOVER)) != 0) found |= kLineOverrun;
  if ((e & CE_RXPARITY) != 0) found |= kLineParity;
  if ((e & CE_FRAME) != 0) found |= kLineFraming;
  if ((e & CE_BREAK) != 0) found |= kLineBreak;
  return found;
}

constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;

}  // namespace

// The name is taken as ASCII: a device name that needs more is refused.
bool serial_set_device(int port, const char* path) {
  if (port < 0 || port >= kSerialPorts) return false;
  Port& p = g_ports[static_cast<std::size_t>(port)];
  if (p.open) return false;
  if (path == nullptr) {
    p.name[0] = L'\0';
    return true;
  }
  std::size_t len = std::strlen(path);
  if (len == 0 || len >= kNameSize) return false;
  for (std::size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(path[i]) > 0x7F) return false;
  for (std::size_t i = 0; i <= len; ++i) p.name[i] = static_cast<wchar_t>(path[i]);
  return true;
}

int serial_open(int port) {
  if (port < 0 || port >= kSerialPorts) return -1;
  Port& p = g_ports[static_cast<std::size_t>(port)];
  if (p.open) return -1;
  const wchar_t* name = p.name[0] != L'\0' ? p.name : kDefaultName[static_cast<std::size_t>(port)];
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE()) return -1;
  p.handle = h;
  p.open = true;
  p.found_read = false;
  p.pending_errors = 0;
  return port;
}

void serial_close(int handle) {
  Port* p = open_port(handle);
  if (p == nullptr) return;
  // What was written leaves in the settings it was written in before the found ones
  // return (the library has waited for the transmitter already when it closes a port).
  if (p->found_read) {
    FlushFileBuffers(p->handle);
    SetCommState(p->handle, &p->found);
  }
  CloseHandle(p->handle);
  p->open = false;
  p->found_read = false;
}

bool serial_get_line(int handle, SerialLine* line) {
  Port* p = open_port(handle);
  if (p == nullptr || line == nullptr) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(p->handle, &dcb)) return false;
  if (!p->found_read) {
    p->found = dcb;
    p->work = dcb;
    set_flag_word(&p->work, (flag_word(dcb) & ~kRawClear) | kBinary);
    p->found_read = true;
  }
  *line =
      SerialLine{static_cast<uint32_t>(dcb.BaudRate), dcb.ByteSize,
                 dcb.Parity <= SPACEPARITY ? static_cast<Parity>(dcb.Parity) : Parity::None,
                 dcb.StopBits <= TWOSTOPBITS ? static_cast<StopBits>(dcb.StopBits) : StopBits::One};
  return true;
}

bool serial_set_line(int handle, const SerialLine& line) {
  Port* p = open_port(handle);
  if (p == nullptr || !p->found_read) return false;
  if (line.data_bits < kFewestDataBits || line.data_bits > kMostDataBits) return false;
  if (static_cast<unsigned>(line.parity) > SPACEPARITY ||
      static_cast<unsigned>(line.stop_bits) > TWOSTOPBITS)
    return false;
  // Parity and stop values are the driver's own numbers, in the same order.
  static_assert(static_cast<int>(Parity::None) == NOPARITY &&
                static_cast<int>(Parity::Odd) == ODDPARITY &&
                static_cast<int>(Parity::Even) == EVENPARITY &&
                static_cast<int>(Parity::Mark) == MARKPARITY &&
                static_cast<int>(Parity::Space) == SPACEPARITY);
  static_assert(static_cast<int>(StopBits::One) == ONESTOPBIT &&
                static_cast<int>(StopBits::OneHalf) == ONE5STOPBITS &&
                static_cast<int>(StopBits::Two) == TWOSTOPBITS);
  DCB dcb = p->work;
  dcb.BaudRate = line.baud;
  dcb.ByteSize = line.data_bits;
  dcb.Parity = static_cast<BYTE>(line.parity);
  dcb.StopBits = static_cast<BYTE>(line.stop_bits);
  if (!SetCommState(p->handle, &dcb)) return false;
  p->work = dcb;
  return true;
}

bool serial_get_timeouts(int handle, SerialTimeouts* timeouts) {
  Port* p = open_port(handle);
  COMMTIMEOUTS t{};
  if (p == nullptr || timeouts == nullptr || !GetCommTimeouts(p->handle, &t)) return false;
  *timeouts = SerialTimeouts{static_cast<uint32_t>(t.ReadIntervalTimeout),
                             static_cast<uint32_t>(t.ReadTotalTimeoutMultiplier),
                             static_cast<uint32_t>(t.ReadTotalTimeoutConstant),
                             static_cast<uint32_t>(t.WriteTotalTimeoutMultiplier),
                             static_cast<uint32_t>(t.WriteTotalTimeoutConstant)};
  return true;
}

bool serial_set_timeouts(int handle, const SerialTimeouts& timeouts) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  COMMTIMEOUTS t{timeouts.read_interval, timeouts.read_multiplier, timeouts.read_constant,
                 timeouts.write_multiplier, timeouts.write_constant};
  return SetCommTimeouts(p->handle, &t) != 0;
}

bool serial_purge(int handle, bool rx, bool tx) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  if (!rx && !tx) return true;
  DWORD flags = rx && tx ? kPurgeBoth : rx ? PURGE_RXCLEAR : PURGE_TXCLEAR;
  return PurgeComm(p->handle, flags) != 0;
}

int serial_waiting(int handle) {
  Port* p = open_port(handle);
  if (p == nullptr) return -1;
  COMSTAT stat{};
  stat.cbInQue = 0;
  DWORD errors = 0;
  if (!ClearCommError(p->handle, &errors, &stat)) return -1;
  p->pending_errors |= line_errors(errors);
  constexpr DWORD kMostCounted = 0x7FFFFFFF;
  return static_cast<int>(stat.cbInQue > kMostCounted ? kMostCounted : stat.cbInQue);
}

namespace {
// A read or a write through the port's handle: the driver's time-outs bound it, and
// `done` tells how much of it came through, also when it fails.
template <class Buffer, class Transfer>
bool transfer(int handle, Buffer buf, std::size_t size, std::size_t* done, Transfer call) {
  if (done != nullptr) *done = 0;
  Port* p = open_port(handle);
  if (p == nullptr || (buf == nullptr && size > 0)) return false;
  if (size == 0) return true;
  DWORD moved = 0;
  bool ok = call(p->handle, buf, static_cast<DWORD>(size), &moved, nullptr) != 0;
  if (done != nullptr) *done = moved;
  return ok;
}
}  // namespace

bool serial_read(int handle, void* buf, std::size_t size, std::size_t* done) {
  return transfer(handle, buf, size, done, ReadFile);
}

bool serial_write(int handle, const void* buf, std::size_t size, std::size_t* done) {
  return transfer(handle, buf, size, done, WriteFile);
}

bool serial_drain(int handle) {
  Port* p = open_port(handle);
  return p != nullptr && FlushFileBuffers(p->handle) != 0;
}

bool serial_set_rts(int handle, bool active) {
  Port* p = open_port(handle);
  return p != nullptr && EscapeCommFunction(p->handle, active ? SETRTS : CLRRTS) != 0;
}

// The library only ever clears a break (at opening); the system functions this layer
// imports include no way of setting one, so a request for a break is refused.
bool serial_set_break(int handle, bool on) {
  Port* p = open_port(handle);
  if (p == nullptr || on) return false;
  return ClearCommBreak(p->handle) != 0;
}

bool serial_clear_errors(int handle, unsigned* errors) {
  if (errors != nullptr) *errors = 0;
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  DWORD e = 0;
  bool ok = ClearCommError(p->handle, errors != nullptr ? &e : nullptr, nullptr) != 0;
  unsigned found = p->pending_errors | line_errors(e);
  p->pending_errors = 0;
  if (errors != nullptr) *errors = found;
  return ok;
}

bool serial_set_queues(int handle, std::size_t rx, std::size_t tx) {
  Port* p = open_port(handle);
  return p != nullptr && SetupComm(p->handle, static_cast<DWORD>(rx), static_cast<DWORD>(tx)) != 0;
}

}  // namespace tarnix::platform
