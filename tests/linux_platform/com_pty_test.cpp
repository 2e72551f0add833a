// SPDX-License-Identifier: MIT
// The serial-port module on the real Linux serial driver, against the kernel's tty layer
// through a pseudo-terminal: the test holds the other end and plays the peer (a line that
// echoes every byte, like a self-feedback bus, with servos answering behind it).
//
// A pty has no RTS line and no UART whose line status register could be read, so the
// RTS-switched sends are covered on the simulated board (tests/com); here the ports are
// plain or self-feedback. The library's millisecond clock is the real one for these
// tests, and only one of them waits out a 5000 ms time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "com_state.h"
#include "common.h"
#include "fake_machine.h"
#include "io.h"
#include "io_state.h"
#include "servo_packet.h"

// Every write(2), tcdrain and tcsetattr of the test program passes here on its way to the
// kernel (the program is linked with --wrap for each), so a test can see how the driver
// cut a transfer and in what order it drained the line and changed its settings.
extern "C" ssize_t __real_write(int fd, const void* buf, size_t n);
extern "C" int __real_tcdrain(int fd);
extern "C" int __real_tcsetattr(int fd, int when, const termios* t);
namespace {
std::atomic<int> g_watched_fd{-1};
std::mutex g_sizes_mutex;
std::vector<size_t> g_write_sizes;
// On the watched descriptor: "write", "drain", "set <speed code>", in order.
std::vector<std::string> g_line_calls;
void note(int fd, const std::string& what) {
  if (fd != g_watched_fd.load()) return;
  std::lock_guard<std::mutex> lock(g_sizes_mutex);
  g_line_calls.push_back(what);
}
}  // namespace
extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t n) {
  ssize_t r = __real_write(fd, buf, n);
  if (fd == g_watched_fd.load() && r >= 0) {
    std::lock_guard<std::mutex> lock(g_sizes_mutex);
    g_write_sizes.push_back(n);
    g_line_calls.push_back("write");
  }
  return r;
}
extern "C" int __wrap_tcdrain(int fd) {
  int r = __real_tcdrain(fd);
  note(fd, "drain");
  return r;
}
extern "C" int __wrap_tcsetattr(int fd, int when, const termios* t) {
  note(fd, "set " + std::to_string(cfgetospeed(t)));
  return __real_tcsetattr(fd, when, t);
}

namespace tarnix::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kSouth = 7;

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The far end of the line, in a thread of its own: echoes every byte it gets (the byte
// at position `corrupt_at` from the start comes back with a bit flipped) and, once a
// whole instruction packet has gone by, answers it as a servo at position 0x155 would.
class Peer {
 public:
  explicit Peer(int master) : master_(master), thread_([this] { run(); }) {}
  ~Peer() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<long> corrupt_at{-1};
  std::atomic<bool> echo{true};
  Bytes received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  void run() {
    Bytes packet_so_far;
    long position = 0;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      uint8_t buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      Bytes out;
      for (ssize_t i = 0; i < n; ++i, ++position) {
        uint8_t b = buf[i];
        {
          std::lock_guard<std::mutex> lock(mutex_);
          got_.push_back(b);
        }
        if (echo) out.push_back(position == corrupt_at ? static_cast<uint8_t>(b ^ 0x10) : b);
        packet_so_far.push_back(b);
        if (packet_so_far.size() >= 4 && packet_so_far.size() == size_t{packet_so_far[3]} + 4u) {
          answer(packet_so_far, &out);
          packet_so_far.clear();
        }
      }
      if (!out.empty()) __real_write(master_, out.data(), out.size());
    }
  }
  static void answer(const Bytes& in, Bytes* out) {
    if (!(in[0] == 0xFF && in[1] == 0xFF)) return;
    Bytes reply = in[4] == 0x02 ? packet(in[2], 0x00, {0x55, 0x01}) : packet(in[2], 0x00, {});
    out->insert(out->end(), reply.begin(), reply.end());
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Bytes got_;
  std::thread thread_;
};

class ComPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs_.make_board(0x309);
    // The south bridge as the firmware leaves it: every port enabled at its base.
    sysfs_.put8(0, kSouth, 0, 0x53, 0x80);
    sysfs_.put32(0, kSouth, 0, 0x54, 0x3F8);
    sysfs_.put32(0, kSouth, 0, 0xA0, 0x800000 | 0x2F8);
    sysfs_.put32(0, kSouth, 0, 0xA4, 0x800000 | 0x3E8);
    sysfs_.put32(0, kSouth, 0, 0xA8, 0x800000 | 0x2E8);
    use_sysfs(sysfs_.root());
    use_wall_clock(true);
    FakeArch::reset();
    tarnix_SetVTVer(100);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
  }
  void TearDown() override {
    peer_.reset();
    for (int port = 0; port < 4; ++port) {
      com_Close(port);
      com_SetDevice(port, nullptr);
    }
    if (master_ >= 0) close(master_);
    io_close();
    for (int n = 0; n < tarnix::io::kSections; ++n) io_Close(n);
    use_wall_clock(false);
    use_sysfs("/nonexistent-sysfs");
  }
  void open(int port, int duplex) {
    ASSERT_TRUE(com_SetDevice(port, slave_.c_str()));
    ASSERT_TRUE(com_Init(port, duplex)) << tarnix_GetErrMsg();
    peer_ = std::make_unique<Peer>(master_);
  }
  // Watches the descriptor the process holds open on the slave: the driver's.
  void watch_driver() {
    {
      std::lock_guard<std::mutex> lock(g_sizes_mutex);
      g_write_sizes.clear();
      g_line_calls.clear();
    }
    g_watched_fd = -1;
    for (int fd = 3; fd < 1024; ++fd) {
      char path[64], target[256];
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      ssize_t len = readlink(path, target, sizeof target - 1);
      if (len > 0 && std::string(target, static_cast<size_t>(len)) == slave_) g_watched_fd = fd;
    }
    ASSERT_GE(g_watched_fd.load(), 0);
  }
  // Waits until the driver counts `n` bytes waiting.
  static bool waiting_reaches(int port, int n) {
    auto start = Clock::now();
    while (ms_since(start) < 2000) {
      if (com_QueryRFIFO(port) == n) return true;
      usleep(1000);
    }
    return false;
  }

  FakeSysfs sysfs_;
  int master_ = -1;
  std::string slave_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(ComPtyTest, ASendOf600BytesArrivesWholeInWritesOfAtMost256) {
  open(1, 0);
  peer_->echo = false;
  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  watch_driver();
  ASSERT_TRUE(com_Send(1, data.data(), 600)) << tarnix_GetErrMsg();
  g_watched_fd = -1;
  auto start = Clock::now();
  while (peer_->received().size() < 600 && ms_since(start) < 2000) usleep(1000);
  EXPECT_EQ(peer_->received(), data);
  std::lock_guard<std::mutex> lock(g_sizes_mutex);
  size_t total = 0;
  for (size_t n : g_write_sizes) {
    EXPECT_LE(n, 256u);
    total += n;
  }
  EXPECT_GE(g_write_sizes.size(), 3u);
  EXPECT_EQ(total, 600u);
}

TEST_F(ComPtyTest, ClosingRightAfterASendDrainsTheLineBeforeTheFoundSettingsReturn) {
  // What an earlier user left on the line: 9600 baud. The library runs it at 115200.
  termios found{};
  ASSERT_EQ(tcgetattr(master_, &found), 0);
  cfsetspeed(&found, B9600);
  ASSERT_EQ(__real_tcsetattr(master_, TCSANOW, &found), 0);
  open(1, 0);
  peer_->echo = false;
  termios running{};
  ASSERT_EQ(tcgetattr(master_, &running), 0);  // the master sees the slave's settings
  ASSERT_EQ(cfgetospeed(&running), static_cast<speed_t>(B115200));
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x55 ^ (i * 37));
  watch_driver();
  ASSERT_TRUE(com_Send(1, data.data(), 64)) << tarnix_GetErrMsg();
  com_Close(1);
  std::vector<std::string> calls;
  {
    std::lock_guard<std::mutex> lock(g_sizes_mutex);
    calls = g_line_calls;
  }
  g_watched_fd = -1;
  // Written at 115200, drained, and only then the settings found at open: none of the
  // bytes can be sent at 9600.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "write");
  size_t drain = 0;
  while (drain < calls.size() && calls[drain] == "write") ++drain;
  ASSERT_LT(drain, calls.size());
  EXPECT_EQ(calls[drain], "drain");
  for (size_t i = drain + 1; i < calls.size(); ++i)
    EXPECT_EQ(calls[i], "set " + std::to_string(B9600)) << i;
  auto start = Clock::now();
  while (peer_->received().size() < 64 && ms_since(start) < 2000) usleep(1000);
  EXPECT_EQ(peer_->received(), data);
  termios after{};
  ASSERT_EQ(tcgetattr(master_, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
}

TEST_F(ComPtyTest, TheServoExchangeReturnsTheReplyFromBehindTheEcho) {
  open(3, COM_HDUPLEX);
  ASSERT_EQ(COM_duplex[3], COM_HDUPLEX);
  Bytes cmd = packet(4, 0x02, {0x24, 2});
  unsigned char reply[8] = {};
  ASSERT_TRUE(com_ServoTRX(3, cmd.data(), static_cast<int>(cmd.size()), reply, 8))
      << tarnix_GetErrMsg();
  EXPECT_EQ(Bytes(reply, reply + 8), packet(4, 0x00, {0x55, 0x01}));
  EXPECT_EQ(peer_->received(), cmd);
  EXPECT_EQ(com_QueryRFIFO(3), 0);
}

TEST_F(ComPtyTest, AWrongThirdEchoByteFailsAfterThreeEchoBytesAndLeavesTheReply) {
  open(3, COM_HDUPLEX);
  peer_->corrupt_at = 2;
  Bytes cmd = packet(1, 0x01, {});
  unsigned char reply[6] = {};
  EXPECT_FALSE(com_ServoTRX(3, cmd.data(), 6, reply, 6));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_STREQ(tarnix_GetErrMsg(), "receive a wrong self-feedback byte");
  // Three echo bytes were read: the other three and the whole reply are still waiting.
  EXPECT_TRUE(waiting_reaches(3, 3 + 6));
  unsigned char rest[9] = {};
  ASSERT_TRUE(com_Receive(3, rest, 9));
  EXPECT_EQ(Bytes(rest + 3, rest + 9), packet(1, 0x00, {}));
}

TEST_F(ComPtyTest, GetchWaitsForAByteAndEndsWhenTheLineHangsUp) {
  open(1, 0);
  peer_->echo = false;
  std::thread later([this] {
    usleep(100000);
    uint8_t b = 0x5A;
    __real_write(master_, &b, 1);
  });
  auto start = Clock::now();
  EXPECT_EQ(com_getch(1), 0x5Au);
  EXPECT_GE(ms_since(start), 90);
  later.join();
  // The other end goes away: the wait ends instead of lasting for ever.
  peer_.reset();
  close(master_);
  master_ = -1;
  err_SetMsg(0, "none");
  EXPECT_EQ(com_getch(1), COM_READ_FAILED);
  EXPECT_EQ(tarnix_GetErrCode(), 0);
  EXPECT_FALSE(com_kbhit(1));
}

TEST_F(ComPtyTest, AReadThatGetsNothingTimesOutAfter5000ms) {
  open(1, 0);
  auto start = Clock::now();
  EXPECT_EQ(com_Read(1), COM_READ_FAILED);
  long took = ms_since(start);
  EXPECT_EQ(tarnix_GetErrCode(), 720);
  EXPECT_STREQ(tarnix_GetErrMsg(), "time-out to read bytes");
  EXPECT_GE(took, 5000);
  EXPECT_LT(took, 7000);
}

TEST_F(ComPtyTest, ADeviceNameThatDoesNotFitIsRefused) {
  std::string long_path(300, 'x');
  EXPECT_FALSE(com_SetDevice(2, long_path.c_str()));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_STREQ(tarnix_GetErrMsg(), "invalid device name for COM3");
  ASSERT_TRUE(com_SetDevice(2, "/nonexistent/ttyS9"));
  EXPECT_FALSE(com_Init(2, 0));
  EXPECT_STREQ(tarnix_GetErrMsg(), "cannot open COM3 device driver");
  EXPECT_FALSE(io_InUse());
}

}  // namespace
}  // namespace tarnix::test
