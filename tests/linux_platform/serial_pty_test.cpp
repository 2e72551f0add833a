// SPDX-License-Identifier: MIT
// The Linux serial driver through a pseudo-terminal: the kernel's tty layer does the
// work, the test holds the other end (the master).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 1;  // COM2, pointed at the pty
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr int kSettleMs = 2000;  // how long the tty layer may take to pass bytes across

// Uses the steady clock, so a change of the system time cannot shorten or stretch a wait. The cast
// drops fractions: 59.9 ms elapsed gives 59, so a lower bound of 60 is not met early.
long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Holds one pseudo-terminal per test: the fixture owns the master descriptor, the driver opens the
// slave by its path. A failed assertion in SetUp skips the test body but still runs TearDown,
// which is why the members start at values TearDown can take.
class SerialPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NONBLOCK keeps read() in receive() from hanging; O_NOCTTY keeps the pty from becoming the
    // test program's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    // The slave cannot be opened until it has been granted and unlocked, so both calls come before
    // serial_open.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const char* name = ptsname(master_);
    ASSERT_NE(name, nullptr);
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
    slave_ = name;
    // Must come before serial_open, which changes these settings; on Linux the call on the master
    // reports the slave's.
    ASSERT_EQ(tcgetattr(master_, &before_), 0);  // the slave's settings, as found
    ASSERT_TRUE(plat::serial_set_device(kPort, slave_.c_str()));
    handle_ = plat::serial_open(kPort);
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override {
    // The port is closed first, since the driver refuses a device change while it is open. The
    // handle may be -1 here, which serial_close accepts. The master goes last, so the driver does
    // not have to close a line that has already hung up.
    plat::serial_close(handle_);
    plat::serial_set_device(kPort, nullptr);
    if (master_ >= 0) close(master_);
  }

  // Bytes from the program's side, as the test end receives them.
  std::string receive(std::size_t n) {
    std::string got;
    auto start = Clock::now();
    // Ends at n bytes or at the deadline. A time-out returns a short string, and the caller's
    // comparison then fails; a read may also bring more than n.
    while (got.size() < n && ms_since(start) < kSettleMs) {
      pollfd pfd{master_, POLLIN, 0};
      // Waiting in slices of 50 ms lets the loop look at the deadline again; an interrupted poll
      // is simply retried.
      if (poll(&pfd, 1, 50) <= 0) continue;
      char buf[512];
      ssize_t r = read(master_, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  void send(const std::string& bytes) {
    // A short write counts as a failure, as the non-blocking master may take fewer bytes than
    // given. The assertion leaves this helper only, so the test itself runs on after it.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits until the driver counts `n` bytes waiting (the tty layer passes them on later).
  bool waiting_reaches(int n) {
    auto start = Clock::now();
    while (ms_since(start) < kSettleMs) {
      // Asks for equality, not "at least": n has to include bytes left over from earlier sends, or
      // the wait runs out.
      if (plat::serial_waiting(handle_) == n) return true;
      usleep(1000);
    }
    return false;
  }
  void set_timeouts(uint32_t interval, uint32_t multiplier, uint32_t constant) {
    ASSERT_TRUE(plat::serial_set_timeouts(handle_, {interval, multiplier, constant, 0, 0}));
  }

  int master_ = -1;
  int handle_ = -1;
  std::string slave_;
  termios before_{};
};

TEST_F(SerialPtyTest, OpensRawAndExclusiveAndGivesTheSettingsBackAtClose) {
  termios t{};
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  // Each of these would alter the stream: ICANON holds bytes back until a line ends, ECHO sends
  // them back to the master, ISIG turns bytes such as 0x03 into signals.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  // With both at 0 the kernel's read returns at once, even with nothing there, so any waiting has
  // to be done by the driver's own time-outs.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  EXPECT_EQ(plat::serial_open(kPort), -1);                    // one user at a time
  EXPECT_FALSE(plat::serial_set_device(kPort, "/dev/null"));  // not while open

  plat::serial_close(handle_);
  // Keeps TearDown from closing the old handle again if an assertion below ends the test early.
  handle_ = -1;
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_EQ(t.c_lflag, before_.c_lflag);
  EXPECT_EQ(t.c_iflag, before_.c_iflag);
  EXPECT_EQ(t.c_oflag, before_.c_oflag);
  EXPECT_EQ(t.c_cflag, before_.c_cflag);
  // The port opens again after a close.
  handle_ = plat::serial_open(kPort);
  EXPECT_GE(handle_, 0);
}

TEST_F(SerialPtyTest, LineSettingsRoundTrip) {
  // A pty keeps every rate and the stop bits, but holds its format at 8 bits, no parity.
  const plat::SerialLine lines[] = {
      {115200, 8, plat::Parity::None, plat::StopBits::One},
      {9600, 8, plat::Parity::None, plat::StopBits::Two},
      {57600, 8, plat::Parity::None, plat::StopBits::One},
      {300, 8, plat::Parity::None, plat::StopBits::Two},
      {50, 8, plat::Parity::None, plat::StopBits::One},
  };
  for (const auto& l : lines) {
    ASSERT_TRUE(plat::serial_set_line(handle_, l)) << l.baud;
    plat::SerialLine got{};
    ASSERT_TRUE(plat::serial_get_line(handle_, &got));
    EXPECT_EQ(got.baud, l.baud);
    EXPECT_EQ(got.data_bits, l.data_bits) << l.baud;
    EXPECT_EQ(got.parity, l.parity) << l.baud;
    EXPECT_EQ(got.stop_bits, l.stop_bits) << l.baud;
    termios t{};
    ASSERT_EQ(tcgetattr(master_, &t), 0);  // the kernel holds what the driver set
    EXPECT_EQ(cfgetospeed(&t), cfgetispeed(&t));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, l.stop_bits == plat::StopBits::Two) << l.baud;
  }
  termios t{};
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  // 50 baud is the last entry of the table, so this line depends on the table's order. It checks
  // the rate against the kernel's own constant, not just the driver's reading of it.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B50));
}

TEST_F(SerialPtyTest, AFormatTheDeviceDoesNotTakeIsReportedAndUndone) {
  // The pty accepts the request (tcsetattr succeeds) but keeps 8 bits without parity;
  // the driver notices and puts the whole previous line back, rate included.
  const plat::SerialLine before{19200, 8, plat::Parity::None, plat::StopBits::Two};
  // 19200 baud and two stop bits appear in none of the formats below, so a change that was undone
  // only in part shows up in the rate or the stop bits.
  ASSERT_TRUE(plat::serial_set_line(handle_, before));
  const plat::SerialLine formats[] = {
      {9600, 7, plat::Parity::Even, plat::StopBits::One},
      {9600, 8, plat::Parity::Odd, plat::StopBits::One},
      {9600, 8, plat::Parity::Mark, plat::StopBits::One},
      {9600, 5, plat::Parity::None, plat::StopBits::OneHalf},
  };
  for (const auto& l : formats) {
    EXPECT_FALSE(plat::serial_set_line(handle_, l)) << int{l.data_bits};
    plat::SerialLine got{};
    ASSERT_TRUE(plat::serial_get_line(handle_, &got));
    EXPECT_EQ(got.baud, before.baud);
    EXPECT_EQ(got.stop_bits, before.stop_bits);
  }
}

TEST_F(SerialPtyTest, EveryByteValuePassesUnchangedBothWays) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::size_t done = 0;
  ASSERT_TRUE(plat::serial_write(handle_, all.data(), all.size(), &done));
  EXPECT_EQ(done, all.size());
  ASSERT_TRUE(plat::serial_drain(handle_));
  EXPECT_EQ(receive(all.size()), all);

  send(all);
  ASSERT_TRUE(waiting_reaches(256));
  // 44 bytes more than are waiting: the read has to come back short with 256, under the time-outs
  // the port has after opening.
  std::vector<char> in(300, 0);
  ASSERT_TRUE(plat::serial_read(handle_, in.data(), in.size(), &done));
  EXPECT_EQ(done, 256u);
  EXPECT_EQ(std::string(in.data(), done), all);
  EXPECT_EQ(plat::serial_waiting(handle_), 0);
}

TEST_F(SerialPtyTest, WithoutTimeOutsAReadReturnsAtOnceWithWhatIsWaiting) {
  for (uint32_t interval : {0u, kNoLimit}) {
    set_timeouts(interval, 0, 0);
    char buf[8];
    // A value no read here can give, so the 0 below proves that the driver sets the count.
    std::size_t done = 99;
    ASSERT_TRUE(plat::serial_read(handle_, buf, sizeof buf, &done));
    EXPECT_EQ(done, 0u);
    send("abc");
    ASSERT_TRUE(waiting_reaches(3));
    ASSERT_TRUE(plat::serial_read(handle_, buf, sizeof buf, &done));
    EXPECT_EQ(std::string(buf, done), "abc");
  }
}

TEST_F(SerialPtyTest, ReadTimeOutsEndAShortRead) {
  // Every read asks for 6 bytes and gets 2 or none, so a time-out must end it. The total limit is
  // multiplier * size + constant: 15 * 6 + 0 = 90 ms in the second case, 0 * 6 + 60 = 60 ms in the
  // first. Only lower bounds are checked, as a busy machine may add any delay.
  struct Case {
    const char* name;
    uint32_t interval, multiplier, constant;
    std::size_t size;
    bool feed;  // two bytes wait before the read
    long at_least_ms;
  } cases[] = {
      {"total constant", 0, 0, 60, 6, true, 60},
      {"total multiplier", 0, 15, 0, 6, true, 90},
      {"interval after the last byte", 40, 0, 0, 6, true, 40},
      {"first bytes, none come", kNoLimit, kNoLimit, 50, 6, false, 50},
  };
  for (const auto& c : cases) {
    set_timeouts(c.interval, c.multiplier, c.constant);
    bool feed = c.feed;
    if (feed) {
      send("xy");
      ASSERT_TRUE(waiting_reaches(2)) << c.name;
    }
    char buf[16];
    std::size_t done = 0;
    auto start = Clock::now();
    ASSERT_TRUE(plat::serial_read(handle_, buf, c.size, &done)) << c.name;
    long took = ms_since(start);
    EXPECT_EQ(done, feed ? 2u : 0u) << c.name;
    EXPECT_GE(took, c.at_least_ms) << c.name;
  }
}

TEST_F(SerialPtyTest, AReadWaitingForTheFirstBytesReturnsWithThem) {
  // Interval and multiplier at kNoLimit make the constant a limit on the wait for the first bytes;
  // one byte of the 16 asked for is enough to end the read.
  set_timeouts(kNoLimit, kNoLimit, 10000);
  send("z");
  ASSERT_TRUE(waiting_reaches(1));
  char buf[16];
  std::size_t done = 0;
  auto start = Clock::now();
  ASSERT_TRUE(plat::serial_read(handle_, buf, sizeof buf, &done));
  EXPECT_EQ(done, 1u);
  EXPECT_LT(ms_since(start), 5000);  // far from the 10 s the constant allows

  // A complete read ends as soon as it is complete, however long the time-outs.
  set_timeouts(0, 0, 10000);
  send("1234");
  ASSERT_TRUE(waiting_reaches(4));
  start = Clock::now();
  ASSERT_TRUE(plat::serial_read(handle_, buf, 4, &done));
  EXPECT_EQ(std::string(buf, done), "1234");
  EXPECT_LT(ms_since(start), 5000);
}

TEST_F(SerialPtyTest, PurgeDropsWhatWasReceived) {
  send("stale bytes");
  ASSERT_TRUE(waiting_reaches(11));
  EXPECT_TRUE(plat::serial_purge(handle_, false, false));  // nothing asked: nothing done
  EXPECT_EQ(plat::serial_waiting(handle_), 11);
  // The last two arguments choose the direction, received bytes first. Purging the other direction
  // leaves all 11 bytes waiting.
  EXPECT_TRUE(plat::serial_purge(handle_, false, true));
  EXPECT_EQ(plat::serial_waiting(handle_), 11);
  EXPECT_TRUE(plat::serial_purge(handle_, true, false));
  EXPECT_EQ(plat::serial_waiting(handle_), 0);
  send("new");
  ASSERT_TRUE(waiting_reaches(3));
  EXPECT_TRUE(plat::serial_purge(handle_, true, true));
  EXPECT_EQ(plat::serial_waiting(handle_), 0);
}

TEST_F(SerialPtyTest, ALineWithoutModemControlReportsTheRtsFailure) {
  // A pty has no RTS line: the driver says so instead of claiming success.
  EXPECT_FALSE(plat::serial_set_rts(handle_, true));
  EXPECT_FALSE(plat::serial_set_rts(handle_, false));
  EXPECT_TRUE(plat::serial_drain(handle_));
}

TEST_F(SerialPtyTest, AHungUpLineFailsReadsAndWrites) {
  // Closing the master hangs up the slave. With VMIN at 0 a read of zero bytes can also mean that
  // nothing is waiting, so the driver has to tell the two apart.
  close(master_);
  // Without this TearDown would close the number again, which might by then belong to another
  // descriptor.
  master_ = -1;
  char buf[4] = {1, 2, 3, 4};
  std::size_t done = 7;
  EXPECT_FALSE(plat::serial_read(handle_, buf, sizeof buf, &done));
  EXPECT_EQ(done, 0u);
  // The first read had no time to wait; this one takes the path with a time-out and must fail as
  // well.
  set_timeouts(0, 0, 50);
  EXPECT_FALSE(plat::serial_read(handle_, buf, sizeof buf, &done));
  EXPECT_FALSE(plat::serial_write(handle_, buf, sizeof buf, &done));
  EXPECT_EQ(done, 0u);
}

TEST(SerialLinuxTest, CallsOnPortsThatAreNotOpenFail) {
  plat::SerialLine line{};
  plat::SerialTimeouts t{};
  char buf[4] = {};
  std::size_t done = 5;
  // Handles below the range, inside it but not open, just past its end and far beyond.
  for (int h : {-1, 0, 3, 4, 1000}) {
    EXPECT_FALSE(plat::serial_get_line(h, &line)) << h;
    EXPECT_FALSE(plat::serial_set_line(h, {9600, 8, plat::Parity::None, plat::StopBits::One}));
    EXPECT_FALSE(plat::serial_get_timeouts(h, &t));
    EXPECT_FALSE(plat::serial_set_timeouts(h, t));
    EXPECT_FALSE(plat::serial_purge(h, true, true));
    EXPECT_EQ(plat::serial_waiting(h), -1);
    EXPECT_FALSE(plat::serial_read(h, buf, sizeof buf, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(plat::serial_write(h, buf, sizeof buf, &done));
    EXPECT_FALSE(plat::serial_drain(h));
    EXPECT_FALSE(plat::serial_set_rts(h, true));
    plat::serial_close(h);  // harmless
  }
}

TEST(SerialLinuxTest, DevicesThatAreNoSerialLineDoNotOpen) {
  const char* devices[] = {"/nonexistent/ttyS9", "/dev/null"};
  for (const char* d : devices) {
    // The path is accepted without being tried; a missing file or a device that is no terminal
    // shows up at serial_open.
    ASSERT_TRUE(plat::serial_set_device(2, d));
    EXPECT_EQ(plat::serial_open(2), -1) << d;
  }
  std::string long_path(300, 'x');
  EXPECT_FALSE(plat::serial_set_device(2, long_path.c_str()));
  EXPECT_FALSE(plat::serial_set_device(2, ""));
  EXPECT_FALSE(plat::serial_set_device(-1, "/dev/null"));
  EXPECT_FALSE(plat::serial_set_device(4, "/dev/null"));
  EXPECT_EQ(plat::serial_open(4), -1);
  EXPECT_EQ(plat::serial_open(-1), -1);
  // The driver keeps the setting beyond this test, so port 2 must not stay pointed at /dev/null.
  EXPECT_TRUE(plat::serial_set_device(2, nullptr));
}

}  // namespace
}  // namespace tarnix::test
