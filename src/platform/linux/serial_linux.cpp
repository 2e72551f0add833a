// SPDX-License-Identifier: MIT
// Serial driver on the real board under Linux: termios on /dev/ttyS0..3, or on whatever
// device serial_set_device points a port at (a USB adapter, a pty).
//
// - A port is opened non-blocking and in raw mode (no line discipline processing, no
//   flow control, receiver on, modem lines ignored); the settings found at open are
//   given back at close. The port is opened exclusively (TIOCEXCL), as the library
//   expects to be the port's only user.
// - Reads and writes never block in the kernel: they loop over poll() so the read and
//   write time-outs can be measured here, in the interval/multiplier/constant model.
// - The handle is the port number: a port is open at most once.
// - A count of waiting bytes on a hung-up line fails once nothing is left to read.
// - Line errors come from the kernel's per-port error counters (TIOCGICOUNT): an error is
//   pending when its counter has moved since the last clear. A tty that keeps no
//   counters (a pty, many USB adapters) has none to report.
// - The kernel's tty buffers have sizes of their own; a queue-size request is accepted
//   and changes nothing.
// Every failure is a return value; nothing here allocates.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

#include "../platform.h"

namespace tarnix::platform {

namespace {

constexpr std::size_t kPathSize = 128;
constexpr std::array<const char*, kSerialPorts> kDefaultDevice{"/dev/ttyS0", "/dev/ttyS1",
                                                               "/dev/ttyS2", "/dev/ttyS3"};

// In the time-out model the all-ones value stands for "no limit" (the interval of a read
// that returns at once, and the multiplier of a read that waits for the first byte).
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint64_t kNsPerMs = 1000000;
constexpr int kPollForever = -1;

struct Port {
  char path[kPathSize];  // empty: the default device
  int fd = -1;
  termios saved;
  SerialTimeouts timeouts;
  serial_icounter_struct counted;  // the error counters at the last clear
};

std::array<Port, kSerialPorts> g_ports{};

struct BaudCode {
  uint32_t rate;
  speed_t code;
};
constexpr BaudCode kBaudCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

bool speed_of(uint32_t rate, speed_t* code) {
  for (const auto& b : kBaudCodes) {
    if (b.rate == rate) {
      *code = b.code;
      return true;
    }
  }
  return false;
}

uint32_t rate_of(speed_t code) {
  for (const auto& b : kBaudCodes)
    if (b.code == code) return b.rate;
  return 0;  // B0 (hang up) or a rate outside the table
}

constexpr std::array<tcflag_t, 4> kDataBits{CS5, CS6, CS7, CS8};
constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;
constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

Port* open_port(int handle) {
  if (handle < 0 || handle >= kSerialPorts) return nullptr;
  Port& p = g_ports[static_cast<std::size_t>(handle)];
  return p.fd >= 0 ? &p : nullptr;
}

const char* device_of(int port) {
  const Port& p = g_ports[static_cast<std::size_t>(port)];
  return p.path[0] != '\0' ? p.path : kDefaultDevice[static_cast<std::size_t>(port)];
}

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Raw: bytes pass unchanged both ways, nothing is echoed or interpreted, no software or
// hardware flow control, the receiver is on and the modem status lines are ignored.
void make_raw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                       IXON | IXOFF | IXANY | INPCK);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t->c_cflag |= CREAD | CLOCAL;
  // Reads return at once with what is there; the time-outs are measured around poll().
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

bool same_line(const termios& a, const termios& b) {
  return (a.c_cflag & kFormatBits) == (b.c_cflag & kFormatBits) &&
         cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// A deadline in the time-out model: none, or an absolute time.
struct Deadline {
  bool set = false;
  uint64_t at = 0;
};

// Milliseconds poll() may wait before the earlier of two deadlines, rounded up; 0 once
// either has passed, kPollForever when neither is set.
int wait_ms(Deadline a, Deadline b, uint64_t now) {
  bool any = a.set || b.set;
  if (!any) return kPollForever;
  uint64_t at = !a.set ? b.at : !b.set ? a.at : (a.at < b.at ? a.at : b.at);
  if (at <= now) return 0;
  uint64_t ms = (at - now + kNsPerMs - 1) / kNsPerMs;
  return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

Deadline after(uint64_t from, uint64_t ms) {
  if (ms == 0) return {};
  return {true, from + ms * kNsPerMs};
}

// How a read of `size` bytes ends under the port's read time-outs.
struct ReadPlan {
  bool at_once = false;      // return with what is waiting
  bool first_bytes = false;  // return as soon as anything was read
  uint64_t total_ms = 0;     // whole read, 0: none
  uint64_t interval_ms = 0;  // gap between two bytes, 0: none
};

ReadPlan plan_read(const SerialTimeouts& t, std::size_t size) {
  ReadPlan plan;
  bool no_interval = t.read_interval == 0 || t.read_interval == kNoLimit;
  if (t.read_multiplier == 0 && t.read_constant == 0 && no_interval) {
    plan.at_once = true;
    return plan;
  }
  if (t.read_interval == kNoLimit && t.read_multiplier == kNoLimit && t.read_constant != 0 &&
      t.read_constant != kNoLimit) {
    plan.first_bytes = true;
    plan.total_ms = t.read_constant;
    return plan;
  }
  plan.total_ms = uint64_t{t.read_multiplier} * size + t.read_constant;
  if (!no_interval) plan.interval_ms = t.read_interval;
  return plan;
}

enum class Wait { Ready, TimedOut, Failed };

// Waits for `events` on the descriptor until the earlier deadline. A line that has hung
// up (an adapter unplugged, the other end of a pty closed) fails: nothing more will come
// or go, and a hung-up tty reports itself readable for ever.
Wait wait_for(int fd, short events, Deadline a, Deadline b) {
  for (;;) {
    int ms = wait_ms(a, b, now_ns());
    if (ms == 0) return Wait::TimedOut;
    pollfd pfd{fd, events, 0};
    int r = ::poll(&pfd, 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (r == 0) continue;  // the deadline is checked again at the top
    if ((pfd.revents & (POLLERR | POLLNVAL)) != 0) return Wait::Failed;
    if ((pfd.revents & events) != 0) return Wait::Ready;
    return Wait::Failed;  // POLLHUP
  }
}

// A tty in raw mode with no minimum reads 0 bytes both when nothing is there and when
// the line has hung up; only poll() tells the two apart.
bool hung_up(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace

bool serial_set_device(int port, const char* path) {
  if (port < 0 || port >= kSerialPorts) return false;
  Port& p = g_ports[static_cast<std::size_t>(port)];
  if (p.fd >= 0) return false;
  if (path == nullptr) {
    p.path[0] = '\0';
    return true;
  }
  std::size_t len = std::strlen(path);
  if (len == 0 || len >= kPathSize) return false;
  std::memcpy(p.path, path, len + 1);
  return true;
}

int serial_open(int port) {
  if (port < 0 || port >= kSerialPorts) return -1;
  Port& p = g_ports[static_cast<std::size_t>(port)];
  if (p.fd >= 0) return -1;  // opened without sharing
  int fd = ::open(device_of(port), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios raw{};
  if (::tcgetattr(fd, &p.saved) != 0) {
    ::close(fd);
    return -1;
  }
  // Exclusive use: other openers (except privileged ones) are turned away while it lasts.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
    ::close(fd);
    return -1;
  }
  raw = p.saved;
  make_raw(&raw);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return -1;
  }
  ::ioctl(fd, TIOCCBRK);  // a break left on by an earlier user; no break is not an error
  p.timeouts = SerialTimeouts{};
  p.counted = serial_icounter_struct{};
  ::ioctl(fd, TIOCGICOUNT, &p.counted);  // errors from before this open are not ours
  p.fd = fd;
  return port;
}

void serial_close(int handle) {
  Port* p = open_port(handle);
  if (p == nullptr) return;
  ::tcsetattr(p->fd, TCSANOW, &p->saved);
  ::ioctl(p->fd, TIOCNXCL);
  ::close(p->fd);
  p->fd = -1;
}

bool serial_get_line(int handle, SerialLine* line) {
  Port* p = open_port(handle);
  termios t{};
  if (p == nullptr || line == nullptr || ::tcgetattr(p->fd, &t) != 0) return false;
  SerialLine l{};
  l.baud = rate_of(cfgetospeed(&t));
  tcflag_t size = t.c_cflag & CSIZE;
  l.data_bits = kMostDataBits;
  for (std::size_t i = 0; i < kDataBits.size(); ++i)
    if (kDataBits[i] == size) l.data_bits = static_cast<uint8_t>(kFewestDataBits + i);
  if ((t.c_cflag & PARENB) == 0) {
    l.parity = Parity::None;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    l.parity = (t.c_cflag & PARODD) != 0 ? Parity::Mark : Parity::Space;
  } else {
    l.parity = (t.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
  }
  // The UART sends one and a half stop bits when two are asked for with five data bits.
  if ((t.c_cflag & CSTOPB) == 0)
    l.stop_bits = StopBits::One;
  else
    l.stop_bits = l.data_bits == kFewestDataBits ? StopBits::OneHalf : StopBits::Two;
  *line = l;
  return true;
}

bool serial_set_line(int handle, const SerialLine& line) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  speed_t speed{};
  if (!speed_of(line.baud, &speed)) return false;
  if (line.data_bits < kFewestDataBits || line.data_bits > kMostDataBits) return false;
  if (line.stop_bits != StopBits::One && line.stop_bits != StopBits::OneHalf &&
      line.stop_bits != StopBits::Two)
    return false;
  bool five = line.data_bits == kFewestDataBits;
  // One and a half stop bits exist only with five data bits, two only with more.
  if ((line.stop_bits == StopBits::OneHalf && !five) || (line.stop_bits == StopBits::Two && five))
    return false;

  termios before{};
  if (::tcgetattr(p->fd, &before) != 0) return false;
  termios t = before;
  t.c_cflag &= ~kFormatBits;
  t.c_cflag |= kDataBits[line.data_bits - kFewestDataBits];
  switch (line.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      t.c_cflag |= PARENB;
      break;
    case Parity::Mark:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case Parity::Space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  if (line.stop_bits != StopBits::One) t.c_cflag |= CSTOPB;
  if (cfsetospeed(&t, speed) != 0 || cfsetispeed(&t, speed) != 0) return false;
  if (::tcsetattr(p->fd, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any part was applied: check that all of it was, and put the
  // old settings back rather than run with half of the new ones.
  termios after{};
  if (::tcgetattr(p->fd, &after) != 0 || !same_line(after, t)) {
    ::tcsetattr(p->fd, TCSANOW, &before);
    return false;
  }
  return true;
}

bool serial_get_timeouts(int handle, SerialTimeouts* timeouts) {
  Port* p = open_port(handle);
  if (p == nullptr || timeouts == nullptr) return false;
  *timeouts = p->timeouts;
  return true;
}

bool serial_set_timeouts(int handle, const SerialTimeouts& timeouts) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  p->timeouts = timeouts;
  return true;
}

bool serial_purge(int handle, bool rx, bool tx) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  if (!rx && !tx) return true;
  int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return ::tcflush(p->fd, which) == 0;
}

int serial_waiting(int handle) {
  Port* p = open_port(handle);
  int n = 0;
  if (p == nullptr || ::ioctl(p->fd, FIONREAD, &n) != 0) return -1;
  // Nothing waiting on a line that has hung up is a failure, not an empty queue: no byte
  // will ever come, and a caller polling for one would wait for ever.
  if (n == 0 && hung_up(p->fd)) return -1;
  return n;
}

bool serial_read(int handle, void* buf, std::size_t size, std::size_t* done) {
  if (done != nullptr) *done = 0;
  Port* p = open_port(handle);
  if (p == nullptr || (buf == nullptr && size > 0)) return false;
  auto* out = static_cast<uint8_t*>(buf);
  ReadPlan plan = plan_read(p->timeouts, size);
  uint64_t start = now_ns();
  Deadline total = after(start, plan.total_ms);
  Deadline gap;
  std::size_t got = 0;
  bool ok = true;
  while (got < size) {
    ssize_t n = ::read(p->fd, out + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (plan.first_bytes) break;
      gap = after(now_ns(), plan.interval_ms);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      ok = false;
      break;
    }
    if (plan.at_once) {
      ok = !hung_up(p->fd);
      break;
    }
    Wait w = wait_for(p->fd, POLLIN, total, gap);
    if (w == Wait::Ready) continue;
    ok = w == Wait::TimedOut;
    break;
  }
  if (done != nullptr) *done = got;
  return ok;
}

bool serial_write(int handle, const void* buf, std::size_t size, std::size_t* done) {
  if (done != nullptr) *done = 0;
  Port* p = open_port(handle);
  if (p == nullptr || (buf == nullptr && size > 0)) return false;
  const auto* in = static_cast<const uint8_t*>(buf);
  const SerialTimeouts& t = p->timeouts;
  // No write time-outs: the write lasts until the driver has taken every byte.
  Deadline total = after(now_ns(), uint64_t{t.write_multiplier} * size + t.write_constant);
  std::size_t sent = 0;
  bool ok = true;
  while (sent < size) {
    ssize_t n = ::write(p->fd, in + sent, size - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      ok = false;
      break;
    }
    Wait w = wait_for(p->fd, POLLOUT, total, Deadline{});
    if (w == Wait::Ready) continue;
    ok = w == Wait::TimedOut;
    break;
  }
  if (done != nullptr) *done = sent;
  return ok;
}

bool serial_drain(int handle) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  int r;
  do {
    r = ::tcdrain(p->fd);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool serial_set_rts(int handle, bool active) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  int bits = TIOCM_RTS;
  return ::ioctl(p->fd, active ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool serial_set_break(int handle, bool on) {
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  return ::ioctl(p->fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool serial_clear_errors(int handle, unsigned* errors) {
  if (errors != nullptr) *errors = 0;
  Port* p = open_port(handle);
  if (p == nullptr) return false;
  serial_icounter_struct now{};
  if (::ioctl(p->fd, TIOCGICOUNT, &now) != 0) return errno == ENOTTY || errno == EINVAL;
  unsigned found = 0;
  if (now.overrun != p->counted.overrun || now.buf_overrun != p->counted.buf_overrun)
    found |= kLineOverrun;
  if (now.parity != p->counted.parity) found |= kLineParity;
  if (now.frame != p->counted.frame) found |= kLineFraming;
  if (now.brk != p->counted.brk) found |= kLineBreak;
  p->counted = now;
  if (errors != nullptr) *errors = found;
  return true;
}

bool serial_set_queues(int handle, std::size_t, std::size_t) {
  return open_port(handle) != nullptr;
}

}  // namespace tarnix::platform
