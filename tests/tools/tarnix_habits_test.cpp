// SPDX-License-Identifier: MIT
// The tool as users of the usual I2C tools expect it: their tables byte for byte, their
// modes and options, one number syntax, errors that name the problem, JSON failures and
// a shell with help and history.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files.h"
#include "tool_run.h"

namespace tarnix::test {
namespace {

// --- reserved addresses and the buses the board has ----------------------------------------

TEST(ToolI2cHabits, ReservedAddressesNeedAllAndOnlyBusZeroIsOffered) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{"get", "-y", "0", "0x03"},
       2,
       "tarnix: chip address 0x03 out of range (0x08-0x77): give -a for a reserved address\n"},
      {{"set", "-y", "0", "0x78", "0", "1"}, 2, "chip address 0x78 out of range (0x08-0x77)"},
      {{"dump", "-y", "0", "0x7f"}, 2, "chip address 0x7f out of range (0x08-0x77)"},
      {{"transfer", "-y", "0", "w1@0x00", "0"}, 2, "chip address 0x00 out of range"},
      {{"detect", "-y", "0", "0x00", "0x77"},
       2,
       "tarnix: FIRST 0x00 out of range (0x08-0x77): give -a for the reserved addresses\n"},
      {{"detect", "-y", "0", "0x08", "0x7f"}, 2, "LAST 0x7f out of range (0x08-0x77)"},
      {{"detect", "-y", "1"},
       2,
       "tarnix: BUS: bus 1 is not available: the library enables only bus 0\n"},
      {{"get", "-y", "1", "0x70"}, 2, "bus 1 is not available"},
      {{"detect", "-y", "--sw", "1"}, 2, "bus 1 is not available"},
      {{"detect", "-y", "2"}, 2, "bus 2 does not exist: the board has bus 0"},
      {{"detect", "-y"}, 2, "BUS is required (or -l to list the buses)"},
      {{"detect", "-l", "0"}, 2, "-l takes no BUS or addresses"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim", "i2c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, c.status) << joined(args) << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << joined(args) << ": " << r.err;
    EXPECT_EQ(r.out, "") << joined(args);
  }

  // With -a a reserved address is read: nothing answers a read at the general call.
  ToolRun r = run_tool({"--sim", "i2c", "get", "-y", "-a", "0", "0x00"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 622"), std::string::npos) << r.err;
  // And detect -a shows the whole table but for the master codes, which are not probed.
  r = run_tool({"--sim", "i2c", "detect", "-y", "-a", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[1], "00: -- -- -- --             -- -- -- -- -- -- -- -- ");
  EXPECT_EQ(lines[8], "70: 70 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- ");

  // The buses, as the usual tools list adapters; nothing is opened for that.
  r = run_tool({"--sim", "i2c", "detect", "-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "i2c-0\ti2c       \tVantrel I2C module 0            \tI2C adapter\n");
  r = run_tool({"--sim", "--json", "i2c", "detect", "-l"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["buses"][0]["bus"], 0);
  // Every i2c help offers bus 0 alone.
  for (const char* sub : {"detect", "get", "set", "dump", "transfer"}) {
    ToolRun help = run_tool({"i2c", sub, "--help"});
    EXPECT_NE(help.out.find("I2C bus: 0 (see i2c detect -l)"), std::string::npos) << sub;
    EXPECT_EQ(help.out.find("0 or 1"), std::string::npos) << sub;
  }
}

// --- dump, get, set and transfer in their modes ----------------------------------------------

// The EEPROM at 0x50 filled with its address in the low cells: 0x00 0x01 ... and "TX".
constexpr const char* kEepromScene =
    "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"eeprom\"\naddress = 0x50\n"
    "data = [0x00, 0x01, 0x54, 0x58, 0x7f, 0x20, 0x41, 0xff, 0x10, 0x11]\n";

TEST(ToolI2cHabits, DumpModesLayOutTheirTables) {
  const std::string scene = write_temp("eeprom.toml", kEepromScene);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string byte_head =
      "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  const std::string byte_row =
      "00: 00 01 54 58 7f 20 41 ff 10 11 ff ff ff ff ff ff    .?TX? A.??......\n";
  const Case cases[] = {
      {{"0x50", "-r", "0x00-0x0f"}, byte_head + byte_row},
      {{"0x50", "b", "-r", "0x00-0x0f"}, byte_head + byte_row},
      {{"0x50", "c", "-r", "0x00-0x0f"}, byte_head + byte_row},
      {{"0x50", "i", "-r", "0x00-0x0f"}, byte_head + byte_row},
      // Part of a row: the cells outside the range stay blank, in both columns.
      {{"0x50", "i", "-r", "0x02-0x04"},
       byte_head + "00:       54 58 7f" + std::string(11 * 3, ' ') + "      TX?" +
           std::string(11, ' ') + "\n"},
      {{"0x50", "w", "-r", "0x00-0x0f"},
       "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
       "00: 0100 5401 5854 7f58 207f 4120 ff41 10ff \n"
       "08: 1110 ff11 ffff ffff ffff ffff ffff ffff \n"},
      {{"0x50", "W", "-r", "0x00-0x0f"},
       "     0,8  2,a  4,c  6,e\n"
       "00: 0100 5854 207f ff41 \n"
       "08: 1110 ffff ffff ffff \n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim", "--scene", scene, "i2c", "dump", "-y", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, 0) << joined(c.args) << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << joined(c.args);
  }
  // The JSON of a word dump carries words.
  ToolRun j = run_tool(
      {"--sim", "--scene", scene, "--json", "i2c", "dump", "-y", "0", "0x50", "W", "-r", "0-3"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["registers"]["0x00"], 0x0100);
  EXPECT_EQ(doc["registers"]["0x02"], 0x5854);
  EXPECT_FALSE(doc["registers"].contains("0x01"));
  // Mode W starts on an even register; an unknown mode is named.
  ToolRun odd = run_tool({"--sim", "i2c", "dump", "-y", "0", "0x50", "W", "-r", "1-3"});
  EXPECT_EQ(odd.status, 2);
  EXPECT_NE(odd.err.find("mode W starts at an even register"), std::string::npos) << odd.err;
  ToolRun bad = run_tool({"--sim", "i2c", "dump", "-y", "0", "0x50", "s"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("MODE"), std::string::npos) << bad.err;
  std::remove(scene.c_str());
}

TEST(ToolI2cHabits, GetBlocksSetMasksAndReadsBackTransferShowsEveryMessage) {
  const std::string scene = write_temp("eeprom2.toml", kEepromScene);
  const std::string script = write_temp("habits.txt",
                                        "i2c get -y 0 0x50 2 i 2\n"
                                        "i2c get -y 0 0x50 0 i 4\n"
                                        "i2c get -y 0 0x50 2 w\n"
                                        "i2c set -y -r 0 0x50 0x20 0x41\n"
                                        "i2c set -y -m 0x0f 0 0x50 0x20 0x35\n"
                                        "sleep 10\n"
                                        "i2c get -y 0 0x50 0x20\n"
                                        "i2c set -y -r 0 0x50 0x22 0x1234 w\n"
                                        "i2c transfer -y -v 0 w1@0x50 0x02 r2\n");
  ToolRun r = run_tool({"--sim", "--scene", scene, "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0x54 0x58\n"
            "0x00 0x01 0x54 0x58\n"
            "0x5854\n"
            "Value 0x41 written, readback matched\n"
            "0x45\n"  // 0x41 with its low four bits from 0x35
            "Value 0x1234 written, readback matched\n"
            "msg 0: addr 0x50, write, len 1, buf 0x02\n"
            "msg 1: addr 0x50, read, len 2, buf 0x54 0x58\n");

  // The ranger's registers 2 and 3 hold its distance high byte first: a block reads it
  // as it is meant, an SMBus word turns it round.
  const std::string ranging = write_temp("ranged.txt",
                                         "i2c transfer -y 0 w2@0x70 0x00 0x51\n"
                                         "sleep 70\n"
                                         "i2c get -y 0 0x70 2 i 2\n"
                                         "i2c get -y 0 0x70 2 w\n");
  r = run_tool({"--sim", "shell", ranging});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x00 0x7b\n0x7b00\n");

  // A register that reads back otherwise is a failure: the ranger's register 1 is its
  // gain when written and its light sensor when read.
  ToolRun mismatch = run_tool({"--sim", "i2c", "set", "-y", "-r", "0", "0x70", "1", "0x22"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(mismatch.err, "tarnix: data mismatch - wrote 0x22, read back 0x32\n");
  EXPECT_EQ(mismatch.out, "");

  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"get", "-y", "0", "0x50", "0", "i", "33"}, "LENGTH '33' is above 32"},
      {{"get", "-y", "0", "0x50", "0", "i", "0"}, "LENGTH 0: a block has 1..32 bytes"},
      {{"get", "-y", "0", "0x50", "0", "b", "2"}, "LENGTH goes with mode i only"},
      {{"get", "-y", "0", "0x50"}, ""},  // no error: the next byte
      {{"set", "-y", "-m", "0", "0", "0x50", "0", "1"}, "mask 0 changes no bit"},
      {{"set", "-y", "-m", "0x100", "0", "0x50", "0", "1"}, "mask '0x100' is above 255"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim", "--scene", scene, "i2c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun f = run_tool(args);
    if (std::string(c.err).empty()) {
      EXPECT_EQ(f.status, 0) << joined(c.args) << ": " << f.err;
      continue;
    }
    EXPECT_EQ(f.status, 2) << joined(c.args) << ": " << f.err;
    EXPECT_NE(f.err.find(c.err), std::string::npos) << joined(c.args) << ": " << f.err;
  }
  std::remove(scene.c_str());
  std::remove(script.c_str());
  std::remove(ranging.c_str());
}

// --- one number syntax, times and the error texts ------------------------------------------

TEST(ToolSyntax, OneNumberSyntaxEverywhere) {
  // Decimal and 0x hex read the same register; a leading zero is refused, never octal.
  for (const char* reg : {"8", "0x08", "0X8"}) {
    ToolRun r = run_tool({"--sim", "i2c", "get", "-y", "0", "0x50", reg});
    EXPECT_EQ(r.status, 0) << reg << ": " << r.err;
  }
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"i2c", "get", "-y", "0", "0x50", "010"},
       "register '010' has a leading zero: write decimal without it, or hex after 0x"},
      {{"i2c", "detect", "-y", "0", "010"}, "FIRST: '010' has a leading zero"},
      {{"i2c", "detect", "-y", "x"}, "BUS: 'x' is not a number (write 16 or 0x10)"},
      {{"--board", "0100", "info"}, "--board: '0100' has a leading zero"},
      {{"pwm", "send", "05"}, "CHANNEL: '05' has a leading zero"},
      {{"servo", "move", "0", "0x5dc0x"}, "WIDTH: '0x5dc0x' is not a number"},
      {{"com", "send", "1", "FF"}, "byte 'FF' is not a number: write 0xFF, or give --hex"},
      {{"com", "send", "1", "--hex", "0xFF"}, "byte '0xFF' is not one or two hex digits"},
      {{"com", "send", "1", "0x100"}, "byte '0x100' is above 255"},
      {{"com", "recv", "1", "1", "--timeout", "0.5"},
       "--timeout: '0.5' is not a whole number of milliseconds"},
      {{"servo", "move", "0", "1500", "--time", "1.5"},
       "--time: '1.5' is not a whole number of milliseconds"},
      {{"adc", "read", "--every", "1e3"}, "--every: '1e3' is not a time in milliseconds"},
      {{"adc", "read", "--every", "0"}, "--every must be above 0 ms"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, 2) << joined(args) << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << joined(args) << ": " << r.err;
    // Said once, not twice.
    EXPECT_EQ(count_of(r.err, c.err), 1u) << joined(args) << ": " << r.err;
    EXPECT_EQ(r.out, "") << joined(args);
  }

  // The same bytes go out in every spelling.
  for (const std::vector<std::string>& packet :
       {std::vector<std::string>{"0xff", "0xff", "1", "2", "1", "0xfb"},
        std::vector<std::string>{"--hex", "FF", "FF", "01", "02", "01", "FB"},
        std::vector<std::string>{"255", "255", "1", "2", "1", "251"}}) {
    std::vector<std::string> args{"--sim", "com", "servotrx", "4", "--reply", "6"};
    args.insert(args.end(), packet.begin(), packet.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, 0) << joined(packet) << ": " << r.err;
    EXPECT_EQ(r.out, "FF FF 01 02 00 FC\n") << joined(packet);
  }
}

TEST(ToolSyntax, SleepAndEveryTakeAFractionOfAMillisecond) {
  // The virtual clock shows the waits: 0.5 ms three times is 1.5 ms, whole ms apart in
  // the millisecond count only every other round.
  ToolRun r = run_tool({"--sim", "--json", "adc", "read", "1", "--every", "0.5", "--count", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rounds = lines_of(r.out);
  ASSERT_EQ(rounds.size(), 5u) << r.out;
  const uint32_t first = nlohmann::json::parse(rounds[0])["time_ms"];
  const uint32_t last = nlohmann::json::parse(rounds[4])["time_ms"];
  EXPECT_GE(last - first, 2u);
  EXPECT_LE(last - first, 3u);

  const std::string script = write_temp("halves.txt",
                                        "i2c transfer -y 0 w2@0x70 0x00 0x51\n"
                                        "sleep 64.5\n"
                                        "sleep 0.75\n"
                                        "i2c transfer -y 0 w1@0x70 0x02 r2@0x70\n");
  r = run_tool({"--sim", "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;  // 65.25 ms: the ranging of 65 ms is done
  EXPECT_EQ(r.out, "0x00 0x7b\n");
  std::remove(script.c_str());
}

TEST(ToolSyntax, MistypedCommandsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--sim", "i2c", "frobnicate"},
       "tarnix: unknown i2c command 'frobnicate' (detect, get, set, dump, transfer)\n"},
      {{"--sim", "servo", "turn", "0"},
       "tarnix: unknown servo command 'turn' (read, move, frame)\n"},
      {{"--sim", "i2c"}, "tarnix: i2c needs a subcommand: detect, get, set, dump, transfer\n"},
      {{"--sim"},
       "tarnix: a subcommand is required: info, i2c, adc, pwm, servo, gpio, com, serve, shell\n"},
      {{"--sim", "frobnicate"}, "tarnix: unknown command 'frobnicate' (info, i2c, "},
      // The mask option is known: the bus is what follows it.
      {{"--sim", "i2c", "set", "-y", "-m", "0x0f", "7", "0x50", "0", "1"},
       "tarnix: BUS: bus 7 does not exist: the board has bus 0\n"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, 2) << joined(c.args);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << joined(c.args) << ": " << r.err;
    EXPECT_EQ(r.out, "") << joined(c.args);
  }
}

// --- JSON failures ------------------------------------------------------------------------

TEST(ToolJson, FailuresAreJsonOnStandardOutputWithTheExitStatusKept) {
  struct Case {
    std::vector<std::string> args;
    int status;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"i2c", "transfer", "-y", "0", "w1@0x42", "0"},
       1,
       622,
       "message 1 (w1@0x42): error 622: receive no ACK after transmitting"},
      {{"servo", "move", "0", "5000", "--type", "1"},
       1,
       0,
       "moving servo 0 to 5000 us: WARNING: set_playmode_pulses() receives width 5000 out of range "
       "for channel 0!"},
      {{"i2c", "get", "-y", "0", "0x05"},
       2,
       0,
       "address 0x05 is a high-speed master code (0x04-0x07): no device acknowledges it"},
      {{"i2c", "frobnicate"},
       2,
       0,
       "unknown i2c command 'frobnicate' (detect, get, set, dump, transfer)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, c.status) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    ASSERT_EQ(lines_of(r.out).size(), 1u) << joined(args) << ": " << r.out;
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["error"]["code"], c.code) << joined(args);
    EXPECT_EQ(doc["error"]["message"], c.message) << joined(args);
  }

  // What did come is shown before the failure.
  ToolRun recv = run_tool({"--sim", "--json", "com", "recv", "1", "2", "--timeout", "50"});
  EXPECT_EQ(recv.status, 1);
  EXPECT_EQ(recv.out,
            "{\"port\":1,\"received\":[]}\n"
            "{\"error\":{\"code\":0,\"message\":\"time-out after 50 ms: 0 of 2 bytes came\"}}\n");

  // In a JSON shell run a failing line is JSON too, and the script stops there.
  const std::string script =
      write_temp("json.txt", "i2c get -y 0 0x70 0\ni2c get -y 0 0x42 0\ninfo\n");
  ToolRun r = run_tool({"--sim", "--json", "shell", script});
  EXPECT_EQ(r.status, 1);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(nlohmann::json::parse(lines[0])["value"], 0x0b);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["error"]["code"], 622);
  std::remove(script.c_str());
}

// --- the shell's help -----------------------------------------------------------------------

TEST(ToolShellHelp, HelpListsTheCommandsAndShowsOnesHelp) {
  ToolRun r = run_tool({"--sim", "shell"}, "help\nhelp i2c get\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  sleep MS           wait MS milliseconds, a fraction allowed"),
            std::string::npos)
      << r.out;
  for (const char* name : {"info", "i2c", "adc", "pwm", "servo", "gpio", "com"})
    EXPECT_NE(r.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
  EXPECT_EQ(r.out.find("\n  shell "), std::string::npos) << "no shell inside a shell";
  EXPECT_NE(r.out.find("Usage: tarnix i2c get [OPTIONS] BUS ADDRESS"), std::string::npos) << r.out;
  ToolRun bad = run_tool({"--sim", "shell"}, "help frobnicate\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown command 'frobnicate'"), std::string::npos) << bad.err;
}

// --- the samples answer --help alike --------------------------------------------------------

#ifdef TARNIX_RANGEFINDER_SIM_EXE
TEST(SampleHelp, UsageOnStdoutForHelpAndOnStderrWithTwoForAnUnknownOption) {
  struct Sample {
    const char* exe;
    const char* usage;
  };
  const Sample samples[] = {
      {TARNIX_RANGEFINDER_SIM_EXE, " [range-setting]\n"},
      {TARNIX_SERVO_SIM_EXE, " [--trace FILE]\n"},
      {TARNIX_SERVOBUS_SIM_EXE, " [--trace FILE]\n"},
  };
  for (const auto& s : samples) {
    ToolRun help = run_program(s.exe, {"--help"});
    EXPECT_EQ(help.status, 0) << s.exe;
    EXPECT_EQ(help.out, std::string("usage: ") + s.exe + s.usage) << s.exe;
    EXPECT_EQ(help.err, "") << s.exe;
    ToolRun unknown = run_program(s.exe, {"--frobnicate"});
    EXPECT_EQ(unknown.status, 2) << s.exe;
    EXPECT_EQ(unknown.out, "") << s.exe;
    EXPECT_EQ(unknown.err, std::string("usage: ") + s.exe + s.usage) << s.exe;
  }
  // A negative range setting is still a setting, not an option: the ranger is read.
  ToolRun neg = run_program(TARNIX_RANGEFINDER_SIM_EXE, {"-5"}, "q");
  EXPECT_EQ(neg.status, 0) << neg.err;
}
#endif

}  // namespace
}  // namespace tarnix::test
