// SPDX-License-Identifier: MIT
// While nobody watches its lines, the I2C controller books no event for its operations:
// a byte is played where somebody could tell, a whole byte in one call to the decoder.
// Each scene runs traced, where every quarter of every cell is an event at its own
// instant, and untraced, and both runs must give the same results, the same transaction
// log entry for entry and end at the same virtual instant.
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "i2c.h"
#include "i2c_bus.h"
#include "i2c_controller.h"
#include "i2c_sim_helpers.h"
#include "simspi.h"
#include "simtrace.h"
#include "timed_logs.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kRangeCommandCm = 0x51;
constexpr uint8_t kFirstEcho = 2;
constexpr uint32_t kFastBps = 400000;

struct Outcome {
  std::string results;
  std::string log;
  uint64_t end_ns = 0;
};

void expect_alike(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.results, b.results);
  EXPECT_EQ(a.log, b.log);
  EXPECT_EQ(a.end_ns, b.end_ns);
}

class I2cUnwatched : public I2cSimTest {
 protected:
  // A fresh board with the module's pins handed over, the scene, and what it left.
  Outcome play(bool traced, const std::function<void(std::ostream&)>& scene, bool skip = true) {
    I2cSimTest::SetUp();  // a fresh board
    simtime_SetIdleSkip(skip);
    std::string path = temp_path("i2c_unwatched");
    if (traced) {
      EXPECT_TRUE(simtrace_Add("gpio3.4", "scl"));
      EXPECT_TRUE(simtrace_Add("gpio3.5", "sda"));
      EXPECT_TRUE(simtrace_Start(path.c_str()));
    }
    std::ostringstream out;
    scene(out);
    Outcome r;
    r.end_ns = now();
    simtrace_Stop();
    r.results = out.str();
    r.log = i2c_log_text();
    std::remove(path.c_str());
    return r;
  }
  // Plays the scene traced and untraced, expects the two alike, and returns the traced
  // run for what the test wants to see in it.
  Outcome expect_same(const std::function<void(std::ostream&)>& scene) {
    Outcome traced = play(true, scene);
    Outcome quiet = play(false, scene);
    expect_alike(quiet, traced);
    return traced;
  }
  // The first echo of the ranger, read through the registers; -1 if the read fails.
  int first_echo() {
    std::vector<uint8_t> echo;
    if (!write_bytes(0, kRanger, {kFirstEcho}) || !read_bytes(0, kRanger, 2, echo)) return -1;
    return echo[0] << 8 | echo[1];
  }
};

// A scene call made after a byte's hand-over has fallen due, with no access of the
// program in between, meets the devices as that hand-over left them: a distance set
// after the command byte is not the one it measured, and a no-acknowledge fault set after
// an address's hand-over does not refuse that address. The log read at that moment shows
// the byte.
TEST_F(I2cUnwatched, SceneCallsMeetTheBusAsItIsAtTheirInstant) {
  auto scene = [this](std::ostream& out) {
    ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
    ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, 1230));
    set_divisors(0, 41, 2);
    ASSERT_TRUE(address(0, kRanger, false));
    ASSERT_TRUE(send(0, 0));  // the command register
    wr(0, i2creg::kData, kRangeCommandCm);
    simtime_Advance(30 * sim::kUs);  // the whole byte, at about 2.5 us a bit
    size_t logged = simi2c_LogCount(0);
    ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, 500));
    out << "logged " << logged << " sent " << int{finish_tx(0)} << '\n';
    request_stop(0);
    out << "stopped " << wait_stop_sent(0) << '\n';
    simtime_Advance(70 * sim::kMs);
    out << "echo " << first_echo() << '\n';

    wr(0, i2creg::kMasterAddress, kRanger << 1);
    simtime_Advance(25 * sim::kUs);  // the start and the eighth bit's fall are behind
    ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NO_ACK));
    out << "address acknowledged " << ((finish_tx(0) & i2creg::kAckErr) == 0) << '\n';
    ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
    request_stop(0);
    out << "stopped " << wait_stop_sent(0) << '\n';
  };
  Outcome traced = expect_same(scene);
  // What both runs must say: the byte logged, 123 cm measured, the address acknowledged.
  EXPECT_NE(traced.results.find("echo 123\n"), std::string::npos) << traced.results;
  EXPECT_NE(traced.results.find("address acknowledged 1\n"), std::string::npos) << traced.results;
  EXPECT_EQ(traced.results.rfind("logged 4 ", 0), 0u) << traced.results;
}

// The ranger answers nothing until its measurement is over; a read whose address is
// handed over just before that instant is refused, one just after is answered. Untraced,
// a byte reaches the ranger only when somebody next looks: here the command a
// millisecond late, the address of the read a bit late. The ranger must judge both by
// the instant of their hand-over, not by the clock.
TEST_F(I2cUnwatched, ARangerJudgesAnAddressByTheInstantOfItsHandOver) {
  auto scene_after = [this](unsigned extra_us) {
    return [this, extra_us](std::ostream& out) {
      ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
      ASSERT_TRUE(i2c_Init(I2C_SPEED_FAST, kFastBps));
      ASSERT_TRUE(address(0, kRanger, false));
      ASSERT_TRUE(send(0, 0));  // the command register
      wr(0, i2creg::kData, kRangeCommandCm);
      simtime_Advance(1 * sim::kMs);
      out << "sent " << int{finish_tx(0)} << '\n';
      request_stop(0);
      out << "stopped " << wait_stop_sent(0) << '\n';
      delay_ms(63);
      delay_us(extra_us);
      uint8_t buf[2] = {};
      out << i2c_SensorRead(kRanger, kFirstEcho, buf, 2) << ' ' << tarnix_GetErrCode();
      i2c_Close();
    };
  };
  auto answered = [&](unsigned extra_us) {
    return play(true, scene_after(extra_us)).results.find("\n1 ") != std::string::npos;
  };
  // The first wait the ranger answers after, traced.
  unsigned lo = 0;
  unsigned hi = 3000;
  ASSERT_FALSE(answered(lo));
  ASSERT_TRUE(answered(hi));
  while (hi - lo > 1) {
    unsigned mid = (lo + hi) / 2;
    (answered(mid) ? hi : lo) = mid;
  }
  for (unsigned extra = hi - 4; extra <= hi + 4; ++extra) {
    SCOPED_TRACE(extra);
    expect_same(scene_after(extra));
  }
}

// A program that polls the status register for any change, not only for the bit it waits
// for, sees each change at the same instant whether the idle skip leaves out the polls
// between or not: bus busy rising at the first start's condition, nothing at the repeated
// start's, transmit done and receive ready at the bytes' ends, bus busy falling at the
// stop. Nothing watches the lines, so the bytes run without events too.
TEST_F(I2cUnwatched, EveryChangeOfTheStatusComesAtItsInstantWithTheSkipOnAndOff) {
  auto scene = [this](std::ostream& out) {
    ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
    set_divisors(0, 41, 2);
    uint8_t seen = rd(0, i2creg::kStatus);
    // Polls without a clock until status differs from what was seen last, up to a count.
    auto next_change = [&] {
      int polls = 0;
      uint8_t s = seen;
      while ((s = rd(0, i2creg::kStatus)) == seen && polls < 100000) ++polls;
      seen = s;
      out << int{s} << '@' << now() << ' ';
    };
    auto clear = [&](uint8_t bits) {
      wr(0, i2creg::kStatus, bits);
      seen = rd(0, i2creg::kStatus);
    };
    wr(0, i2creg::kMasterAddress, kRanger << 1);
    next_change();  // bus busy
    next_change();  // transmit done
    clear(i2creg::kTxDone);
    wr(0, i2creg::kData, kFirstEcho);
    next_change();
    clear(i2creg::kTxDone);
    wr(0, i2creg::kMasterAddress, kRanger << 1 | 1);  // repeated start, read
    next_change();                                    // transmit done, nothing before it
    clear(i2creg::kTxDone);
    request_stop(0);
    (void)rd(0, i2creg::kData);  // the one byte in, answered with NAK
    next_change();               // receive ready
    next_change();               // bus busy falls at the stop
    out << '\n';
  };
  Outcome off = play(false, scene, false);
  Outcome on = play(false, scene, true);
  Outcome traced = play(true, scene, true);
  expect_alike(on, off);
  EXPECT_EQ(traced.results, off.results);
  EXPECT_EQ(traced.log, off.log);
  // Bus busy first (master mode and busy: 3), then transmit done (0x23) three times,
  // receive ready (0x43), and the stop leaves master mode and receive ready (0x41).
  std::istringstream seen(off.results);
  std::vector<int> values;
  for (std::string item; seen >> item;) values.push_back(std::stoi(item));
  EXPECT_EQ(values, (std::vector<int>{3, 0x23, 0x23, 0x23, 0x43, 0x41})) << off.results;
}

// Another master on the bus (the arbitration fault's rival, the remote master addressing
// the module's slave side) acts at instants the module's own operations do not tell:
// status polled with a count and polled against the clock must change at the same
// instants with the skip on and off.
TEST_F(I2cUnwatched, UnderAnotherMasterStatusChangesComeAtTheirInstantWithTheSkipOnAndOff) {
  enum class Rival { LostArbitration, RemoteMasterWritesToTheModule };
  for (Rival rival : {Rival::LostArbitration, Rival::RemoteMasterWritesToTheModule}) {
    SCOPED_TRACE(rival == Rival::LostArbitration ? "lost arbitration" : "remote master");
    auto scene = [this, rival](std::ostream& out) {
      ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
      set_divisors(0, 41, 2);
      wr(0, i2creg::kSlaveAddress, 0x7F << 1);
      if (rival == Rival::LostArbitration) {
        ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_ARB_LOSS));
        wr(0, i2creg::kMasterAddress, kRanger << 1);
      } else {
        const uint8_t data[] = {0x11, 0x22};
        ASSERT_TRUE(simi2c_RemoteWrite(0, 0x7F, data, sizeof data));
      }
      // Every change of status and its instant, polled with a count and against the
      // clock in turn; flags are cleared and a byte for the slave side taken as seen.
      uint8_t seen = rd(0, i2creg::kStatus);
      for (int change = 0; change < 6; ++change) {
        uint8_t s = seen;
        int polls = 0;
        uint64_t end = now() + 2'000'000;
        if (change % 2 == 0) {
          while ((s = rd(0, i2creg::kStatus)) == seen && polls < 100000) ++polls;
        } else {
          while ((s = rd(0, i2creg::kStatus)) == seen && now() < end) ++polls;
        }
        out << int{s} << '@' << now() << ' ';
        if (s & i2creg::kRxReady) out << "data " << int{rd(0, i2creg::kData)} << ' ';
        if (s & i2creg::kClearable) wr(0, i2creg::kStatus, s & i2creg::kClearable);
        seen = rd(0, i2creg::kStatus);
      }
      out << '\n';
    };
    Outcome off = play(false, scene, false);
    Outcome on = play(false, scene, true);
    expect_alike(on, off);
    EXPECT_NE(off.log, "") << off.results;
  }
}

// A device of the test's own that times what it hears by the board's clock, as a model
// written before the bus told the time would: the bus must hand it every byte at the
// byte's own instant, so the controller books its marks as events again.
class ClockedDevice : public sim::I2cDevice {
 public:
  ClockedDevice(sim::Clock& clock, std::ostream& heard) : clock_(clock), heard_(heard) {}
  bool matches(uint8_t addr) const override { return addr == kAddress; }
  bool select(uint8_t, bool read) override {
    heard_ << (read ? "read@" : "write@") << clock_.now() << ' ';
    return true;
  }
  bool write(uint8_t value) override {
    heard_ << int{value} << '@' << clock_.now() << ' ';
    return true;
  }
  uint8_t read() override {
    heard_ << "byte@" << clock_.now() << ' ';
    return 0x5A;
  }
  void stop() override { heard_ << "stop@" << clock_.now() << '\n'; }
  static constexpr uint8_t kAddress = 0x3C;

 private:
  sim::Clock& clock_;
  std::ostream& heard_;
};

TEST_F(I2cUnwatched, ADeviceThatReadsTheClockHearsEveryByteAtItsInstant) {
  auto scene = [this](std::ostream& out) {
    sim::I2cBus& bus = *board().find<sim::I2cPeripherals>()->bus[0];
    bus.own(ClockedDevice::kAddress, std::make_unique<ClockedDevice>(board().clock, out));
    set_divisors(0, 41, 2);
    out << write_bytes(0, ClockedDevice::kAddress, {0x12, 0x34}) << '\n';
    std::vector<uint8_t> got;
    out << read_bytes(0, ClockedDevice::kAddress, 2, got) << '\n';
  };
  Outcome traced = expect_same(scene);
  // Both exchanges went through, and the device heard each of them to the stop.
  EXPECT_NE(traced.results.find("\n1\nread@"), std::string::npos) << traced.results;
  EXPECT_EQ(traced.results.substr(traced.results.size() - 3), "\n1\n") << traced.results;
}

// The I2C module's tap and the SPI bus's share GPIO port 3, stacked in whichever order
// the two buses came to run unseen: the SPI controller's frame starts with the port free,
// the module's transaction puts its tap on, the SPI bus's next byte puts its own on top,
// and the module's next transaction finds its tap still under the other (it stays there
// while the module is idle). Every read
// of the port, both buses' results and logs and the end instant are the same whether
// the module's lines are traced (no tap of its own) or not.
TEST_F(I2cUnwatched, TheTwoBusesTapsStackInEitherOrderAndReadTheSame) {
  constexpr uint16_t kSpi = 0xFC00;
  constexpr uint16_t kSpiInput = 9, kSpiControl = 10, kSpiStatus = 11, kSpiCs = 12;
  constexpr uint8_t kSpiReady = 0x20;
  auto scene = [this](std::ostream& out) {
    ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
    ASSERT_TRUE(simspi_AttachADC(7928));
    ASSERT_TRUE(simspi_SetInput(0, 0.16));
    set_divisors(0, 41, 2);
    auto spi_put = [&](uint16_t r, uint8_t v) {
      board().ports.write(static_cast<uint16_t>(kSpi + r), 1, v);
    };
    auto spi_get = [&](uint16_t r) {
      return static_cast<uint8_t>(board().ports.read(static_cast<uint16_t>(kSpi + r), 1));
    };
    auto port3 = [&] {
      out << "p3=" << board().ports.read(i2creg::kGpio3Data, 1) << '@' << now() << ' ';
    };
    auto spi_byte = [&](uint8_t sent) {
      spi_put(kSpiInput, sent);
      port3();
      for (int i = 0; i < 1000 && (spi_get(kSpiStatus) & kSpiReady) == 0; ++i) {
      }
      out << "spi=" << int{spi_get(kSpiInput)} << '@' << now() << ' ';
    };
    spi_put(kSpiControl, 0x1F);
    spi_put(kSpiCs, 0);  // the frame begins with the port free: it runs unseen
    spi_byte(0x83);
    board().clock.advance(200);
    port3();                                      // nothing of the SPI bus due: its tap goes
    wr(0, i2creg::kMasterAddress, kRanger << 1);  // the module's tap goes on
    port3();
    spi_byte(0x00);  // the SPI bus's goes on top of it
    out << "tx=" << int{finish_tx(0)} << ' ';
    out << "sent=" << send(0, 0x00) << ' ';
    request_stop(0);
    out << "stopped=" << wait_stop_sent(0) << ' ';  // the module's tap stays under the other
    spi_put(kSpiCs, 1);
    // The module's next transaction finds its tap still on the port, under the other.
    wr(0, i2creg::kMasterAddress, kRanger << 1);
    port3();
    out << "tx=" << int{finish_tx(0)} << ' ';
    port3();
    out << "sent=" << send(0, kFirstEcho) << ' ';
    port3();
    std::vector<uint8_t> echo;
    out << "read=" << read_bytes(0, kRanger, 2, echo) << ' ';
    for (uint8_t b : echo) out << int{b} << ' ';
    port3();
    spi_put(kSpiCs, 0);
    spi_byte(0x83);
    port3();
    out << "write=" << write_bytes(0, kRanger, {0x00, kRangeCommandCm}) << ' ';
    spi_byte(0x00);
    spi_put(kSpiCs, 1);
    board().clock.advance(1000);
    port3();
    out << "\nframes=" << simspi_LogCount();
    for (size_t i = 0; i < simspi_LogCount(); ++i) {
      SIM_SpiFrame f{};
      ASSERT_TRUE(simspi_LogGet(i, &f));
      out << ' ' << f.time_ns << ':' << f.din << '/' << f.dout;
    }
  };
  Outcome traced = expect_same(scene);
  EXPECT_NE(traced.results.find("frames=2"), std::string::npos) << traced.results;
  EXPECT_NE(traced.results.find("read=1"), std::string::npos) << traced.results;
  EXPECT_NE(traced.results.find("write=1"), std::string::npos) << traced.results;
}

// Every kind of sample a byte makes, traced (where a quarter that moves no line is
// played with the edge after it) and untraced: an address nobody acknowledges, data bytes
// of every pattern written to an EEPROM and read back, each acknowledged by the master
// but the last. Results, log and end instant must be the same.
TEST_F(I2cUnwatched, EverySampleOfAByteReadsTheSameTracedAndUntraced) {
  constexpr uint8_t kEeprom = 0x50;
  constexpr uint8_t kNobody = 0x33;
  const std::vector<uint8_t> pattern = {0x00, 0xFF, 0xA5, 0x5A, 0x01, 0x80};
  Outcome traced = expect_same([&](std::ostream& out) {
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    set_divisors(0, 41, 2);
    out << "nobody=" << address(0, kNobody, false) << ' ';
    request_stop(0);
    out << "stopped=" << wait_stop_sent(0) << ' ';
    std::vector<uint8_t> page = {0x10};
    page.insert(page.end(), pattern.begin(), pattern.end());
    out << "write=" << write_bytes(0, kEeprom, page) << ' ';
    board().clock.advance(6 * sim::kMs);  // the write cycle
    out << "at=" << write_bytes(0, kEeprom, {0x10}) << ' ';
    std::vector<uint8_t> back;
    out << "read=" << read_bytes(0, kEeprom, pattern.size(), back) << ' ';
    for (uint8_t b : back) out << int{b} << ' ';
  });
  std::string want;
  for (uint8_t b : pattern) want += std::to_string(b) + " ";
  EXPECT_NE(traced.results.find("nobody=0"), std::string::npos) << traced.results;
  EXPECT_NE(traced.results.find("read=1 " + want), std::string::npos) << traced.results;
}

}  // namespace
}  // namespace tarnix::test
