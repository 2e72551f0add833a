// SPDX-License-Identifier: MIT
// The range-finder program run in the test's own process against a simulated SRF08:
// what it writes to the ranger for each command line, how it answers the keyboard, what
// it prints, and how it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "i2c_controller.h"
#include "simi2c.h"
#include "srf08.h"
#include "srf_run.h"
#include "tarnix.h"

namespace tarnix::test {
namespace {

constexpr int kBus = 0;
constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kWriteAddress = kRanger << 1;
constexpr uint8_t kReadAddress = (kRanger << 1) | 1;
constexpr uint8_t kRangeRegister = 2;
constexpr uint8_t kCommandRegister = 0;
constexpr uint8_t kRangeInCentimetres = 0x51;
constexpr uint32_t kSceneDistanceMm = 1230;
constexpr const char* kSceneDistanceLine = "distance =  123 cm\n\n";
// The pause of 100 ms on a millisecond clock: it may begin anywhere within a tick.
constexpr uint64_t kPauseMinNs = 99'000'000;
constexpr uint64_t kPauseMaxNs = 150'000'000;

// One bus transaction from its start to its stop (or to the end of the log).
struct Transaction {
  std::vector<SIM_I2cEvent> events;

  bool has_restart() const {
    for (auto& e : events)
      if (e.kind == SIMI2C_RESTART) return true;
    return false;
  }
  std::optional<uint8_t> address() const {
    for (auto& e : events)
      if (e.kind == SIMI2C_ADDRESS) return e.value;
    return std::nullopt;
  }
  std::vector<uint8_t> data() const {
    std::vector<uint8_t> bytes;
    for (auto& e : events)
      if (e.kind == SIMI2C_DATA) bytes.push_back(e.value);
    return bytes;
  }
  // A plain write (no repeated start) to the ranger.
  bool is_write_to_ranger() const { return !has_restart() && address() == kWriteAddress; }
  bool is_range_write() const {
    auto bytes = data();
    return is_write_to_ranger() && bytes.size() == 2 && bytes[0] == kRangeRegister;
  }
  bool is_measure_command() const {
    return is_write_to_ranger() &&
           data() == std::vector<uint8_t>{kCommandRegister, kRangeInCentimetres};
  }
  bool is_result_read() const { return has_restart(); }
};

std::vector<Transaction> bus_transactions() {
  std::vector<Transaction> all;
  size_t count = simi2c_LogCount(kBus);
  for (size_t i = 0; i < count; ++i) {
    SIM_I2cEvent e{};
    if (!simi2c_LogGet(kBus, i, &e)) break;
    if (e.kind == SIMI2C_START || all.empty()) all.emplace_back();
    all.back().events.push_back(e);
  }
  return all;
}

size_t measure_commands() {
  size_t n = 0;
  for (auto& t : bus_transactions())
    if (t.is_measure_command()) ++n;
  return n;
}

// A prompt, then for each reading its line and the next prompt.
std::string session(const std::vector<std::string>& readings) {
  std::string out = kSrfPrompt;
  for (auto& r : readings) out += r + kSrfPrompt;
  return out;
}

class RangefinderTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_TRUE(simi2c_AttachSRF08(kBus, kRanger));
    ASSERT_TRUE(simi2c_SetRangerDistance(kBus, kRanger, kSceneDistanceMm));
  }
  void TearDown() override {
    i2c_Close();
    BoardTest::TearDown();
  }
};

// --- The range setting on the command line ---------------------------------------------

struct RangeArgCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<uint8_t> written;  // the byte written to the range register, if any
};

void PrintTo(const RangeArgCase& c, std::ostream* os) {
  *os << c.name;
}

class RangeSettingTest : public RangefinderTest,
                         public ::testing::WithParamInterface<RangeArgCase> {};

TEST_P(RangeSettingTest, WritesTheRangeRegisterAtMostOnceBeforeAnyPrompt) {
  const RangeArgCase& c = GetParam();
  SrfRun run = run_srf(c.args, "q\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kSrfPrompt);
  // Nothing but the range write may reach the bus before the first key, so the whole
  // log is either empty or that one write.
  auto all = bus_transactions();
  if (!c.written) {
    EXPECT_TRUE(all.empty()) << all.size() << " transactions on the bus";
  } else {
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].is_write_to_ranger());
    EXPECT_EQ(all[0].data(), (std::vector<uint8_t>{kRangeRegister, *c.written}));
    EXPECT_EQ(all[0].events.back().kind, SIMI2C_STOP);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, RangeSettingTest,
    ::testing::Values(RangeArgCase{"NoArgumentWritesTheDefault", {}, 255},
                      RangeArgCase{"Largest", {"255"}, 255}, RangeArgCase{"Zero", {"0"}, 0},
                      RangeArgCase{"Above255WritesNothing", {"300"}, std::nullopt},
                      RangeArgCase{"JustAbove255WritesNothing", {"256"}, std::nullopt},
                      RangeArgCase{"NegativeGivesItsLowByte", {"-5"}, 0xFB},
                      RangeArgCase{"NotANumberGivesZero", {"abc"}, 0},
                      RangeArgCase{"DigitsBeforeTextCount", {"12abc"}, 12},
                      RangeArgCase{"LeadingBlanksAndSign", {"  +7"}, 7},
                      RangeArgCase{"FurtherArgumentsIgnored", {"300", "5"}, std::nullopt},
                      // Beyond int: must stay "above 255", not wrap into a small setting.
                      RangeArgCase{"HugeWritesNothing", {"4294967296"}, std::nullopt},
                      RangeArgCase{
                          "EvenHugerWritesNothing", {"99999999999999999999"}, std::nullopt},
                      // Below int: saturates at its least value, whose low byte is 0;
                      // wrapping would give 5.
                      RangeArgCase{"HugeNegativeSaturates", {"-4294967291"}, 0}),
    [](const ::testing::TestParamInfo<RangeArgCase>& p) { return std::string(p.param.name); });

TEST_F(RangefinderTest, RangeSettingPrecedesTheFirstMeasurementOrIsLeftOut) {
  struct Case {
    std::vector<std::string> args;
    bool range_write;
  };
  const Case cases[] = {{{}, true}, {{"300"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_write ? "default setting" : "setting 300");
    simi2c_LogClear(kBus);
    SrfRun run = run_srf(c.args, "\nq\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.output, session({kSceneDistanceLine}));
    auto all = bus_transactions();
    ASSERT_EQ(all.size(), c.range_write ? 3u : 2u);
    size_t next = 0;
    if (c.range_write) {
      EXPECT_TRUE(all[next].is_range_write());
      EXPECT_EQ(all[next].data(), (std::vector<uint8_t>{kRangeRegister, 255}));
      ++next;
    }
    EXPECT_TRUE(all[next].is_measure_command());
    EXPECT_TRUE(all[next + 1].is_result_read());
    // The read is a write of the register index, then the two result bytes.
    EXPECT_EQ(all[next + 1].data().front(), kRangeRegister);
    EXPECT_EQ(all[next + 1].data().size(), 3u);
    i2c_Close();
  }
}

TEST_F(RangefinderTest, ShortRangeSettingHidesAFartherObject) {
  // Range setting 20: (20 + 1) x 43 mm = 903 mm, short of the object at 1230 mm.
  SrfRun run = run_srf({"20"}, "\nq\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, session({"distance =    0 cm\n\n"}));
}

// --- Keys and end of input -------------------------------------------------------------

struct KeysCase {
  const char* name;
  std::string input;
  size_t readings;
};

void PrintTo(const KeysCase& c, std::ostream* os) {
  *os << c.name;
}

class KeysTest : public RangefinderTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(KeysTest, EveryCharacterBeforeQuitMeasuresOnce) {
  const KeysCase& c = GetParam();
  SrfRun run = run_srf({}, c.input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, session(std::vector<std::string>(c.readings, kSceneDistanceLine)));
  EXPECT_EQ(measure_commands(), c.readings);
  // Whatever ended the loop, the I2C library was closed and its I/O section given back.
  EXPECT_FALSE(i2c_InUse());
  EXPECT_FALSE(io_InUse());
}

INSTANTIATE_TEST_SUITE_P(
    Input, KeysTest,
    ::testing::Values(KeysCase{"EnterThenQ", "\nq\n", 1}, KeysCase{"TwoEntersThenQ", "\n\nq\n", 2},
                      KeysCase{"XAndEnterAreTwo", "x\nq\n", 2}, KeysCase{"QuitAtOnce", "q\n", 0},
                      KeysCase{"UpperCaseQuits", "Q", 0},
                      KeysCase{"LinesAfterQAreLeftUnread", "q\n\n\n", 0},
                      KeysCase{"EndOfInputQuits", "", 0},
                      KeysCase{"EndOfInputAfterAReading", "\n", 1},
                      KeysCase{"EndOfInputAfterX", "x\n", 2}),
    [](const ::testing::TestParamInfo<KeysCase>& p) { return std::string(p.param.name); });

// --- What a reading prints ---------------------------------------------------------------

struct DistanceCase {
  uint32_t mm;
  const char* line;
};

TEST_F(RangefinderTest, DistanceIsBothResultBytesRightAlignedInFourPlaces) {
  const DistanceCase cases[] = {
      {3000, "distance =  300 cm\n\n"},   // result bytes 0x01 0x2C
      {10000, "distance = 1000 cm\n\n"},  // 0x03 0xE8
      {50, "distance =    5 cm\n\n"},
      {0, "distance =    0 cm\n\n"},  // nothing in range
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.mm);
    simboard_Reset();
    ASSERT_TRUE(simi2c_AttachSRF08(kBus, kRanger));
    ASSERT_TRUE(simi2c_SetRangerDistance(kBus, kRanger, c.mm));
    SrfRun run = run_srf({}, "\nq\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, session({c.line}));
    i2c_Close();
  }
}

TEST_F(RangefinderTest, ResultIsReadAboutAHundredMillisecondsAfterTheCommand) {
  SrfRun run = run_srf({}, "\nq\n");
  ASSERT_EQ(run.status, 0);
  auto all = bus_transactions();
  ASSERT_EQ(all.size(), 3u);
  const Transaction& command = all[1];
  const Transaction& read = all[2];
  ASSERT_TRUE(command.is_measure_command());
  ASSERT_TRUE(read.is_result_read());
  ASSERT_EQ(command.events.back().kind, SIMI2C_STOP);
  uint64_t pause_ns = read.events.front().time_ns - command.events.back().time_ns;
  EXPECT_GE(pause_ns, kPauseMinNs);
  EXPECT_LE(pause_ns, kPauseMaxNs);
  // The ranger had finished: it answered its read address, and the answer was fresh.
  bool read_address_acked = false;
  for (auto& e : read.events)
    if (e.kind == SIMI2C_ADDRESS && e.value == kReadAddress) read_address_acked = e.ack;
  EXPECT_TRUE(read_address_acked);
  EXPECT_EQ(run.output, session({kSceneDistanceLine}));
}

// --- Failures --------------------------------------------------------------------------

// A ranger whose cable comes loose once it has given its first reading: from the stop
// of that read on it answers nothing, while its last result stays in the program's
// buffer.
class LooseRanger : public sim::I2cDevice {
 public:
  explicit LooseRanger(sim::Clock& clock) : ranger_(clock, kRanger, sim::Srf08::Model::Srf08) {
    ranger_.set_distance(kSceneDistanceMm);
  }
  bool matches(uint8_t addr) const override { return !loose_ && ranger_.matches(addr); }
  bool select(uint8_t addr, bool read) override {
    reading_ = read;
    return ranger_.select(addr, read);
  }
  bool write(uint8_t value) override { return ranger_.write(value); }
  uint8_t read() override { return ranger_.read(); }
  void read_ack(bool ack) override { ranger_.read_ack(ack); }
  void restart() override { ranger_.restart(); }
  void stop() override {
    ranger_.stop();
    if (reading_) loose_ = true;
  }
  bool ready() const override { return ranger_.ready(); }

 private:
  sim::Srf08 ranger_;
  bool reading_ = false;
  bool loose_ = false;
};

// Scenes on a fresh board; false if one cannot be set up.
bool no_ranger() {
  return true;
}
bool ranger_nobody_hears() {
  return simi2c_AttachSRF08(kBus, kRanger) && simi2c_SetFault(kBus, SIMI2C_FAULT_NO_ACK);
}
bool loose_ranger() {
  sim::I2cBus* bus = sim::board().find<sim::I2cPeripherals>()->bus[kBus];
  if (bus->address_taken(kRanger)) return false;
  bus->own(kRanger, std::make_unique<LooseRanger>(sim::board().clock));
  return true;
}
// The next start loses arbitration; later ones go through.
bool ranger_first_start_lost() {
  return simi2c_AttachSRF08(kBus, kRanger) &&
         simi2c_SetRangerDistance(kBus, kRanger, kSceneDistanceMm) &&
         simi2c_SetFault(kBus, SIMI2C_FAULT_ARB_LOSS);
}

constexpr const char* kNoAckLine =
    "ERROR: fail to read SRF08/SRF10 (receive no ACK after transmitting)!\n\n";
constexpr const char* kArbitrationLine =
    "ERROR: fail to read SRF08/SRF10 (arbitration loss for I2C bus)!\n\n";

struct FailureCase {
  const char* name;
  bool (*scene)();
  std::vector<std::string> args;
  std::vector<std::string> lines;  // what the two ENTERs print
  int code;                        // the last error recorded
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class MeasurementFailureTest : public RangefinderTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MeasurementFailureTest, IsReportedInsteadOfAStaleDistanceAndTheProgramGoesOn) {
  const FailureCase& c = GetParam();
  simboard_Reset();
  ASSERT_TRUE(c.scene());
  SrfRun run = run_srf(c.args, "\n\nq\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, session(c.lines));
  EXPECT_EQ(tarnix_GetErrCode(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, MeasurementFailureTest,
    ::testing::Values(
        FailureCase{"NoRangerOnTheBus", no_ranger, {}, {kNoAckLine, kNoAckLine}, 622},
        FailureCase{"NobodyAcknowledges", ranger_nobody_hears, {}, {kNoAckLine, kNoAckLine}, 622},
        // The buffer still holds 123 cm from the first reading.
        FailureCase{
            "RangerLostAfterAGoodReading", loose_ranger, {}, {kSceneDistanceLine, kNoAckLine}, 622},
        // Only the command is lost (setting 300: the first start is the command's); the
        // read then succeeds, but it fetches a result the ranger never measured.
        FailureCase{"CommandLostReadAnswered",
                    ranger_first_start_lost,
                    {"300"},
                    {kArbitrationLine, kSceneDistanceLine},
                    621}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

TEST_F(RangefinderTest, AFailedCommandIsStillFollowedByThePauseAndTheRead) {
  ASSERT_TRUE(simi2c_SetFault(kBus, SIMI2C_FAULT_NO_ACK));
  SrfRun run = run_srf({"300"}, "\nq\n");
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.output, session({kNoAckLine}));
  // Two attempts, both addressing the ranger for writing (the read's first phase) and
  // neither answered; the second one waits out the pause.
  auto all = bus_transactions();
  ASSERT_EQ(all.size(), 2u);
  for (const Transaction& t : all) {
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(t.events.front().kind, SIMI2C_START);
    EXPECT_EQ(t.address(), kWriteAddress);
    for (auto& e : t.events) {
      if (e.kind == SIMI2C_ADDRESS) {
        EXPECT_FALSE(e.ack);
      }
    }
  }
  uint64_t gap_ns = all[1].events.front().time_ns - all[0].events.front().time_ns;
  EXPECT_GE(gap_ns, kPauseMinNs);
  EXPECT_LE(gap_ns, kPauseMaxNs);
}

TEST_F(RangefinderTest, FailedOpeningPrintsTheReasonAndEndsWithMinusOne) {
  struct Case {
    const char* name;
    int cpu;
    int fault;
    const char* line;
  };
  const Case cases[] = {
      {"processor does not fit board version 100", 23, SIMI2C_FAULT_NONE,
       "ERROR: fail to init I2C lib (unmatched Vantrel version)!\n"},
      {"controller reset never completes", 21, SIMI2C_FAULT_RESET_STUCK,
       "ERROR: fail to init I2C lib (can't reset the I2C modules)!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simboard_Reset();
    ASSERT_TRUE(simi2c_AttachSRF08(kBus, kRanger));
    ASSERT_TRUE(simboard_SetCpuModel(c.cpu));
    ASSERT_TRUE(simi2c_SetFault(kBus, c.fault));
    SrfRun run = run_srf({}, "\n\nq\n");
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, c.line);
    EXPECT_EQ(simi2c_LogCount(kBus), 0u);
    EXPECT_FALSE(i2c_InUse());
    i2c_Close();
  }
}

}  // namespace
}  // namespace tarnix::test
