// The range-finder program run in the test's own process against a simulated SRF08:
// what it writes to the ranger for each command line, how it answers the keyboard, what
// it prints, and how it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "simi2c.h"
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

std::vector<uint8_t> range_settings_written() {
  std::vector<uint8_t> values;
  for (auto& t : bus_transactions())
    if (t.is_range_write()) values.push_back(t.data()[1]);
  return values;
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
  std::vector<uint8_t> expected;
  if (c.written) expected.push_back(*c.written);
  EXPECT_EQ(range_settings_written(), expected);
  EXPECT_EQ(measure_commands(), 0u);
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
                          "EvenHugerWritesNothing", {"99999999999999999999"}, std::nullopt}),
    [](const ::testing::TestParamInfo<RangeArgCase>& p) { return std::string(p.param.name); });

TEST_F(RangefinderTest, RangeSettingPrecedesTheFirstMeasurement) {
  SrfRun run = run_srf({}, "\nq\n");
  ASSERT_EQ(run.status, 0);
  auto all = bus_transactions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].is_range_write());
  EXPECT_EQ(all[0].data(), (std::vector<uint8_t>{kRangeRegister, 255}));
  EXPECT_TRUE(all[1].is_measure_command());
  EXPECT_TRUE(all[2].is_result_read());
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
  EXPECT_GE(pause_ns, 99'000'000u);
  EXPECT_LE(pause_ns, 150'000'000u);
  // The ranger had finished: it answered its read address, and the answer was fresh.
  bool read_address_acked = false;
  for (auto& e : read.events)
    if (e.kind == SIMI2C_ADDRESS && e.value == kReadAddress) read_address_acked = e.ack;
  EXPECT_TRUE(read_address_acked);
  EXPECT_EQ(run.output, session({kSceneDistanceLine}));
}

// --- Failures --------------------------------------------------------------------------

TEST_F(RangefinderTest, FailedReadingIsReportedInsteadOfAStaleDistance) {
  struct Case {
    const char* name;
    bool ranger;
    int fault;
  };
  const Case cases[] = {
      {"no ranger on the bus", false, SIMI2C_FAULT_NONE},
      {"nobody acknowledges", true, SIMI2C_FAULT_NO_ACK},
  };
  const std::string failure =
      "ERROR: fail to read SRF08/SRF10 (receive no ACK after transmitting)!\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simboard_Reset();
    if (c.ranger) {
      ASSERT_TRUE(simi2c_AttachSRF08(kBus, kRanger));
    }
    ASSERT_TRUE(simi2c_SetFault(kBus, c.fault));
    SrfRun run = run_srf({}, "\n\nq\n");
    // The program goes on prompting and ends normally.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, session({failure, failure}));
    EXPECT_EQ(tarnix_GetErrCode(), 622);
    i2c_Close();
  }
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
