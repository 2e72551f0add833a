// SPDX-License-Identifier: MIT
// The tarnix tool as a user runs it: a process on the simulated board, its output, its
// exit status, and its traces decoded by sigrok-cli.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "sigrok.h"
#include "tool_run.h"

namespace tarnix::test {
namespace {

// --- i2c detect -------------------------------------------------------------------------

TEST(ToolI2cDetect, TableShowsTheRangerAndTheEepromOfTheDefaultBoard) {
  // Without -y the command would stop to ask for confirmation, so runs with no input to give pass
  // it.
  ToolRun r = run_tool({"--sim", "i2c", "detect", "-y", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  // One header line and eight rows of sixteen addresses, so the row for 0x50 is lines[6] and the
  // row for 0x70 is lines[8].
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f");
  // 0x00..0x07 and 0x78..0x7f lie outside the default range and stay blank.
  EXPECT_EQ(lines[1], "00:                         -- -- -- -- -- -- -- -- ");
  EXPECT_EQ(lines[6], "50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- ");
  EXPECT_EQ(lines[8], "70: 70 -- -- -- -- -- -- --                         ");
  // The default range 0x08..0x77 holds 112 addresses. Two of them show their own number instead of
  // dashes, which leaves 110.
  EXPECT_EQ(count_of(r.out, "--"), 0x77u - 0x08u + 1 - 2);

  ToolRun j = run_tool({"--sim", "--json", "i2c", "detect", "-y", "0"});
  ASSERT_EQ(j.status, 0) << j.err;
  auto doc = nlohmann::json::parse(j.out);
  // Two plain integers in braces make a JSON array here, so this compares with [80, 112], in
  // ascending order of address.
  EXPECT_EQ(doc["found"], nlohmann::json({0x50, 0x70}));
}

TEST(ToolI2cDetect, RangeAndFaultsAndSoftwareI2c) {
  ToolRun r = run_tool({"--sim", "i2c", "detect", "-y", "0", "0x6f", "0x71"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 0x6f is the last cell of its row: fifteen blank cells come before it, because addresses
  // outside the asked range are left blank and not marked as silent.
  EXPECT_NE(r.out.find("60:                                              -- \n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("70: 70 --                                       "), std::string::npos)
      << r.out;

  // A bus where nobody acknowledges shows no device, and that is no error.
  r = run_tool({"--sim", "--scene", scene_path("faulty-bus.toml"), "i2c", "detect", "-y", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A row begins with its base address, so "70: 70" can only appear when the device at the row's
  // first address was found.
  EXPECT_EQ(r.out.find("70: 70"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("50: 50"), std::string::npos) << r.out;

  // Software I2C on the same pins finds the same devices.
  ToolRun sw = run_tool({"--sim", "--json", "i2c", "detect", "-y", "--sw", "0"});
  ASSERT_EQ(sw.status, 0) << sw.err;
  EXPECT_EQ(nlohmann::json::parse(sw.out)["found"], nlohmann::json({0x50, 0x70}));

  // Arbitration lost says nothing about the address: a failure, not an empty table.
  std::string stuck = write_temp("lost.toml", "[[i2c]]\nbus = 0\nfault = \"arb_loss\"\n");
  r = run_tool({"--sim", "--scene", stuck, "i2c", "detect", "-y", "0"});
  // The default range starts at 0x08, so the very first probe fails. Standard output must stay
  // empty: a half-filled table would look like a result.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarnix: probing 0x08: error 621: arbitration loss for I2C bus\n");
  EXPECT_EQ(r.out, "");
  std::remove(stuck.c_str());
}

TEST(ToolI2cDetect, AsksFirstWithoutYes) {
  // The second argument of run_tool is what the process reads on standard input. The question goes
  // to standard error, which keeps standard output free for the table alone.
  ToolRun no = run_tool({"--sim", "i2c", "detect", "0"}, "n\n");
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.err.find("Continue? [Y/n]"), std::string::npos) << no.err;
  EXPECT_EQ(no.out, "");
  ToolRun yes = run_tool({"--sim", "i2c", "detect", "0"}, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(yes.out.find("70: 70"), std::string::npos);
}

// --- transfers, registers, shell ----------------------------------------------------------

constexpr const char* kRanging =
    "# one ranging in cm, as the range-finder sample does it\n"
    "i2c transfer -y 0 w2@0x70 0x00 0x51\n"
    "\n"
    "sleep 70\n"
    "i2c transfer -y 0 w1@0x70 0x02 r2@0x70   # first echo, high byte first\n";

// The first transfer writes 0x51 to register 0x00 to start a ranging, and the second selects
// register 0x02 and reads two bytes back. The simulated device has to keep its state across script
// lines for this to work.
TEST(ToolShell, RangingAcrossLinesReturnsTheScenesDistance) {
  std::string script = write_temp("ranging.txt", kRanging);
  ToolRun r = run_tool({"--sim", "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lines that only write or sleep print nothing, so the two bytes read are the whole output:
  // 0x007b is 123, the distance in cm.
  EXPECT_EQ(r.out, "0x00 0x7b\n");  // 1230 mm

  std::string scene =
      write_temp("far.toml",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"srf08\"\naddress = 0x70\n"
                 "distance_mm = 4560\n");
  r = run_tool({"--sim", "--scene", scene, "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  // The high byte comes first: 1 x 256 + 0xc8 (200) = 456. A distance above 255 cm is needed to
  // show that both bytes count and in which order.
  EXPECT_EQ(r.out, "0x01 0xc8\n");  // 456 cm

  // The same lines from standard input, as JSON.
  r = run_tool({"--sim", "--json", "shell"}, kRanging);
  ASSERT_EQ(r.status, 0) << r.err;
  // The last output line belongs to the second transfer. Its messages[0] is the write of the
  // register number and messages[1] the read, whose bytes appear as plain numbers.
  auto doc = nlohmann::json::parse(lines_of(r.out).back());
  EXPECT_EQ(doc["messages"][1]["read"], nlohmann::json({0, 123}));
  std::remove(script.c_str());
  std::remove(scene.c_str());
}

TEST(ToolShell, ScriptStopsAtItsFirstFailingLine) {
  // Without the pause the ranger is still busy and acknowledges nothing.
  std::string script = write_temp("hasty.txt",
                                  "i2c transfer -y 0 w2@0x70 0x00 0x51\n"
                                  "i2c transfer -y 0 w1@0x70 0x02 r2@0x70\n"
                                  "info\n");
  ToolRun r = run_tool({"--sim", "shell", script});
  // A transfer that fails on the bus ends with status 1. The malformed lines further down end with
  // status 2, so a caller can tell the two apart.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find(script + ":2: message 1 (w1@0x70): error 622: receive no ACK after transmitting"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("board version"), std::string::npos) << "the run went on: " << r.out;

  struct Case {
    const char* line;
    const char* says;
  };
  // Each line is wrong in itself, whatever the board does: bad arguments, global options inside a
  // script, a nested shell, a command that would have to ask first, broken quoting and an unknown
  // name.
  const Case cases[] = {
      {"sleep", "sleep takes one number"},
      {"sleep soon", "is not a time in milliseconds"},
      {"--sim info", "belong on the tarnix command line"},
      {"shell", "cannot start another shell"},
      {"i2c detect 0", "add -y"},
      {"i2c transfer -y 0 'w1@0x70 0x00", "unterminated quote"},
      {"frobnicate", "unknown command 'frobnicate'"},
  };
  for (const auto& c : cases) {
    // The leading comment puts the bad line at number 2, so the check also shows that comment
    // lines are counted. The info after it would fill standard output if the script went on.
    std::string bad = write_temp("bad.txt", std::string("# first\n") + c.line + "\ninfo\n");
    ToolRun b = run_tool({"--sim", "shell", bad});
    EXPECT_EQ(b.status, 2) << c.line;
    EXPECT_NE(b.err.find(bad + ":2: "), std::string::npos) << c.line << ": " << b.err;
    EXPECT_NE(b.err.find(c.says), std::string::npos) << c.line << ": " << b.err;
    EXPECT_EQ(b.out, "") << c.line;
    std::remove(bad.c_str());
  }
  std::remove(script.c_str());
}

// The shell at a terminal: the kernel's tty layer through a pty, as a user sees it.
class PtyShell {
 public:
  // Every early return leaves child_ at -1, which is how started() learns that no shell is
  // running. Tests must check it before they type or wait.
  PtyShell() {
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test process
    // itself.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* slave_name = ::ptsname(master_);
    if (slave_name == nullptr) return;
    // ptsname may return a pointer to static storage, so the name is copied before anything else
    // can overwrite it.
    std::string slave(slave_name);
    child_ = ::fork();
    if (child_ == 0) {
      ::setsid();
      // After setsid the child leads a session without a terminal, so on Linux opening the slave
      // without O_NOCTTY makes it the controlling terminal. The order of the two calls matters.
      int fd = ::open(slave.c_str(), O_RDWR);
      // _exit and not exit: the child is a copy of the test process and must not run its exit
      // handlers or flush its buffered output a second time. 127 is the shell's usual status for a
      // command that could not be started.
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(master_);
      ::execl(TARNIX_TOOL_EXE, "tarnix", "--sim", "shell", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PtyShell() {
    // A test that ends early on a failed assertion leaves the shell running, so it is killed and
    // then waited for, to leave no zombie. Once wait_exit() has reaped the child its pid may
    // belong to another process and must not be signalled.
    if (child_ > 0 && !reaped_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Tells only that the fork worked. If the tool could not be executed, the child ends with 127
  // and wait_exit() reports it.
  bool started() const { return child_ > 0; }
  // The caller supplies the line end. ASSERT_EQ needs a function returning void, and when it fails
  // it leaves only this function: the test goes on.
  void type(const std::string& line) {
    ASSERT_EQ(::write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // What the terminal shows until `text` appears (or 10 s pass).
  std::string read_until(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The search starts at seen_, so a prompt that an earlier call already returned does not count
    // again. Without that, every wait for the next prompt would end at once on the first one.
    while (screen_.find(text, seen_) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      // Waiting in slices of 100 ms brings the loop back to its deadline even when the shell stays
      // silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      // Linux reports an error on the master once the other side has closed, so a shell that has
      // exited ends the wait at once instead of after 10 s.
      if (n <= 0) break;
      screen_.append(buf, static_cast<size_t>(n));
    }
    size_t at = screen_.find(text, seen_);
    // With the text found, the result runs up to and including it. If 20 characters were seen and
    // an 8-character prompt starts at 50, characters 20..57 are returned and seen_ becomes 58. On
    // a time-out everything unseen is returned and seen_ stays, so the next call gets it again.
    std::string shown = screen_.substr(
        seen_, at == std::string::npos ? std::string::npos : at + text.size() - seen_);
    if (at != std::string::npos) seen_ = at + text.size();
    return shown;
  }
  // Lets the shell take in what was typed: reads until its output has been quiet for
  // 100 ms (at most 5 s), so keys typed next are not read as part of an escape sequence
  // still being taken apart.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) return;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      // What arrives here is kept but not marked as seen, so the next read_until() still finds it.
      screen_.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits without a time limit, so the shell must have been told to exit. A shell ended by a
  // signal gives -1, which no expected status matches.
  int wait_exit() {
    int status = 0;
    if (::waitpid(child_, &status, 0) != child_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_ = -1;
  pid_t child_ = -1;
  bool reaped_ = false;
  // Everything read from the terminal so far, the echo of typed keys included. It only grows.
  std::string screen_;
  // Where in screen_ the next read_until() begins: just past the text it found last.
  size_t seen_ = 0;
};

TEST(ToolShell, AtTheTerminalPromptsAndGoesOnAfterAnError) {
  PtyShell sh;
  ASSERT_TRUE(sh.started());
  EXPECT_NE(sh.read_until("tarnix> ").find("tarnix> "), std::string::npos);
  // Nothing on the default board answers at 0x42. A script would stop at this error, but at the
  // terminal the next prompt must still come.
  sh.type("i2c transfer -y 0 w1@0x42 0x00\n");
  std::string shown = sh.read_until("tarnix> ");
  EXPECT_NE(shown.find("message 1 (w1@0x42): error 622: receive no ACK after transmitting"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("<stdin>:"), std::string::npos)
      << "no line numbers at the terminal: " << shown;
  sh.type("i2c transfer -y 0 w2@0x70 0x00 0x51\n");
  // Waiting for each prompt also moves past the output before it, so the text checked at the end
  // comes from the last transfer alone.
  sh.read_until("tarnix> ");
  sh.type("sleep 70\n");
  sh.read_until("tarnix> ");
  sh.type("i2c transfer -y 0 w1@0x70 0x02 r2@0x70\n");
  shown = sh.read_until("tarnix> ");
  EXPECT_NE(shown.find("0x00 0x7b"), std::string::npos) << shown;
  sh.type("exit\n");
  // Leaving with exit gives status 0 although an earlier line failed: at the terminal an error
  // belongs to its line, not to the session.
  EXPECT_EQ(sh.wait_exit(), 0);
}

#if TARNIX_TOOL_LIBEDIT
TEST(ToolShell, AtTheTerminalLinesCanBeEditedAndComeBackFromTheHistory) {
  PtyShell sh;
  ASSERT_TRUE(sh.started());
  sh.read_until("tarnix> ");
  sh.type("i2c get -y 0 0x70 0\r");
  // Register 0 of the ranger reads 0x0b and register 1 reads 0x32. The differing answers tell
  // below which of the two lines was really run.
  EXPECT_NE(sh.read_until("tarnix> ").find("0x0b"), std::string::npos);
  // Up brings the line back; the cursor keys and a deletion change its register to 1.
  sh.type("\x1b[A");
  sh.settle();
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, \x7f and 1 would be read as the single value 0x7f1. The delete removes the final 0
  // and the 1 takes its place.
  sh.type(
      "\x7f"
      "1\r");
  EXPECT_NE(sh.read_until("tarnix> ").find("0x32"), std::string::npos);
  // The history holds both lines, the newest first.
  sh.type("\x1b[A");
  sh.settle();
  // The first Up shows the edited line for register 1, the second the original for register 0, so
  // Enter must give 0x0b again.
  sh.type("\x1b[A");
  sh.settle();
  sh.type("\r");
  EXPECT_NE(sh.read_until("tarnix> ").find("0x0b"), std::string::npos);
  sh.type("exit\r");
  EXPECT_EQ(sh.wait_exit(), 0);
}
#endif

TEST(ToolI2c, RegistersAndTransfersOnTheEeprom) {
  // A write cycle keeps the EEPROM deaf for a moment: the pauses let it finish.
  std::string script = write_temp("eeprom.txt",
                                  "i2c set -y 0 0x50 0x10 0x41\n"
                                  "sleep 10\n"
                                  "i2c get -y 0 0x50 0x10\n"
                                  "i2c transfer -y 0 w5@0x50 0x20 0x61+\n"
                                  "sleep 10\n"
                                  "i2c transfer -y 0 w1@0x50 0x20 r4\n"
                                  "i2c set -y 0 0x50 0x30 0x1234 w\n"
                                  "sleep 10\n"
                                  "i2c get -y 0 0x50 0x30 w\n"
                                  "i2c dump -y 0 0x50 -r 0x10-0x11\n");
  ToolRun r = run_tool({"--sim", "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  // Writes and pauses print nothing. The five lines are a byte, four bytes, a word, and two from
  // the dump.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "0x41");
  // Of the five bytes written, the first, 0x20, is the memory address. The trailing + makes 0x61
  // count up to fill the other four: 0x61, 0x62, 0x63, 0x64. In the line that reads them back, r4
  // names no address and goes to the device of the message before it.
  EXPECT_EQ(lines[1], "0x61 0x62 0x63 0x64");
  // Set and get both use word mode, so this shows that they agree on the byte order, not which
  // order it is.
  EXPECT_EQ(lines[2], "0x1234");
  // Only 0x10 and 0x11 were asked for: fourteen blank cells of three characters and a gap of four
  // follow. In the text column 0x41 is A, 0xff has no printable form and shows as a dot, and the
  // blank cells stay blank.
  EXPECT_EQ(lines[4], "10: 41 ff" + std::string(14 * 3 + 4, ' ') + "A." + std::string(14, ' '));
  std::remove(script.c_str());
}

TEST(ToolI2c, UsageErrorsTouchNothingAndSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The arguments follow "--sim i2c", which the loop puts in front. In the case that ends in 7, a
  // read message takes no data, so the 7 is parsed as the next message and rejected.
  const Case cases[] = {
      {{"transfer", "-y", "0", "w1@0x70"}, "needs 1 data bytes, got 0"},
      {{"transfer", "-y", "0", "r2"}, "the first message needs an address"},
      {{"transfer", "-y", "0", "x2@0x70"}, "is not a message"},
      {{"transfer", "-y", "0", "w1@0x80", "0"}, "is above 127"},
      {{"transfer", "-y", "0", "w0@0x70"}, "is empty"},
      {{"transfer", "-y", "0", "w1@0x70", "0x100"}, "is above 255"},
      {{"transfer", "-y", "0", "w1@0x70", "0x00", "r1@0x70", "7"}, "is not a message"},
      {{"get", "-y", "0", "0x70", "2", "q"}, "MODE"},
      {{"get", "-y", "0", "seventy"}, "is not a number"},
      {{"set", "-y", "0", "0x50", "0x10", "0x100"}, "is above 255"},
      {{"dump", "-y", "0", "0x50", "-r", "0x20-0x10"}, "runs backwards"},
      {{"detect", "-y", "0", "0x70", "0x60"}, "LAST is below FIRST"},
      {{"detect", "-y", "2"}, "BUS"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--sim", "i2c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ToolErrors, LibraryErrorsCarryTheLibrarysCodeAndText) {
  ToolRun r = run_tool({"--sim", "i2c", "transfer", "-y", "0", "w1@0x42", "0x00"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarnix: message 1 (w1@0x42): error 622: receive no ACK after transmitting\n");

  // Nothing answers on the bus: a dump has nothing to show and fails.
  r = run_tool({"--sim", "i2c", "dump", "-y", "0", "0x42", "-r", "0-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 622"), std::string::npos) << r.err;
  // The dump still prints its table, with XX for each byte it could not read, while the error goes
  // to standard error and makes the status 1.
  EXPECT_NE(r.out.find("00: XX XX"), std::string::npos) << r.out;

  // The real-board library on this machine identifies the processor through sysfs, finds
  // it is not the board's and refuses before any port access.
  r = run_tool({"info"});
  // This holds only where the tests run on a machine that is not the board itself.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarnix: cannot open the board's I/O: error 102: unrecognized CPU\n");

  // A board version that does not fit the scene's processor is the library's refusal.
  r = run_tool({"--sim", "--board", "110", "info"});
  // The default scene has CPU 21, while the info test below pairs version 110 with CPU 23. --board
  // changes the version alone, so the two no longer match.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 800"), std::string::npos) << r.err;
}

TEST(ToolErrors, CommandLineMistakes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Only a name: the file must not exist, since the case that uses it expects the opening to fail.
  const std::string missing = temp_path("no-such-scene.toml");
  // The version stands on the second line of the file, which the expected ":2:" in the message
  // refers to.
  const std::string bad_scene = write_temp("bad-scene.toml", "[board]\nversion = 102\n");
  // Mistakes on the command line give status 2. The two scene cases give 1, because there the
  // command line is well formed and the file is at fault. The duty case sits on the limit: 1000 is
  // refused for a period of 1000, since it must be below it.
  const Case cases[] = {
      {{}, 2, "subcommand"},
      {{"--sim", "frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"--scene", scene_path("robot.toml"), "info"}, 2, "--scene needs --sim"},
      {{"--trace", "x.vcd", "info"}, 2, "--trace needs --sim"},
      {{"--sim", "--scene", missing, "info"}, 1, "cannot open"},
      {{"--sim", "--scene", bad_scene, "info"}, 1, ":2: key 'board.version'"},
      {{"--sim", "adc", "read", "8"}, 2, "is above 7"},
      {{"--sim", "adc", "read", "3-1"}, 2, "runs backwards"},
      {{"--sim", "servo", "frame", "0=1000", "0=1200"}, 2, "given twice"},
      {{"--sim", "servo", "frame", "0:1000"}, 2, "is not CHANNEL=WIDTH"},
      {{"--sim", "gpio", "read", "30"}, 2, "this board has servo pins 0..23"},
      {{"--sim", "com", "send", "5", "0"}, 2, "is not COM1..COM4"},
      {{"--sim", "com", "send", "1", "0", "--baud", "100000"}, 2, "not one the port can be set to"},
      {{"--sim", "com", "send", "1", "zz"}, 2, "is not a number"},
      {{"--sim", "pwm", "send", "0", "--period", "1000", "--duty", "1000"}, 2, "below --period"},
      // Channels the board lacks would be accepted by the library and then do nothing.
      {{"--sim", "pwm", "send", "30"}, 2, "this board has channels 0..23"},
      {{"--sim", "servo", "read", "24"}, 2, "this board has channels 0..23"},
      {{"--sim", "--trace", "x.vcd", "info"}, 2, "nothing to trace"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << line << ": " << r.err;
  }
  std::remove(bad_scene.c_str());
}

TEST(ToolHelp, EverySubcommandExplainsItselfWithExamples) {
  // The empty entry stands for plain "tarnix --help". The list is kept by hand, so a new
  // subcommand is covered only once it is added here.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"info"},
                                                          {"i2c"},
                                                          {"adc"},
                                                          {"pwm"},
                                                          {"servo"},
                                                          {"gpio"},
                                                          {"com"},
                                                          {"i2c", "detect"},
                                                          {"i2c", "get"},
                                                          {"i2c", "set"},
                                                          {"i2c", "dump"},
                                                          {"i2c", "transfer"},
                                                          {"adc", "read"},
                                                          {"pwm", "send"},
                                                          {"servo", "read"},
                                                          {"servo", "move"},
                                                          {"servo", "frame"},
                                                          {"gpio", "read"},
                                                          {"gpio", "write"},
                                                          {"com", "send"},
                                                          {"com", "recv"},
                                                          {"com", "servotrx"},
                                                          {"shell"}};
  for (const auto& c : commands) {
    std::vector<std::string> args = c;
    args.push_back("--help");
    ToolRun r = run_tool(args);
    // args[0] exists even for the empty entry, because --help has been appended by then.
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("Examples:\n  tarnix"), std::string::npos) << r.out;
  }
}

// --- info, adc, servo, pwm, gpio, com -------------------------------------------------------

TEST(ToolInfo, ReportsTheScenesBoard) {
  ToolRun r = run_tool({"--sim", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "board version: 100\ncpu: 21 (CPU_QZR2_V1)\ncpu clock: 1000 MHz\ndram clock: 266 MHz\n"
            "pwm channels: 24\n");
  std::string scene =
      write_temp("v3.toml", "[board]\nversion = 110\ncpu = 23\ndram_field = 4\ncpu_field = 1\n");
  r = run_tool({"--sim", "--scene", scene, "--json", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Each value checked here differs from the default board's (100, CPU_QZR2_V1, 266, 1000 and 24),
  // so none of them can pass by being a default left in place.
  EXPECT_EQ(doc["board_version"], 110);
  EXPECT_EQ(doc["cpu_name"], "CPU_QZR2_V3");
  EXPECT_EQ(doc["dram_mhz"], 300);
  EXPECT_EQ(doc["cpu_mhz"], 300);  // field 1: the CPU runs at the DRAM clock
  EXPECT_EQ(doc["pwm_channels"], 16);
  std::remove(scene.c_str());
}

TEST(ToolAdc, CodesMatchTheScenesVoltages) {
  // The default board's AD7928 over 0..REFIN: volts x 4096 / 2.5.
  ToolRun r = run_tool({"--sim", "adc", "read", "--part", "7928", "--range", "2.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Neighbouring channels are 0.3125 V apart: 0.3125 x 4096 / 2.5 = 512. The odd channels fall
  // exactly between two thousandths and are rounded to the even digit, so 0.3125 shows as 0.312
  // but 0.9375 as 0.938.
  EXPECT_EQ(r.out,
            "ch0:    0  0.000 V\nch1:  512  0.312 V\nch2: 1024  0.625 V\nch3: 1536  0.938 V\n"
            "ch4: 2048  1.250 V\nch5: 2560  1.562 V\nch6: 3072  1.875 V\nch7: 3584  2.188 V\n");

  // The board's own part, one channel and the default 0..5 V: 1.8 V reads 1.8 x 1024 / 5.
  r = run_tool({"--sim", "--scene", scene_path("robot.toml"), "--json", "adc", "read", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // 1.8 x 1024 / 5 is 368.64, and the converter drops the fraction. Turned back into volts, 368
  // gives 1.797, so the next check allows an error of one step, 5 / 1024 V.
  EXPECT_EQ(doc["channels"][0]["code"], 368);
  EXPECT_NEAR(doc["channels"][0]["volts"].get<double>(), 1.8, 5.0 / 1024);

  // Repeated rounds, one JSON line each, the given time apart.
  r = run_tool({"--sim", "--json", "adc", "read", "1", "3", "--part", "7928", "--range", "2.5",
                "--every", "25", "--count", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rounds = lines_of(r.out);
  ASSERT_EQ(rounds.size(), 3u) << r.out;
  uint32_t last = 0;
  for (size_t i = 0; i < rounds.size(); ++i) {
    auto row = nlohmann::json::parse(rounds[i]);
    // Entries follow the order of the channels asked for, not their numbers: index 0 is channel 1
    // and index 1 is channel 3.
    EXPECT_EQ(row["channels"][0]["code"], 512);
    EXPECT_EQ(row["channels"][1]["code"], 1536);
    uint32_t t = row["time_ms"];
    // The first round has no predecessor to measure from. Only a lower bound is checked, since a
    // loaded machine may stretch the pauses.
    if (i > 0) {
      EXPECT_GE(t - last, 25u);
    }
    last = t;
  }

  // No converter on the bus: the library's failure, not a code.
  r = run_tool({"--sim", "--scene", scene_path("faulty-bus.toml"), "adc", "read", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("reading channel 0: error"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(ToolServo, ReadsFeedbackPositionsAndMovesServos) {
  const std::string robot = scene_path("robot.toml");
  // Servo type 0 reads a servo at p us as p + 25.
  ToolRun r = run_tool({"--sim", "--scene", robot, "servo", "read", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "servo 0: 1025 us\n");
  r = run_tool({"--sim", "--scene", robot, "--json", "servo", "read", "0-3"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  std::vector<int> got;
  for (const auto& s : doc["servos"]) got.push_back(s["position_us"]);
  // The scene's servos stand at 1000, 1300, 1700 and 2000 us, and each is read 25 higher.
  EXPECT_EQ(got, (std::vector<int>{1025, 1325, 1725, 2025}));

  // A moved servo stays where it went, for the next line of the run.
  std::string script = write_temp("legs.txt",
                                  "servo move 0 1400 --time 300 --type 0\n"
                                  "servo frame 1=1100 2=1900\n"
                                  "servo read 0 1 2\n");
  // The three lines share one process and so one simulated board. Run as separate commands, each
  // would start again from the scene's positions.
  r = run_tool({"--sim", "--scene", robot, "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  // Moves report the width that was commanded, reads what the servo answers, hence 1400 first and
  // 1425 afterwards.
  EXPECT_EQ(r.out,
            "servo 0: 1400 us\nservo 1: 1100 us\nservo 2: 1900 us\n"
            "servo 0: 1425 us\nservo 1: 1125 us\nservo 2: 1925 us\n");

  // A servo that gives no answer is a failure, after the others are shown.
  r = run_tool({"--sim", "servo", "read", "0"});  // the default board's servos are plain
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "servo 0: no answer\n");
  EXPECT_NE(r.err.find("servo 0 gave no position"), std::string::npos) << r.err;
  // Nor can a motion start from a position that cannot be read.
  r = run_tool({"--sim", "servo", "move", "0", "1200", "--type", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("servo 0 was not moved: its position could not be read"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  std::remove(script.c_str());
}

TEST(ToolCom, ServoBusExchangeAndTimeOut) {
  // The default board's COM4 is the servo bus with a smart servo, id 1: a ping.
  ToolRun r = run_tool({"--sim", "com", "servotrx", "4", "--hex", "FF", "FF", "01", "02", "01",
                        "FB", "--reply", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The last byte of each packet is the inverted sum of the bytes after the two FF: 01+02+01 = 04
  // gives FB for the ping, and 01+02+00 = 03 gives FC for the answer.
  EXPECT_EQ(r.out, "FF FF 01 02 00 FC\n");

  // The port may be given by name in lower case as well as by its bare number.
  r = run_tool({"--sim", "com", "send", "com1", "--text", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Nothing hangs on COM1: the time-out ends the wait and says so.
  r = run_tool({"--sim", "com", "recv", "1", "2", "--timeout", "50"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarnix: time-out after 50 ms: 0 of 2 bytes came\n");
}

// --- traces ------------------------------------------------------------------------------------

class ToolTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Standing in SetUp, the requirement is checked before the body of every test that uses this
    // fixture.
    TARNIX_REQUIRE_SIGROK();
    // Naming the trace after the running test keeps tests that run at the same time from writing
    // to one file.
    vcd_ = temp_path(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     ".vcd");
  }
  // Runs even when an ASSERT has ended the test body early, so the trace does not stay behind.
  void TearDown() override { std::remove(vcd_.c_str()); }
  std::string vcd_;
};

// Ties the decoder's inputs to the signal names in the trace: the names after the equals signs
// must match those the simulation writes.
const std::string kI2c = "i2c:scl=scl:sda=sda";
// Limits the output to addresses and data, so start, stop and acknowledge marks do not appear in
// the expected lists.
const std::string kI2cBytes = "i2c=address-read:address-write:data-read:data-write";

TEST_F(ToolTrace, DetectAndTheShellRangingDecodeAsI2c) {
  ToolRun r = run_tool({"--sim", "--trace", vcd_, "i2c", "detect", "-y", "0", "0x70", "0x71"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto run = sigrok_decode(vcd_, kI2c, kI2cBytes);
  ASSERT_EQ(run.status, 0) << run.text();
  // The probe reads one byte from each address. The ranger at 70 answers with 0B, while nobody
  // acknowledges 71, so no data follows it.
  EXPECT_EQ(annotations_of(run, "i2c-1"),
            (std::vector<std::string>{"Read", "Address read: 70", "Data read: 0B", "Read",
                                      "Address read: 71"}));

  std::string script = write_temp("traced.txt", kRanging);
  // The second run writes to the same trace path, so what is decoded next must come from the shell
  // alone.
  r = run_tool({"--sim", "--trace", vcd_, "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  run = sigrok_decode(vcd_, kI2c, kI2cBytes);
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_EQ(
      annotations_of(run, "i2c-1"),
      (std::vector<std::string>{"Write", "Address write: 70", "Data write: 00", "Data write: 51",
                                "Write", "Address write: 70", "Data write: 02", "Read",
                                "Address read: 70", "Data read: 00", "Data read: 7B"}));
  std::remove(script.c_str());
}

TEST_F(ToolTrace, AdcOnSoftwareSpiDecodesAsItsFrames) {
  ToolRun r = run_tool(
      {"--sim", "--trace", vcd_, "adc", "read", "3", "--sw", "--part", "7928", "--range", "2.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto run = sigrok_decode(vcd_, "spi:clk=sclk:mosi=mosi:miso=miso:cs=cs:cpol=1:cpha=0:wordsize=16",
                           "spi=miso-data");
  ASSERT_EQ(run.status, 0) << run.text();
  // The converter answers one frame late: channel 3 (address bits 14..12) with 1536.
  auto words = annotations_of(run, "spi-1");
  ASSERT_FALSE(words.empty()) << run.text();
  // The channel number stands above the twelve-bit code: 3 x 0x1000 + 1536 (0x600) = 0x3600. The
  // last word is taken because the answer to a request comes one frame later.
  EXPECT_EQ(words.back(), "3600") << run.text();
}

TEST_F(ToolTrace, AdcOnTheControllerDecodesAsItsFrames) {
  ToolRun r =
      run_tool({"--sim", "--trace", vcd_, "adc", "read", "3", "--part", "7928", "--range", "2.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The controller's pins carry the prefix spi_ in the trace, which keeps them apart from the
  // software pins driven by --sw.
  const std::string decoder =
      "spi:clk=spi_sclk:mosi=spi_mosi:miso=spi_miso:cs=spi_cs:cpol=1:cpha=0:wordsize=16";
  auto run = sigrok_decode(vcd_, decoder, "spi=miso-data");
  ASSERT_EQ(run.status, 0) << run.text();
  // The same read as over the software pins: channel 3 with 1536, one frame late.
  auto words = annotations_of(run, "spi-1");
  ASSERT_FALSE(words.empty()) << run.text();
  EXPECT_EQ(words.back(), "3600") << run.text();
  // What went out: the control word for channel 3 first (WRITE, ADD 3, PM normal,
  // RANGE 0..REFIN, straight binary), then read-only frames.
  run = sigrok_decode(vcd_, decoder, "spi=mosi-data");
  ASSERT_EQ(run.status, 0) << run.text();
  words = annotations_of(run, "spi-1");
  // With at least two words, the first and the last are different frames.
  ASSERT_GE(words.size(), 2u) << run.text();
  // Bit by bit: WRITE is 0x8000, channel 3 in bits 12..10 is 0x0C00, normal power is 0x0300, the
  // range bit 0x0020 and straight binary 0x0010, together 0x8F30.
  EXPECT_EQ(words.front(), "8F30") << run.text();
  // A frame of zeros has the WRITE bit clear, so it fetches a result without changing the
  // converter's settings. The decoder pads to two digits only, hence "00" for a 16-bit word.
  EXPECT_EQ(words.back(), "00") << run.text();
  // The software pins stayed still: nothing decodes on them.
  run = sigrok_decode(vcd_, "spi:clk=sclk:mosi=mosi:miso=miso:cs=cs:cpol=1:cpha=0:wordsize=16",
                      "spi=miso-data");
  ASSERT_EQ(run.status, 0) << run.text();
  EXPECT_TRUE(annotations_of(run, "spi-1").empty()) << run.text();
}

TEST_F(ToolTrace, ServoReadPwmAndComDecode) {
  ToolRun r = run_tool(
      {"--sim", "--scene", scene_path("robot.toml"), "--trace", vcd_, "servo", "read", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto run = sigrok_decode(vcd_, "pwm:data=servo0", "pwm=duty-cycle");
  ASSERT_EQ(run.status, 0) << run.text();
  // The read is seen on the wire as at least one pulse on the servo's line. Its width is not
  // checked.
  EXPECT_FALSE(annotations_of(run, "pwm-1").empty()) << run.text();

  // 20 pulses of 250 us every 1000 us: 25 % each.
  r = run_tool({"--sim", "--trace", vcd_, "pwm", "send", "5", "--period", "1000", "--duty", "250",
                "--count", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "channel 5: 20 pulses of 250 us every 1000 us\n");
  run = sigrok_decode(vcd_, "pwm:data=servo5", "pwm=duty-cycle");
  ASSERT_EQ(run.status, 0) << run.text();
  auto duties = annotations_of(run, "pwm-1");
  // One line per pulse; sigrok ends the last one's period at the end of the trace.
  ASSERT_EQ(duties.size(), 20u) << run.text();
  // 250 / 1000 is 25 %. The loop stops before the last entry, whose period has no following pulse
  // to end it.
  for (size_t i = 0; i + 1 < duties.size(); ++i) EXPECT_EQ(duties[i], "25.000000%") << i;

  r = run_tool({"--sim", "--trace", vcd_, "com", "servotrx", "4", "--hex", "FF", "FF", "01", "02",
                "01", "FB", "--reply", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  run = sigrok_decode(vcd_, "uart:rx=com4_tx:baudrate=115200", "uart=rx-data");
  ASSERT_EQ(run.status, 0) << run.text();
  // Only the transmit line is decoded, so the list holds the six bytes sent and not the servo's
  // reply. No --baud is given, so this also shows that the port starts at 115200.
  EXPECT_EQ(annotations_of(run, "uart-1"),
            (std::vector<std::string>{"FF", "FF", "01", "02", "01", "FB"}));
}

TEST_F(ToolTrace, GpioWriteDrivesThePinAndReadLetsItGo) {
  // Write and read must share one run to land in one trace on one board. The pause between them
  // keeps the low level for a while before the pin is released.
  std::string script = write_temp("pins.txt", "gpio write 5=0\nsleep 1\ngpio read 5\n");
  ToolRun r = run_tool({"--sim", "--trace", vcd_, "shell", script});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pin 5: 1\n");  // let go, the pull-up brings it high again
  std::string vcd = read_file(vcd_);
  std::string id;
  for (const auto& l : lines_of(vcd)) {
    std::istringstream v(l);
    std::string a, b, c, code, name;
    // A VCD declaration reads "$var type width code name $end". The changes further down carry
    // only the short code, so it has to be looked up by the signal's name first.
    if ((v >> a >> b >> c >> code >> name) && a == "$var" && name == "servo5") id = code;
  }
  ASSERT_FALSE(id.empty()) << vcd;
  std::vector<std::string> levels;
  // A one-bit change is a single level character followed directly by the code, so its length is
  // one more than the code's. Lines starting with # are timestamps, which could otherwise end in
  // the same characters.
  for (const auto& l : lines_of(vcd))
    if (l.size() == 1 + id.size() && l[0] != '#' && l.substr(1) == id)
      levels.push_back(l.substr(0, 1));
  // High while idle, low while driven, then high again once the read has let the pin go.
  EXPECT_EQ(levels, (std::vector<std::string>{"1", "0", "1"})) << vcd;
  std::remove(script.c_str());
}

TEST(ToolTraceErrors, TraceFileThatCannotBeCreated) {
  ToolRun r = run_tool({"--sim", "--trace", "/nonexistent-dir/x.vcd", "i2c", "detect", "-y", "0"});
  // The command line is valid and the file system refuses, so the status is 1. A trace asked of a
  // command that has nothing to trace ends with 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create the trace file /nonexistent-dir/x.vcd"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace tarnix::test
