// SPDX-License-Identifier: MIT
// Serial ports, transfers: chunked sends and receives with a time-out per chunk, the
// single-byte and formatted forms, queue control, RTS-switched sends at the highest
// thread priority and the servo-bus exchange with its echo check.
//
// Everything goes through the platform's serial driver except the end-of-transmission
// wait of an RTS-switched port, which reads the UART's line status register.
#include <cstdio>

#include "com.h"
#include "com_state.h"
#include "common.h"
#include "export.h"
#include "io.h"
#include "platform/platform.h"

namespace plat = tarnix::platform;
using tarnix::com::handle_of;
using tarnix::com::kChunkTimeoutMs;
using tarnix::com::transmitter_empties;
using tarnix::com::usable;

namespace {

constexpr int kErrDriver = 704;
constexpr int kErrRead = 720;
constexpr int kErrWrite = 730;

constexpr int kChunkBytes = 256;

bool rts_switched(int com) {
  return COM_duplex[com] == COM_HDUPLEX_RTS;
}

bool refuse_null(const void* buf, int len, const char* fn) {
  if (buf != nullptr || len <= 0) return false;
  err_SetMsg(kErrDriver, "%s() receives a NULL buffer", fn);
  return true;
}

// The sending thread runs at the highest priority while RTS holds the line.
void raise_priority() {
  COM_oldPriority = plat::thread_priority();
  if (COM_oldPriority != plat::kPriorityError) plat::set_thread_priority(plat::highest_priority());
}
void restore_priority() {
  if (COM_oldPriority != plat::kPriorityError) plat::set_thread_priority(COM_oldPriority);
}

// One chunk: written until it is all out, each successful write followed by the look at
// the clock. The time-out is for a driver that stops taking bytes: a write that took the
// chunk's last byte has sent the chunk, however long the driver held it (a full queue
// at a low rate), and calling that a failure would have the caller send it twice.
bool send_chunk(int com, const unsigned char* buf, int chunk) {
  uint32_t start = timer_nowtime();
  while (chunk > 0) {
    std::size_t written = 0;
    if (!plat::serial_write(handle_of(com), buf, static_cast<std::size_t>(chunk), &written)) {
      err_SetMsg(kErrWrite, "WriteFile() fails");
      return false;
    }
    buf += written;
    chunk -= static_cast<int>(written);
    if (chunk > 0 && timer_nowtime() - start > kChunkTimeoutMs) {
      err_SetMsg(kErrWrite, "time-out to write bytes");
      return false;
    }
  }
  return true;
}

bool send_all(int com, const unsigned char* buf, int len) {
  while (len > 0) {
    int chunk = len < kChunkBytes ? len : kChunkBytes;
    if (!send_chunk(com, buf, chunk)) return false;
    buf += chunk;
    len -= chunk;
  }
  return true;
}

// The driver's count of received bytes waiting, or -1; records nothing.
int count_rfifo(int com) {
  return plat::serial_waiting(handle_of(com));
}

bool receive_all(int com, unsigned char* buf, int len) {
  while (len > 0) {
    int chunk = len < kChunkBytes ? len : kChunkBytes;
    uint32_t start = timer_nowtime();
    for (;;) {
      int n = count_rfifo(com);
      if (n < 0) {
        err_SetMsg(kErrRead, "fail to check read FIFO");
        return false;
      }
      if (n >= chunk) break;
      if (timer_nowtime() - start > kChunkTimeoutMs) {
        err_SetMsg(kErrRead, "time-out to read bytes");
        return false;
      }
    }
    std::size_t got = 0;
    if (!plat::serial_read(handle_of(com), buf, static_cast<std::size_t>(chunk), &got)) {
      err_SetMsg(kErrRead, "ReadFile() fails");
      return false;
    }
    buf += chunk;
    len -= chunk;
    if (got != static_cast<std::size_t>(chunk)) {
      err_SetMsg(kErrRead, "cannot read enough bytes");
      return false;
    }
  }
  return true;
}

// A send; on an RTS-switched port `heard` (when not null) gets the count of bytes received
// by the moment the transmitter emptied, while RTS still held the line: on a bus that
// RTS really switches the receiver hears nothing then, and no device can have answered
// a command whose last bit has only just left.
bool send(int com, const unsigned char* buf, int len, int* heard) {
  bool rts = rts_switched(com);
  if (rts) {
    raise_priority();
    plat::serial_set_rts(handle_of(com), true);
  }
  bool ok = send_all(com, buf, len);
  if (rts) {
    if (ok) {
      com_FlushWFIFO(com);  // its failure is recorded; the bytes were sent
      if (heard != nullptr) *heard = count_rfifo(com);
    }
    plat::serial_set_rts(handle_of(com), false);
    restore_priority();
  }
  return ok;
}

}  // namespace

namespace tarnix::com {

int format(char (&buf)[512], const char* fmt, va_list ap) {
  if (fmt == nullptr) return -1;
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return 0;
  constexpr int kLongest = static_cast<int>(sizeof buf) - 1;
  return n > kLongest ? kLongest : n;
}

bool refuse_format(int com, const char* fn) {
  if (!usable(com)) return true;
  err_SetMsg(kErrDriver, "%s() receives a NULL format", fn);
  return true;
}

}  // namespace tarnix::com

TARNIX_API bool com_Send(int com, const unsigned char* buf, int len) {
  if (!usable(com) || refuse_null(buf, len, "com_Send")) return false;
  return send(com, buf, len, nullptr);
}

TARNIX_API bool com_Write(int com, unsigned char byte) {
  return com_Send(com, &byte, 1);
}

TARNIX_API bool com_printf(int com, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int n = tarnix::com::format(text, fmt, ap);
  va_end(ap);
  if (n < 0) return !tarnix::com::refuse_format(com, "com_printf");
  return com_Send(com, reinterpret_cast<const unsigned char*>(text), n);
}

TARNIX_API bool com_Receive(int com, unsigned char* buf, int len) {
  if (!usable(com) || refuse_null(buf, len, "com_Receive")) return false;
  return receive_all(com, buf, len);
}

TARNIX_API unsigned int com_Read(int com) {
  unsigned char b = 0;
  return com_Receive(com, &b, 1) ? b : COM_READ_FAILED;
}

TARNIX_API int com_QueryRFIFO(int com) {
  if (!usable(com)) return -1;
  int n = count_rfifo(com);
  if (n < 0) err_SetMsg(kErrDriver, "fail to query read FIFO");
  return n;
}

TARNIX_API bool com_ClearRFIFO(int com) {
  if (!usable(com)) return false;
  if (plat::serial_purge(handle_of(com), true, false)) return true;
  err_SetMsg(kErrDriver, "fail to clear read FIFO");
  return false;
}

TARNIX_API bool com_ClearWFIFO(int com) {
  if (!usable(com)) return false;
  if (plat::serial_purge(handle_of(com), false, true)) return true;
  err_SetMsg(kErrDriver, "fail to clear write FIFO");
  return false;
}

TARNIX_API bool com_FlushWFIFO(int com) {
  if (!usable(com)) return false;
  if (!plat::serial_drain(handle_of(com))) {
    err_SetMsg(kErrDriver, "FlushFileBuffers() fails");
    return false;
  }
  if (!rts_switched(com)) return true;
  // The driver has handed the UART every byte; RTS may drop only once the last stop bit
  // has left the line.
  if (transmitter_empties(com)) return true;
  err_SetMsg(kErrDriver, "the transmitter of COM%d doesn't become empty", com + 1);
  return false;
}

TARNIX_API bool com_kbhit(int com) {
  return usable(com) && count_rfifo(com) > 0;
}

TARNIX_API unsigned int com_getch(int com) {
  if (!usable(com)) return COM_READ_FAILED;
  int n = 0;
  do {
    n = count_rfifo(com);
  } while (n == 0);
  if (n < 0) return COM_READ_FAILED;
  return com_Read(com);
}

TARNIX_API bool com_ServoTRX(int com, const unsigned char* sbuf, int slen, unsigned char* rbuf,
                             int rlen) {
  if (!usable(com) || refuse_null(sbuf, slen, "com_ServoTRX")) return false;
  // Stale input that stays would be taken for the echo or the reply: a purge that fails
  // ends the exchange with its own error, before anything is sent.
  if (!com_ClearRFIFO(com)) return false;
  int heard = 0;
  if (!send(com, sbuf, slen, &heard)) return false;
  if (rts_switched(com) && heard > 0) {
    // The line echoed the command: the bus is not the one the board version says, and
    // the echo would come back as the reply.
    err_SetMsg(kErrDriver, "receive self-feedback bytes on RTS-switched COM%d", com + 1);
    return false;
  }
  if (COM_duplex[com] == COM_HDUPLEX) {
    for (int i = 0; i < slen; ++i) {
      unsigned int c = com_Read(com);
      if (c == COM_READ_FAILED) return false;  // the read's 720 error stands
      if ((c & 0xFFu) != sbuf[i]) {
        err_SetMsg(kErrDriver, "receive a wrong self-feedback byte");
        return false;
      }
    }
  }
  if (rbuf == nullptr) return true;
  return com_Receive(com, rbuf, rlen);
}
