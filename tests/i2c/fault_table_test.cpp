// SPDX-License-Identifier: MIT
// Every bus fault the simulator can play, through the controller and bit-banged where it
// applies: the code and text the program gets, how much virtual time the failure may
// take, that the first good call after the fault clears works, and that closing gives
// back the pins and their function as opening found them.
#include <functional>
#include <memory>

#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kEeprom = 0x50;
constexpr uint64_t kNsPerMs = 1000000;
// A wait gives up after its fast polls and 500 ms; nothing else takes more than a few
// milliseconds.
constexpr uint64_t kTimeoutMs = 500;
constexpr uint64_t kTimeoutBoundMs = 600;
constexpr uint64_t kQuickBoundMs = 20;

// A dead device on module 0's bus holding a line low, for the faults the controller model
// has no switch for.
class LineHolder {
 public:
  explicit LineHolder(unsigned bit) : wire_(sim::board().gpio.pin(3, bit)) {
    driver_ = wire_.add_driver();
  }
  void hold(bool on) { wire_.drive(driver_, on ? sim::Drive::Low : sim::Drive::Z); }

 private:
  sim::Wire& wire_;
  int driver_;
};

enum class Scene { Transfer, Opening };

struct FaultRow {
  const char* name;
  Mode mode;
  Scene scene;
  std::function<void(bool)> fault;  // puts the fault on (true) or takes it off (false)
  int code;
  const char* msg;
  uint64_t min_ms;
  uint64_t max_ms;
};

std::function<void(bool)> sim_fault(int fault) {
  return [fault](bool on) { ASSERT_TRUE(simi2c_SetFault(0, on ? fault : SIMI2C_FAULT_NONE)); };
}

std::function<void(bool)> held(unsigned bit) {
  // The holder is made when the fault first goes on, on the board of its row.
  auto holder = std::make_shared<std::unique_ptr<LineHolder>>();
  return [holder, bit](bool on) {
    if (!*holder) *holder = std::make_unique<LineHolder>(bit);
    (*holder)->hold(on);
  };
}

std::vector<FaultRow> rows() {
  constexpr unsigned kScl = 4, kSda = 5;
  return {
      {"no acknowledge", Mode::Hardware, Scene::Transfer, sim_fault(SIMI2C_FAULT_NO_ACK), 622,
       "receive no ACK after transmitting", 0, kQuickBoundMs},
      {"no acknowledge", Mode::Software, Scene::Transfer, sim_fault(SIMI2C_FAULT_NO_ACK), 622,
       "receive no ACK after transmitting", 0, kQuickBoundMs},
      {"lost arbitration", Mode::Hardware, Scene::Transfer, sim_fault(SIMI2C_FAULT_ARB_LOSS), 621,
       "arbitration loss for I2C bus", 0, kQuickBoundMs},
      {"no transmit done", Mode::Hardware, Scene::Transfer, sim_fault(SIMI2C_FAULT_NO_TXDONE), 620,
       "I2C0 module doesn't respond", kTimeoutMs, kTimeoutBoundMs},
      {"stuck stop", Mode::Hardware, Scene::Transfer, sim_fault(SIMI2C_FAULT_STOP_STUCK), 620,
       "fail to stop the transaction", kTimeoutMs, kTimeoutBoundMs},
      {"stuck reset", Mode::Hardware, Scene::Opening, sim_fault(SIMI2C_FAULT_RESET_STUCK), 602,
       "can't reset the I2C modules", kTimeoutMs, kTimeoutBoundMs},
      {"SDA held low", Mode::Hardware, Scene::Transfer, held(kSda), 621,
       "arbitration loss for I2C bus", 0, kQuickBoundMs},
      {"SDA held low", Mode::Software, Scene::Transfer, held(kSda), 621,
       "I2C0 bus is stuck: SDA is held low", 0, kQuickBoundMs},
      {"SCL held low", Mode::Hardware, Scene::Transfer, held(kScl), 620,
       "I2C0 module doesn't respond", kTimeoutMs, kTimeoutBoundMs},
      {"SCL held low", Mode::Software, Scene::Transfer, held(kScl), 621,
       "I2C0 bus is stuck: SCL is held low", 0, kQuickBoundMs},
  };
}

// What the program left in GPIO port 3 and the pin-function register before opening: the
// directions, the levels the outputs drive and the pin function. (The data register reads
// pin levels, so what is saved and put back for an input pin is its level; its latch bit
// drives nothing.)
struct Pins {
  uint8_t dir;
  uint8_t output_latch;
  uint32_t function;
  bool operator==(const Pins&) const = default;
};
Pins pins_now() {
  uint8_t dir = sim::board().gpio.direction(3);
  uint8_t latch = sim::board().gpio.data_latch(3);
  return {dir, static_cast<uint8_t>(latch & dir), sb_peek(kSbI2cPinFunction)};
}

using I2cFaultTable = I2cTest;

TEST_F(I2cFaultTable, EachFaultFailsWithinItsBoundAndTheFirstGoodCallWorks) {
  for (const FaultRow& row : rows()) {
    SCOPED_TRACE(::testing::Message() << row.name << ", " << mode_name(row.mode));
    simboard_Reset();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x10, 0x5A));
    ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x11, 0xA5));
    // Some unrelated pins of the port in use, and the module pins as inputs.
    port_poke(kGpio3Dir, 0x05);
    port_poke(kGpio3Data, 0x0A);
    const Pins before = pins_now();
    const FaultRow& r = row;

    if (r.scene == Scene::Transfer) {
      ASSERT_TRUE(open_module0(r.mode)) << err_msg();
    }
    r.fault(true);
    uint64_t t0 = simtime_Now();
    uint8_t got[2] = {};
    bool ok =
        r.scene == Scene::Transfer ? i2c_SensorRead(kEeprom, 0x10, got, 2) : open_module0(r.mode);
    uint64_t elapsed_ms = (simtime_Now() - t0) / kNsPerMs;
    EXPECT_FALSE(ok);
    EXPECT_EQ(tarnix_GetErrCode(), r.code);
    EXPECT_EQ(err_msg(), r.msg);
    EXPECT_GE(elapsed_ms, r.min_ms);
    EXPECT_LE(elapsed_ms, r.max_ms);
    if (r.scene == Scene::Transfer) {
      EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
    } else {
      EXPECT_FALSE(i2c_InUse());
      EXPECT_EQ(pins_now(), before);  // a failed opening gives the pins back at once
    }

    // The fault clears; the very next call works, without a pause or a second try.
    r.fault(false);
    if (r.scene == Scene::Opening) {
      ASSERT_TRUE(open_module0(r.mode)) << err_msg();
    }
    got[0] = got[1] = 0;
    EXPECT_TRUE(i2c_SensorRead(kEeprom, 0x10, got, 2)) << err_msg();
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[1], 0xA5);
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);

    i2c_Close();
    EXPECT_EQ(pins_now(), before);
  }
}

// A write that a stuck stop left unfinished: the first good write after the fault clears
// reaches the device.
TEST_F(I2cFaultTable, FirstWriteAfterAStuckStopReachesTheDevice) {
  ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
  ASSERT_TRUE(open_module0(Mode::Hardware));
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_STOP_STUCK));
  const uint8_t first[] = {0x20, 0x11};
  EXPECT_FALSE(i2c_Send(kEeprom, first, 2));
  EXPECT_EQ(err_msg(), "fail to stop the transaction");
  ASSERT_TRUE(simi2c_SetFault(0, SIMI2C_FAULT_NONE));
  simi2c_LogClear(0);
  const uint8_t second[] = {0x21, 0x22};
  EXPECT_TRUE(i2c_Send(kEeprom, second, 2)) << err_msg();
  // The reset at the start ends the unfinished write with its stop first.
  EXPECT_EQ(bus_log(0), "P S A:A0+ D:21+ D:22+ P");
  uint8_t cell = 0;
  ASSERT_TRUE(simi2c_EepromPeek(0, kEeprom, 0x21, &cell));
  EXPECT_EQ(cell, 0x22);
}

}  // namespace
}  // namespace tarnix::test
