// SPDX-License-Identifier: MIT
// Software I2C step by step: the line levels that each pair of GPIO port 3 writes sets
// (direction first, then data), compared with the timing diagram of each waveform. A bus
// decoder accepts some wrong waveforms (a repeated start by stop without its lone clock
// pulse still reads as a stop and a start), so the steps themselves are pinned down here.
#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kEeprom = 0x50;
constexpr uint8_t kScl = 0x10;
constexpr uint8_t kSda = 0x20;

struct Step {
  int scl;
  int sda;
  bool operator==(const Step&) const = default;
};
using Steps = std::vector<Step>;

std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "(" << s.scl << "," << s.sda << ")";
}

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A byte sent, most significant bit first, then the acknowledge clock with SDA released
// and, acknowledged, SCL low again.
Steps sent(uint8_t v) {
  Steps s;
  for (int bit = 7; bit >= 0; --bit) {
    int b = (v >> bit) & 1;
    s = s + Steps{{0, b}, {1, b}, {0, b}};
  }
  return s + Steps{{0, 1}, {1, 1}, {0, 1}};
}

// A byte received, then the master's answer: 0 acknowledges, 1 refuses.
Steps received(int answer) {
  Steps s;
  for (int n = 0; n < 8; ++n) s = s + Steps{{0, 1}, {1, 1}};
  return s + Steps{{0, 1}, {0, answer}, {1, answer}, {0, answer}};
}

const Steps kStart = {{1, 1}, {1, 0}, {0, 0}};
const Steps kStop = {{0, 0}, {1, 0}, {1, 1}};
const Steps kRestart = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
const Steps kRestartByStop = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};

// The steps module 0's lines went through while `body` ran. Each step is one write of the
// direction register followed by one of the data register; a released line has its
// direction bit clear and its data bit set, a line pulled low the opposite.
template <typename Body>
Steps steps_of(Body body) {
  Steps out;
  auto writes = writes_of(accesses_during(body));
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].port, kGpio3Dir) << "write " << i;
    if (writes[i].port != kGpio3Dir || i + 1 >= writes.size()) break;
    const SIM_PortAccess& data = writes[++i];
    EXPECT_EQ(data.port, kGpio3Data) << "write " << i;
    Step s{(writes[i - 1].value & kScl) == 0, (writes[i - 1].value & kSda) == 0};
    EXPECT_EQ((data.value & kScl) != 0, s.scl != 0) << "write " << i;
    EXPECT_EQ((data.value & kSda) != 0, s.sda != 0) << "write " << i;
    out.push_back(s);
  }
  return out;
}

class I2cSoftwareSteps : public I2cTest {
 protected:
  void open(int swmode) {
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(i2c_InitSW(swmode, 0));
  }
};

TEST_F(I2cSoftwareSteps, WriteIsStartAddressBytesAndStop) {
  open(1);
  EXPECT_EQ(steps_of([] { ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0)); }), kStart + sent(0xA0));
  EXPECT_EQ(steps_of([] { ASSERT_TRUE(i2cmaster_Write(0, 0x3C)); }), sent(0x3C));
  EXPECT_EQ(steps_of([] { ASSERT_TRUE(i2cmaster_WriteLast(0, 0xC3)); }), sent(0xC3) + kStop);
}

TEST_F(I2cSoftwareSteps, ReadAcknowledgesAllButTheLastByte) {
  open(1);
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1));
  EXPECT_EQ(steps_of([] { ASSERT_NE(i2cmaster_Read1(0, false), I2C_READ_FAILED); }), received(0));
  EXPECT_EQ(steps_of([] { ASSERT_NE(i2cmaster_Read1(0, true), I2C_READ_FAILED); }), received(0));
  EXPECT_EQ(steps_of([] { ASSERT_NE(i2cmaster_ReadLast(0), I2C_READ_FAILED); }),
            received(1) + kStop);
}

TEST_F(I2cSoftwareSteps, MissingAcknowledgeLeavesBothLinesReleased) {
  open(1);
  Steps s = steps_of([] { EXPECT_FALSE(i2cmaster_Start(0, 0x23, 0)); });
  Steps expected = kStart + sent(0x46);
  expected.pop_back();  // no SCL low after the refused acknowledge clock
  EXPECT_EQ(s, expected);
  EXPECT_EQ(tarnix_GetErrCode(), 622);
}

struct RestartCase {
  int swmode;
  const Steps* restart;
};
std::ostream& operator<<(std::ostream& os, const RestartCase& c) {
  return os << "software mode " << c.swmode;
}

class I2cSoftwareRestartSteps : public I2cSoftwareSteps,
                                public ::testing::WithParamInterface<RestartCase> {};

TEST_P(I2cSoftwareRestartSteps, RepeatedStartFollowsTheLastByte) {
  open(GetParam().swmode);
  ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0));
  ASSERT_TRUE(i2cmaster_SetRestart(0, kEeprom, 1));
  EXPECT_EQ(steps_of([] { ASSERT_TRUE(i2cmaster_WriteLast(0, 0x07)); }),
            sent(0x07) + *GetParam().restart + sent(0xA1));
  EXPECT_EQ(I2C_action[0], I2C_STATE_MASTER_RX_START);
  // Out of a read, the refused last byte leads into the repeated start.
  ASSERT_TRUE(i2cmaster_SetRestart(0, kEeprom, 0));
  EXPECT_EQ(steps_of([] { ASSERT_NE(i2cmaster_ReadLast(0), I2C_READ_FAILED); }),
            received(1) + *GetParam().restart + sent(0xA0));
  EXPECT_EQ(I2C_action[0], I2C_STATE_MASTER_TX);
}

INSTANTIATE_TEST_SUITE_P(Modes, I2cSoftwareRestartSteps,
                         ::testing::Values(RestartCase{1, &kRestart},
                                           RestartCase{I2CSW_RESTART_BY_STOP, &kRestartByStop}),
                         [](const ::testing::TestParamInfo<RestartCase>& p) {
                           return p.param.swmode == I2CSW_RESTART_BY_STOP ? "ByStop" : "Plain";
                         });

}  // namespace
}  // namespace tarnix::test
