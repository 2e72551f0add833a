// SPDX-License-Identifier: MIT
// Software I2C on module 0 read by an independent decoder: sigrok-cli's i2c decoder runs
// on a VCD trace of the bus wires and must see exactly the transaction the simulated
// bus logged, which is the one the library meant to send.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "common.h"
#include "files.h"
#include "i2c.h"
#include "sigrok.h"
#include "simboard.h"
#include "simi2c.h"
#include "simtrace.h"

namespace {

constexpr int kBus = 0;
constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kAbsent = 0x71;
constexpr uint8_t kCommandRegister = 0;
constexpr uint8_t kRangeInCm = 0x51;
constexpr uint8_t kFirstEchoHigh = 2;
constexpr uint32_t kDistanceMm = 3000;  // 300 cm: 0x01 0x2C, two bytes that differ
constexpr uint32_t kRangingMs = 70;     // a default-range measurement lasts 65 ms
constexpr uint32_t kHalfBitUs = 5;
constexpr int kSwModeNormal = 1;
constexpr int kSwModeRestartByStop = 0x20;

const char* const kI2cAnnotations =
    "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write";

std::vector<SIM_I2cEvent> bus_log() {
  std::vector<SIM_I2cEvent> log(simi2c_LogCount(kBus));
  for (size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(simi2c_LogGet(kBus, i, &log[i]));
  return log;
}

std::string hex2(uint8_t v) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[v >> 4], digits[v & 0xF]};
}

// What sigrok's i2c decoder prints for the events the bus logged: the R/W bit comes
// before its address, and data bytes take the direction of the last address.
std::vector<std::string> as_sigrok_would_print(const std::vector<SIM_I2cEvent>& log) {
  std::vector<std::string> out;
  bool reading = false;
  for (const auto& e : log) {
    switch (e.kind) {
      case SIMI2C_START:
        out.push_back("Start");
        break;
      case SIMI2C_RESTART:
        out.push_back("Start repeat");
        break;
      case SIMI2C_STOP:
        out.push_back("Stop");
        break;
      case SIMI2C_ADDRESS:
        reading = (e.value & 1) != 0;
        out.push_back(reading ? "Read" : "Write");
        out.push_back(std::string(reading ? "Address read: " : "Address write: ") +
                      hex2(static_cast<uint8_t>(e.value >> 1)));
        out.push_back(e.ack ? "ACK" : "NACK");
        break;
      case SIMI2C_DATA:
        out.push_back(std::string(reading ? "Data read: " : "Data write: ") + hex2(e.value));
        out.push_back(e.ack ? "ACK" : "NACK");
        break;
    }
  }
  return out;
}

struct Ev {
  SIM_I2cEventKind kind;
  int value;  // -1: any (read data, checked against the buffer instead)
  bool ack;
};

struct Scene {
  const char* name;
  int swmode;
  uint8_t addr;
  bool ok;              // i2c_SensorRead succeeds
  std::vector<Ev> bus;  // what the bus must log
};
// Named in test output: gtest would print the object's bytes, padding included, otherwise.
void PrintTo(const Scene& c, std::ostream* os) {
  *os << c.name;
}

class SigrokI2cTest : public tarnix::test::BoardTest, public ::testing::WithParamInterface<Scene> {
 protected:
  void TearDown() override {
    simtrace_Stop();
    i2c_CloseSW();
    BoardTest::TearDown();
  }
};

TEST_P(SigrokI2cTest, SensorReadDecodesAsTheBusLoggedIt) {
  TARNIX_REQUIRE_SIGROK();
  const Scene& scene = GetParam();
  ASSERT_TRUE(simi2c_AttachSRF08(kBus, kRanger));
  ASSERT_TRUE(simi2c_SetRangerDistance(kBus, kRanger, kDistanceMm));
  ASSERT_TRUE(i2c_InitSW(scene.swmode, kHalfBitUs)) << tarnix_GetErrMsg();
  // A finished measurement, so the echo registers hold a distance.
  const uint8_t range[] = {kCommandRegister, kRangeInCm};
  ASSERT_TRUE(i2c_Send(kRanger, range, 2)) << tarnix_GetErrMsg();
  simtime_Advance(uint64_t{kRangingMs} * 1000000);
  simi2c_LogClear(kBus);

  ASSERT_TRUE(simtrace_Add("gpio3.4", "scl"));
  ASSERT_TRUE(simtrace_Add("gpio3.5", "sda"));
  const std::string path =
      tarnix::test::temp_path(std::string("tarnix_sigrok_i2c_") + scene.name + ".vcd");
  ASSERT_TRUE(simtrace_Start(path.c_str()));
  uint8_t buf[2] = {0, 0};
  EXPECT_EQ(i2c_SensorRead(scene.addr, kFirstEchoHigh, buf, 2), scene.ok);
  simtrace_Stop();

  // The bus saw what the library meant to send.
  auto log = bus_log();
  ASSERT_EQ(log.size(), scene.bus.size());
  size_t next_data = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE("bus event " + std::to_string(i));
    EXPECT_EQ(log[i].kind, scene.bus[i].kind);
    if (scene.bus[i].kind == SIMI2C_ADDRESS || scene.bus[i].kind == SIMI2C_DATA) {
      EXPECT_EQ(log[i].ack, scene.bus[i].ack);
      if (scene.bus[i].value >= 0) {
        EXPECT_EQ(log[i].value, scene.bus[i].value);
      } else {
        EXPECT_EQ(log[i].value, buf[next_data++]);  // the reader got what crossed the bus
      }
    }
    if (i > 0) {
      EXPECT_GE(log[i].time_ns, log[i - 1].time_ns);
    }
  }
  if (scene.ok) {
    EXPECT_EQ(buf[0] << 8 | buf[1], kDistanceMm / 10);
  }

  // And an independent decoder reads the same transaction off the wires.
  auto run = tarnix::test::sigrok_decode(path, "i2c:scl=scl:sda=sda", kI2cAnnotations);
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_EQ(tarnix::test::annotations_of(run, "i2c-1"), as_sigrok_would_print(log)) << run.text();
}

const uint8_t kWrite = kRanger << 1;
const uint8_t kRead = kRanger << 1 | 1;

INSTANTIATE_TEST_SUITE_P(
    Scenes, SigrokI2cTest,
    ::testing::Values(Scene{"restart",
                            kSwModeNormal,
                            kRanger,
                            true,
                            {{SIMI2C_START, -1, false},
                             {SIMI2C_ADDRESS, kWrite, true},
                             {SIMI2C_DATA, kFirstEchoHigh, true},
                             {SIMI2C_RESTART, -1, false},
                             {SIMI2C_ADDRESS, kRead, true},
                             {SIMI2C_DATA, -1, true},
                             {SIMI2C_DATA, -1, false},
                             {SIMI2C_STOP, -1, false}}},
                      // A repeated start made of a stop, a lone clock and a start.
                      Scene{"restart_by_stop",
                            kSwModeRestartByStop,
                            kRanger,
                            true,
                            {{SIMI2C_START, -1, false},
                             {SIMI2C_ADDRESS, kWrite, true},
                             {SIMI2C_DATA, kFirstEchoHigh, true},
                             {SIMI2C_STOP, -1, false},
                             {SIMI2C_START, -1, false},
                             {SIMI2C_ADDRESS, kRead, true},
                             {SIMI2C_DATA, -1, true},
                             {SIMI2C_DATA, -1, false},
                             {SIMI2C_STOP, -1, false}}},
                      // Nobody answers: the address goes unacknowledged and no stop follows.
                      Scene{"absent",
                            kSwModeNormal,
                            kAbsent,
                            false,
                            {{SIMI2C_START, -1, false}, {SIMI2C_ADDRESS, kAbsent << 1, false}}}),
    [](const ::testing::TestParamInfo<Scene>& p) { return std::string(p.param.name); });

}  // namespace
