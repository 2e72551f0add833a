// SPDX-License-Identifier: MIT
// The tool never reports work that did not happen: what the library refuses, what the
// board cannot do and what the command line gets wrong end in a failure that says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files.h"
#include "sigrok.h"
#include "tool_run.h"

namespace tarnix::test {
namespace {

// --- servo widths the library refuses --------------------------------------------------

TEST(ToolServoRefusals, AWidthTheLibraryRefusesFailsWithItsMessage) {
  const std::string robot = scene_path("robot.toml");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      // A plain servo is sent its target at once: the first frame is refused.
      {{"--sim", "servo", "move", "0", "99999", "--time", "100", "--type", "1"},
       "tarnix: moving servo 0 to 99999 us: WARNING: set_playmode_pulses() receives width 99999 "
       "out of range for channel 0!\n"},
      {{"--sim", "servo", "frame", "0=1500", "1=5000", "--type", "1"},
       "receives width 5000 out of range for channel 1!\n"},
      // A feedback servo would be stepped towards it: the library refuses the target
      // itself, with an error code, before any frame.
      {{"--sim", "--scene", robot, "servo", "move", "0", "5000", "--time", "300"},
       "tarnix: moving servo 0 to 5000 us: error 463: rcservo_SetAction() receives width 5000 "
       "out of range for channel 0\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << joined(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << joined(c.args) << ": " << r.err;
    // The refusal is the failure's text, not a line of its own besides.
    EXPECT_EQ(count_of(r.err, "receives width"), 1u) << joined(c.args) << ": " << r.err;
  }

  // In a shell run the line fails and the script stops there.
  std::string script = write_temp("wide.txt", "servo move 0 5000 --type 1\ninfo\n");
  ToolRun r = run_tool({"--sim", "shell", script});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(script + ":1: moving servo 0 to 5000 us: WARNING: set_playmode_pulses()"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  std::remove(script.c_str());
}

TEST(ToolServoRefusals, ARefusedWidthPutsNoPulseOnTheWire) {
  TARNIX_REQUIRE_SIGROK();
  const std::string vcd = temp_path("refused.vcd");
  ToolRun r = run_tool({"--sim", "--trace", vcd, "servo", "move", "0", "99999", "--type", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto run = sigrok_decode(vcd, "pwm:data=servo0", "pwm=duty-cycle");
  ASSERT_EQ(run.status, 0) << run.text();
  // The opening's idle pulses are all the line carries: none of the refused width.
  for (const auto& duty : annotations_of(run, "pwm-1"))
    EXPECT_NE(duty.substr(0, 3), "99.") << run.text();
  std::remove(vcd.c_str());
}

TEST(ToolServoRefusals, ReadAndMoveShareOneDefaultTypeAndSayWhatWentWrong) {
  const std::string robot = scene_path("robot.toml");
  // Feedback servos by default, for reading as for moving: a motion starts where the
  // servo stands.
  ToolRun r = run_tool({"--sim", "--scene", robot, "servo", "move", "0", "1400", "--time", "300"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "servo 0: 1400 us\n");
  for (const char* sub : {"read", "move", "frame"}) {
    ToolRun help = run_tool({"servo", sub, "--help"});
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--type INT:0..65535=0 "), std::string::npos)
        << sub << ": " << help.out;
  }

  struct Case {
    std::vector<std::string> args;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      // The default board's servos are plain: nothing answers the command pulse.
      {{"--sim", "servo", "read", "0"},
       "servo 0: no answer\n",
       "tarnix: servo 0 gave no position: no answer to the command pulse (a servo without "
       "feedback, or none on the pin)\n"},
      {{"--sim", "servo", "read", "0", "--type", "1"},
       "servo 0: no answer\n",
       "tarnix: servo 0 gave no position: type 1 is a servo without feedback, read with --type "
       "0\n"},
      {{"--sim", "servo", "move", "0", "1200"},
       "",
       "tarnix: servo 0 was not moved: its position could not be read (a servo without feedback "
       "needs --type 1)\n"},
  };
  for (const auto& c : cases) {
    ToolRun f = run_tool(c.args);
    EXPECT_EQ(f.status, 1) << joined(c.args);
    EXPECT_EQ(f.out, c.out) << joined(c.args);
    EXPECT_EQ(f.err, c.err) << joined(c.args);
  }
  // A plain servo given its type moves.
  r = run_tool({"--sim", "servo", "move", "0", "1200", "--type", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "servo 0: 1200 us\n");
}

// --- what the board or the library cannot do ---------------------------------------------

TEST(ToolRefusals, ValuesTheBoardCannotTakeAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      // No device acknowledges a high-speed master code, though the controller says sent.
      {{"--sim", "i2c", "get", "-y", "0", "0x05"},
       2,
       "tarnix: address 0x05 is a high-speed master code (0x04-0x07): no device acknowledges "
       "it\n"},
      {{"--sim", "i2c", "get", "-y", "-a", "0", "0x07"},
       2,
       "tarnix: address 0x07 is a high-speed master code (0x04-0x07): no device acknowledges "
       "it\n"},
      {{"--sim", "i2c", "transfer", "-y", "-a", "0", "w1@0x04", "0"},
       2,
       "tarnix: address 0x04 is a high-speed master code"},
      // The port keeps its old rate for a rate outside the library's table.
      {{"--sim", "com", "send", "1", "0", "--baud", "14400"},
       2,
       "tarnix: baud rate 14400 is not one the port can be set to (115200, 57600, 38400, 19200, "
       "9600, 4800, 2400, 1200, 300, 50)\n"},
      // 50 ticks a microsecond in 32 bits: 100 s would wrap to 14.1 s.
      {{"--sim", "pwm", "send", "0", "--period", "100000000", "--duty", "1000", "--count", "2"},
       2,
       "tarnix: --period 100000000 us does not fit the controller's 32-bit count of 50 MHz "
       "ticks: at most 85899345 us\n"},
      {{"--sim", "pwm", "send", "0", "--period", "85899346", "--duty", "1000"},
       2,
       "at most 85899345 us"},
      {{"--sim", "--board", "0", "info"},
       1,
       "tarnix: board version 0: error 801: unknown Vantrel version\n"},
      {{"--sim", "--trace", "/dev/full", "i2c", "detect", "-y", "0"},
       1,
       "tarnix: cannot write the trace to /dev/full: not a regular file\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status) << joined(c.args) << ": " << r.err;
    EXPECT_EQ(r.out, "") << joined(c.args);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << joined(c.args) << ": " << r.err;
  }
}

TEST(ToolRefusals, EveryRateOfTheTableGoesOutAtThatRate) {
  TARNIX_REQUIRE_SIGROK();
  const std::string vcd = temp_path("rate.vcd");
  for (const char* baud : {"9600", "57600", "1200"}) {
    ToolRun r =
        run_tool({"--sim", "--trace", vcd, "com", "send", "1", "0x55", "0xA3", "--baud", baud});
    ASSERT_EQ(r.status, 0) << baud << ": " << r.err;
    auto run = sigrok_decode(vcd, std::string("uart:rx=com1_tx:baudrate=") + baud, "uart=rx-data");
    ASSERT_EQ(run.status, 0) << run.text();
    EXPECT_EQ(annotations_of(run, "uart-1"), (std::vector<std::string>{"55", "A3"})) << baud;
  }
  std::remove(vcd.c_str());
}

TEST(ToolRefusals, ADirectoryIsNeitherASceneNorAScript) {
  const std::string dir = ::testing::TempDir();
  ToolRun r = run_tool({"--sim", "--scene", dir, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarnix: " + dir + ": cannot read: Is a directory\n");
  EXPECT_EQ(r.out, "");
  r = run_tool({"--sim", "shell", dir});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarnix shell: cannot read " + dir + ": it is a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST(ToolRefusals, SceneValuesThatAreNotThereOrTooLong) {
  struct Case {
    const char* name;
    std::string text;
    const char* err;
  };
  const std::string huge(100000, 'k');
  const Case cases[] = {
      {"empty-format.toml", "[[com]]\nport = 0\nbus_format = \"\"\n",
       ":3: key 'com.bus_format': '' is not a frame format such as 8N1\n"},
      {"huge-kind.toml", "[[servo]]\nchannel = 0\nkind = \"" + huge + "\"\n",
       ":3: key 'servo.kind': unknown servo kind 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk... "
       "(100000 characters)' (plain, feedback_a, feedback_b)\n"},
      {"huge-key.toml", "[board]\n" + huge + " = 1\n", "characters)': unknown key\n"},
  };
  for (const auto& c : cases) {
    const std::string scene = write_temp(c.name, c.text);
    ToolRun r = run_tool({"--sim", "--scene", scene, "info"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 300u) << c.name;
    std::remove(scene.c_str());
  }
  // The same format given in full still loads.
  const std::string good = write_temp("format.toml", "[[com]]\nport = 0\nbus_format = \"8N1\"\n");
  EXPECT_EQ(run_tool({"--sim", "--scene", good, "info"}).status, 0);
  std::remove(good.c_str());
}

TEST(ToolRefusals, LongValuesAreCutInMessages) {
  const std::string huge(100000, '7');
  const std::vector<std::vector<std::string>> commands = {
      {"--sim", "i2c", "get", "-y", "0", huge},
      {"--sim", "i2c", "transfer", "-y", "0", "w1@" + huge, "0"},
      {"--sim", "adc", "read", huge},
      {"--sim", "servo", "frame", huge},
      {"--sim", "pwm", "send", huge},
      {"--sim", "com", "send", "1", huge},
  };
  for (const auto& c : commands) {
    ToolRun r = run_tool(c);
    EXPECT_EQ(r.status, 2) << c[1] << " " << c[2] << ": " << r.err.substr(0, 200);
    EXPECT_LT(r.err.size(), 400u) << c[1] << " " << c[2] << ": " << r.err.substr(0, 200);
    EXPECT_NE(r.err.find(" characters)"), std::string::npos)
        << c[1] << " " << c[2] << ": " << r.err.substr(0, 200);
  }
}

}  // namespace
}  // namespace tarnix::test
