// SPDX-License-Identifier: MIT
// Bit-banged I2C on GPIO port 3 against the bus decoder: the same device models answer
// a hand-driven waveform and the controller, and the log shows both.
#include <gtest/gtest.h>

#include "i2c_controller.h"
#include "i2c_sim_helpers.h"
#include "srf08.h"

namespace tarnix::test {
namespace {

using namespace i2creg;

constexpr uint8_t kRanger = 0x70;
constexpr uint64_t kStep = 5'000;  // 5 us after every line change

// A software master on module 0's pins, moving the lines as open-drain outputs: a 1 is
// released (direction 0), a 0 is driven low; direction first, then data.
class SoftMaster {
 public:
  void set_pins(bool scl, bool sda) {
    uint8_t dir = static_cast<uint8_t>(ports().read(kGpio3Dir, 1) & ~kMask);
    if (!scl) dir |= kScl;
    if (!sda) dir |= kSda;
    ports().write(kGpio3Dir, 1, dir);
    uint8_t data = static_cast<uint8_t>(ports().read(kGpio3Data, 1) & ~kMask);
    if (scl) data |= kScl;
    if (sda) data |= kSda;
    ports().write(kGpio3Data, 1, data);
    simtime_Advance(kStep);
  }
  bool read_sda() { return (ports().read(kGpio3Data, 1) & kSda) != 0; }

  void start() {
    set_pins(1, 1);
    set_pins(1, 0);
    set_pins(0, 0);
  }
  void restart() {
    set_pins(0, 0);
    set_pins(0, 1);
    set_pins(1, 1);
    set_pins(1, 0);
    set_pins(0, 0);
  }
  bool write(uint8_t v) {
    for (int i = 7; i >= 0; --i) {
      bool bit = (v >> i) & 1;
      set_pins(0, bit);
      set_pins(1, bit);
      set_pins(0, bit);
    }
    set_pins(0, 1);
    set_pins(1, 1);
    bool ack = !read_sda();
    if (ack) set_pins(0, 1);
    return ack;
  }
  uint8_t read(bool nak) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      set_pins(0, 1);
      set_pins(1, 1);
      v = static_cast<uint8_t>(v << 1 | (read_sda() ? 1 : 0));
    }
    set_pins(0, 1);
    set_pins(0, nak);
    set_pins(1, nak);
    set_pins(0, nak);
    return v;
  }
  void stop() {
    set_pins(0, 0);
    set_pins(1, 0);
    set_pins(1, 1);
  }

 private:
  static constexpr uint8_t kScl = 0x10, kSda = 0x20, kMask = kScl | kSda;
  // Looked up on every use: each test builds a fresh board.
  static sim::PortBus& ports() { return sim::board().ports; }
};

class I2cWireTest : public I2cSimTest {
 protected:
  void SetUp() override {
    I2cSimTest::SetUp();
    ASSERT_TRUE(simi2c_AttachSRF08(0, kRanger));
    give_pins_to_gpio(true);
    set_divisors(0, 165, 2);
  }
  void give_pins_to_gpio(bool gpio) {
    uint32_t r = simpci_Peek(kSouthBridge | kPinRegister, 1);
    simpci_Poke(kSouthBridge | kPinRegister, 1, gpio ? (r & ~0x02u) : (r | 0x02u));
  }
  sim::Srf08& ranger() {
    return *board().find<sim::I2cPeripherals>()->bus[0]->device_at<sim::Srf08>(kRanger);
  }
  SoftMaster sw;
};

TEST_F(I2cWireTest, HandDrivenWriteAndRandomReadDecode) {
  sw.start();
  EXPECT_TRUE(sw.write(kRanger << 1));
  EXPECT_TRUE(sw.write(0x02));
  EXPECT_TRUE(sw.write(0x18));
  sw.stop();
  EXPECT_EQ(ranger().range(), 0x18);

  sw.start();
  EXPECT_TRUE(sw.write(kRanger << 1));
  EXPECT_TRUE(sw.write(0x00));
  sw.restart();
  EXPECT_TRUE(sw.write(kRanger << 1 | 1));
  EXPECT_EQ(sw.read(false), 11);   // revision
  EXPECT_EQ(sw.read(true), 0x32);  // light sensor
  sw.stop();
  EXPECT_EQ(log_text(0), "S A:E0+ D:02+ D:18+ P S A:E0+ D:00+ R A:E1+ D:0B+ D:32- P");
  EXPECT_EQ(board().gpio.levels(3) & 0x30, 0x30);  // both lines released at the end
}

TEST_F(I2cWireTest, UnansweredAddressLeavesLinesReleased) {
  sw.start();
  EXPECT_FALSE(sw.write(0x31 << 1));
  EXPECT_EQ(board().gpio.levels(3) & 0x30, 0x30);
  sw.set_pins(1, 0);  // a new start straight from the released lines
  sw.set_pins(0, 0);
  EXPECT_TRUE(sw.write(kRanger << 1));
  sw.stop();
  EXPECT_EQ(log_text(0), "S A:62- R A:E0+ P");
}

// One model for both paths: the bit-banged master starts a ranging, the controller
// reads the result once the pins are handed back.
TEST_F(I2cWireTest, RangerAnswersBitBangingAndTheController) {
  ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, 2500));
  sw.start();
  EXPECT_TRUE(sw.write(kRanger << 1));
  EXPECT_TRUE(sw.write(0x00));
  EXPECT_TRUE(sw.write(0x51));
  sw.stop();
  simtime_Advance(70'000'000);
  give_pins_to_gpio(false);
  ASSERT_TRUE(address(0, kRanger, false));
  ASSERT_TRUE(send(0, 0x02));
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_bytes(0, kRanger, 2, got));
  EXPECT_EQ(got[0] << 8 | got[1], 250);
}

TEST_F(I2cWireTest, ControllerWaveformShowsOnThePins) {
  give_pins_to_gpio(false);
  std::vector<std::pair<uint64_t, bool>> scl, sda;
  sim::Wire& scl_pin = board().gpio.pin(3, 4);
  sim::Wire& sda_pin = board().gpio.pin(3, 5);
  int scl_token =
      scl_pin.subscribe([&](const sim::Wire&, bool l) { scl.emplace_back(simtime_Now(), l); });
  int sda_token =
      sda_pin.subscribe([&](const sim::Wire&, bool l) { sda.emplace_back(simtime_Now(), l); });
  bool written = write_bytes(0, kRanger, {0x02, 0xA5});
  // The listeners write into this test's locals: they must not hear the pins move while
  // the board is taken down.
  scl_pin.unsubscribe(scl_token);
  sda_pin.unsubscribe(sda_token);
  ASSERT_TRUE(written);
  // Start, three bytes of nine clocks each, stop: 27 pulses.
  size_t rises = 0;
  for (auto& e : scl) rises += e.second ? 1 : 0;
  EXPECT_EQ(rises, 28u);             // and SCL rising once more for the stop
  EXPECT_FALSE(sda.front().second);  // the first thing on SDA is the start
  EXPECT_TRUE(sda.back().second);    // the last, the stop
  EXPECT_EQ(board().gpio.levels(3) & 0x30, 0x30);
}

struct RangingCase {
  uint8_t command;
  uint8_t range;
  uint32_t mm;
  uint16_t result;
  uint64_t busy_ns;
};
// Named by its fields in test output: gtest would print the padding bytes otherwise.
void PrintTo(const RangingCase& c, std::ostream* os) {
  *os << "command " << int{c.command} << " range " << int{c.range} << " mm " << c.mm;
}

class I2cRangingTest : public I2cWireTest, public ::testing::WithParamInterface<RangingCase> {};

// While it listens for the echo the ranger answers nothing: its address goes
// unacknowledged and a read that ignores that gets 0xFF. Then the result is there.
TEST_P(I2cRangingTest, SilentWhileRangingThenResultInUnit) {
  const auto& c = GetParam();
  give_pins_to_gpio(false);
  ASSERT_TRUE(simi2c_SetRangerDistance(0, kRanger, c.mm));
  ASSERT_TRUE(write_bytes(0, kRanger, {0x02, c.range}));
  ASSERT_TRUE(write_bytes(0, kRanger, {0x00, c.command}));
  uint64_t t0 = now();
  give_pins_to_gpio(true);
  sw.start();
  EXPECT_FALSE(sw.write(kRanger << 1 | 1));
  EXPECT_EQ(sw.read(true), 0xFF);
  sw.stop();
  simtime_Advance(t0 + c.busy_ns - now() - 400'000);  // a bit-banged byte takes ~170 us
  sw.start();
  EXPECT_FALSE(sw.write(kRanger << 1));
  sw.stop();
  simtime_Advance(400'000);
  sw.start();
  ASSERT_TRUE(sw.write(kRanger << 1));
  ASSERT_TRUE(sw.write(0x02));
  sw.restart();
  ASSERT_TRUE(sw.write(kRanger << 1 | 1));
  uint16_t hi = sw.read(false);
  uint16_t lo = sw.read(true);
  sw.stop();
  EXPECT_EQ(hi << 8 | lo, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Units, I2cRangingTest,
    ::testing::Values(RangingCase{0x51, 255, 1000, 100, 65'000'000},   // centimetres
                      RangingCase{0x50, 255, 1000, 39, 65'000'000},    // inches
                      RangingCase{0x52, 255, 1000, 5831, 65'000'000},  // microseconds
                      RangingCase{0x51, 24, 1075, 108, 6'347'656},  // at the edge of a short range
                      RangingCase{0x51, 24, 1076, 0, 6'347'656},    // just beyond it
                      RangingCase{0x51, 255, 0, 0, 65'000'000}));   // nothing in the scene

TEST_F(I2cWireTest, Srf10HasNoLightSensorOrExtraEchoes) {
  ASSERT_TRUE(simi2c_AttachSRF10(0, 0x71));
  sw.start();
  ASSERT_TRUE(sw.write(0x71 << 1));
  ASSERT_TRUE(sw.write(0x01));
  sw.restart();
  ASSERT_TRUE(sw.write(0x71 << 1 | 1));
  EXPECT_EQ(sw.read(false), 0x80);
  EXPECT_EQ(sw.read(false), 0x00);
  EXPECT_EQ(sw.read(false), 0x00);
  EXPECT_EQ(sw.read(true), 0x00);  // register 4 does not exist on the SRF10
  sw.stop();
}

TEST_F(I2cWireTest, GeneralCallStartsEveryRanger) {
  ASSERT_TRUE(simi2c_AttachSRF08(0, 0x72));
  sw.start();
  ASSERT_TRUE(sw.write(0x00));
  ASSERT_TRUE(sw.write(0x00));
  ASSERT_TRUE(sw.write(0x51));
  sw.stop();
  auto* bus = board().find<sim::I2cPeripherals>()->bus[0];
  EXPECT_TRUE(bus->device_at<sim::Srf08>(0x70)->ranging());
  EXPECT_TRUE(bus->device_at<sim::Srf08>(0x72)->ranging());
}

}  // namespace
}  // namespace tarnix::test
