// SPDX-License-Identifier: MIT
// The servo-bus sample: its exchange on a scene of the test's own, as an independent
// decoder reads it from the trace, and the program's output as a user sees it.
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com_fixture.h"
#include "sigrok.h"
#include "simtrace.h"

extern "C" int servobus_main(int argc, char* argv[]);

namespace tarnix::test {
namespace {

constexpr int kBus = 3;

std::vector<uint8_t> hex_bytes(const std::vector<std::string>& annotations) {
  std::vector<uint8_t> out;
  for (const auto& a : annotations) out.push_back(static_cast<uint8_t>(std::stoul(a, nullptr, 16)));
  return out;
}

class ServobusSampleTest : public ComTest {
 protected:
  void TearDown() override {
    std::remove(trace_.c_str());
    ComTest::TearDown();
  }
  int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string name = "servobus-sim";
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    return servobus_main(static_cast<int>(argv.size() - 1), argv.data());
  }
  std::string trace_ = "/tmp/servobus_test_" + std::to_string(getpid()) + ".vcd";
};

TEST_F(ServobusSampleTest, TheTraceDecodesIntoExactlyTheBytesOfTheExchange) {
  TARNIX_REQUIRE_SIGROK();
  ASSERT_TRUE(simcom_SetBus(kBus, SIMCOM_BUS_ECHO));
  ASSERT_TRUE(simcom_AttachServo(kBus, 2));
  ASSERT_TRUE(simcom_ServoPlace(kBus, 2, 0x2A5));
  ASSERT_TRUE(simcom_AttachServo(kBus, 8));
  ASSERT_TRUE(simcom_ServoPlace(kBus, 8, 3));
  ASSERT_EQ(run({"--trace", trace_}), 0);

  // What the program must have sent: eight pings, then a position read of 2 and of 8.
  std::vector<uint8_t> commands, replies_in_order;
  for (uint8_t id = 1; id <= 8; ++id) {
    auto p = servo_ping(id);
    commands.insert(commands.end(), p.begin(), p.end());
  }
  for (int id : {2, 8}) {
    auto p = servo_read(static_cast<uint8_t>(id), 0x24, 2);
    commands.insert(commands.end(), p.begin(), p.end());
  }
  EXPECT_EQ(sent(kBus), commands);

  SigrokRun tx =
      sigrok_decode(trace_, "uart:rx=tx:baudrate=115200", "uart=rx-data", "downsample=100");
  ASSERT_EQ(tx.status, 0) << tx.text();
  EXPECT_EQ(hex_bytes(annotations_of(tx, "uart-1")), commands);

  // The receive line carries every byte sent (its echo) and the answers, in the order the
  // bus saw them.
  std::vector<uint8_t> bus;
  for (size_t i = 0; i < simcom_BusCount(kBus); ++i) {
    SIMCOM_BusByte b{};
    ASSERT_TRUE(simcom_BusGet(kBus, i, &b));
    bus.push_back(b.byte);
  }
  std::vector<uint8_t> expected_rx;
  auto add = [&](std::vector<uint8_t> v) {
    expected_rx.insert(expected_rx.end(), v.begin(), v.end());
  };
  for (uint8_t id = 1; id <= 8; ++id) {
    add(servo_ping(id));
    if (id == 2 || id == 8) add(servo_status(id, 0, {}));
  }
  add(servo_read(2, 0x24, 2));
  add(servo_status(2, 0, {0xA5, 0x02}));
  add(servo_read(8, 0x24, 2));
  add(servo_status(8, 0, {0x03, 0x00}));
  EXPECT_EQ(bus, expected_rx);
  SigrokRun rx =
      sigrok_decode(trace_, "uart:rx=rx:baudrate=115200", "uart=rx-data", "downsample=100");
  ASSERT_EQ(rx.status, 0) << rx.text();
  EXPECT_EQ(hex_bytes(annotations_of(rx, "uart-1")), expected_rx);
}

TEST_F(ServobusSampleTest, TheProgramPrintsWhoAnswersAndWhereTheyAre) {
  std::string command = std::string(SERVOBUS_SIM_EXE) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out,
            "servo 1: answers\nservo 2: no answer\nservo 3: no answer\nservo 4: answers\n"
            "servo 5: no answer\nservo 6: answers\nservo 7: no answer\nservo 8: no answer\n"
            "servo 1: position 100\nservo 4: position 512\nservo 6: position 1000\n");
}

TEST_F(ServobusSampleTest, AWrongCommandLineEndsWithStatus2AndAClosedBusWithStatus1) {
  // A wrong command line ends as in the other samples and the tool.
  EXPECT_EQ(run({"--trace"}), 2);
  EXPECT_EQ(run({"extra", "words", "here"}), 2);
  ASSERT_TRUE(simboard_SetCpuModel(0));  // not the board: the port cannot be opened
  EXPECT_EQ(run({}), 1);
}

}  // namespace
}  // namespace tarnix::test
