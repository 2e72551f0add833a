// SPDX-License-Identifier: MIT
// Scene files: each example builds the board it describes (read back through the
// library where the library can see it), the built-in default board is the default
// scene file, every key reaches the board, and a bad scene is refused with the file,
// line and key, leaving the board as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "i2c_bus.h"
#include "i2c_controller.h"
#include "rcservo/servo_fixture.h"
#include "simcom.h"
#include "simi2c.h"
#include "simscene.h"
#include "simservo.h"
#include "simspi.h"
#include "tarnix.h"

namespace tarnix::test {
namespace {

// Loads scene descriptions into a simulated board and checks the outcome from two sides: through
// the library calls a program would make, and through the simulator's own sim* getters and peeks.
// Tests load a scene first and only then open a bus or the servo library, since the load decides
// which devices will answer. The board is shared by the whole process, so a load replaces what the
// test before it left. Helpers turn failed measurements into values no sound board gives, and
// BoardState gathers the directly readable state for comparing two boards. The refusal tests at
// the end compare error texts, which carry the source name, usually a line number and the dotted
// key.
const std::string kScenes = std::string(TARNIX_TEST_DATA_DIR) + "/../scenes/";

// Device addresses are in 7-bit form, without the read/write bit.
constexpr uint8_t kRanger = 0x70;
constexpr uint8_t kEeprom = 0x50;
constexpr int kRange = ADC_RANGE_REFIN;
constexpr int kBinary = ADC_CODING_BINARY;
// Register numbers passed to simcom_ServoPeek, which yields one byte. For the position that is the
// low byte, so expected values are masked with 0xFF.
constexpr uint8_t kServoPresentPosition = 0x24;
constexpr uint8_t kServoReturnDelay = 0x05;

// The measuring helpers open the bus or library they need and close it again, so tests can call
// them one after another and between loads. Don't call them while the same bus is already open in
// the test.
class SceneTest : public ServoFixture {
 protected:
  // An ASSERT that fails returns from the test body at once and skips the close calls after it.
  // Closing both buses here keeps such a test from handing an open bus to the next one. The base
  // fixture is torn down last.
  void TearDown() override {
    i2c_Close();
    spi_Close();
    ServoFixture::TearDown();
  }

  static std::string scene(const char* file) { return kScenes + file; }

  // What the ranger at `addr` on bus 0 measures, in cm, as a program asks for it.
  static int range_cm(uint8_t addr) {
    // -1 stands for any failure, which can't be mistaken for a distance because two unsigned bytes
    // give 0 to 65535.
    if (!i2c_Init(I2C_SPEED_STANDARD, 100000)) return -1;
    const uint8_t start[] = {0x00, 0x51};  // command register: range in centimetres
    uint8_t result[2] = {};
    // A failed send skips the read, so the error left behind is the send's own and not that of a
    // second transaction. The bus is closed on both paths once it has been opened.
    bool ok = i2c_Send(addr, start, 2);
    // Ranging takes time: the result registers are read only after this wait.
    delay_ms(70);
    ok = ok && i2c_SensorRead(addr, 0x02, result, 2);
    i2c_Close();
    // The high byte comes first: 123 cm arrives as 0x00 0x7B, and 300 cm would arrive as 0x01
    // 0x2C, giving 1 << 8 | 44.
    return ok ? result[0] << 8 | result[1] : -1;
  }

  // The eight conversions of one part family, range 0..REFIN, straight binary.
  static std::array<int, 8> conversions(int (*read)(int, int, int)) {
    // Prefilled with -1, which is no conversion code, so a failed spi_Init can't look like eight
    // channels at 0 V.
    std::array<int, 8> codes{};
    codes.fill(-1);
    if (!spi_Init(SPI_CLK_10MHZ)) return codes;
    for (int ch = 0; ch < 8; ++ch) codes[static_cast<size_t>(ch)] = read(ch, kRange, kBinary);
    spi_Close();
    return codes;
  }

  // Reads feedback servos through the library, with servo type 0's settings.
  static std::vector<uint32_t> feedback_positions(const std::vector<int>& channels) {
    // Builds the channel mask while configuring, because rcservo_Init takes the servos as a bit
    // mask: channels 0 and 3 give 0x9. Channels must be 0 to 31 for the shift to be defined. Kind
    // and settings are put in place before rcservo_Init.
    uint32_t mask = 0;
    for (int ch : channels) {
      if (!rcservo_SetServo(ch, 0) || !rcservo_SetServoType(ch, RCSERVO_KIND_FEEDBACK, 0))
        return {};
      mask |= 1u << ch;
    }
    // An empty result means the set-up failed, while a servo that was set up but gave no answer
    // contributes kFailed. Tests rely on the difference when they expect exactly {kFailed}.
    if (!rcservo_Init(mask)) return {};
    std::vector<uint32_t> positions;
    // Positions come back in the order of the channels argument, not in mask order.
    for (int ch : channels) positions.push_back(rcservo_ReadPosition(ch, 0));
    rcservo_Close();
    return positions;
  }

  static std::string err_text() { return tarnix_GetErrMsg(); }
};

TEST_F(SceneTest, DefaultBoardHasTheRangerTheEepromTheVoltagesAndTheServos) {
  ASSERT_TRUE(simscene_LoadDefault()) << simscene_Error();
  EXPECT_STREQ(simscene_Error(), "");
  // These are the version and clocks of a board whose scene changes nothing about them, so
  // EveryKeyReachesTheBoard picks different ones.
  EXPECT_EQ(tarnix_GetVTVer(), 100);
  EXPECT_EQ(simboard_GetCpuModel(), 21);
  EXPECT_EQ(simboard_GetCpuMHz(), 1000u);
  EXPECT_EQ(simboard_GetDramMHz(), 266u);

  EXPECT_EQ(range_cm(kRanger), 123);
  uint8_t cell = 0;
  // The peek's return value tells whether an EEPROM sits at that address. 0xFF is the erased
  // state, and the cell starts at 0 so the value must really have been written by the peek.
  EXPECT_TRUE(simi2c_EepromPeek(0, kEeprom, 0, &cell));
  EXPECT_EQ(cell, 0xFF) << "erased";

  // The voltages the docs give: VIN n = n x 0.3125 V, codes n x 512 (12 bits) and
  // n x 128 when the board's ad7918 family reads the same converter.
  EXPECT_EQ(conversions(ad7928_ReadChannel),
            (std::array<int, 8>{0, 512, 1024, 1536, 2048, 2560, 3072, 3584}));
  // The same voltages in 10 bits instead of 12: VIN1 is 0.3125 V of 2.5 V, so 0.125 x 1024 = 128
  // here and 0.125 x 4096 = 512 above.
  EXPECT_EQ(conversions(adc_ReadChannel),
            (std::array<int, 8>{0, 128, 256, 384, 512, 640, 768, 896}));

  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(simservo_GetPosition(ch), 1500u) << ch;
  EXPECT_EQ(simservo_GetPosition(4), 0u) << "no servo";
  // Plain servos only follow: a position read gets no answer.
  EXPECT_EQ(feedback_positions({0}), std::vector<uint32_t>{kFailed});

  uint8_t position_low = 0;
  EXPECT_TRUE(simcom_ServoPeek(3, 1, kServoPresentPosition, &position_low));
  // 512 is 0x200, so its low byte is 0. That the servo exists at all on port 3 with id 1 is shown
  // by the return value of the peek.
  EXPECT_EQ(position_low, 512 & 0xFF);
}

// Everything a scene can set that can be read back, so two boards can be compared.
struct BoardState {
  // Equality is memberwise, so a new field joins the comparison by itself, but it also has to be
  // filled in state_of_board or by the test.
  int vtver = 0, cpu = 0;
  uint32_t cpu_mhz = 0, dram_mhz = 0;
  std::vector<int> i2c_addresses;
  std::vector<uint8_t> eeprom_cells;
  int range = 0;
  std::array<int, 8> adc{};
  std::array<uint32_t, 32> servo_positions{};
  std::vector<int> com_servos;
  bool operator==(const BoardState&) const = default;
};

// Reads through the simulator, without opening a bus or the servo library. It leaves range and adc
// at their defaults, since those need real transactions, and a test that wants them stores the
// helpers' results afterwards.
BoardState state_of_board() {
  BoardState s;
  s.vtver = tarnix_GetVTVer();
  s.cpu = simboard_GetCpuModel();
  s.cpu_mhz = simboard_GetCpuMHz();
  s.dram_mhz = simboard_GetDramMHz();
  auto* i2c = sim::board().find<sim::I2cPeripherals>();
  for (int bus = 0; bus < 2; ++bus) {
    // Walks the whole 7-bit address space, so a device that one scene has and the other lacks
    // shows up in the address list as well as in its contents.
    for (int addr = 0; addr <= 0x7F; ++addr) {
      if (!i2c->bus[static_cast<size_t>(bus)]->address_taken(static_cast<uint8_t>(addr))) continue;
      // Bus and address are packed into one number, so the same address on two buses stays
      // distinct: 0x50 on bus 1 becomes 0x150.
      s.i2c_addresses.push_back(bus << 8 | addr);
      uint8_t v = 0;
      // A device that is no EEPROM refuses the peek and adds no cells, so a ranger is recorded by
      // its address alone.
      for (int offset = 0; offset < 256; ++offset)
        if (simi2c_EepromPeek(bus, static_cast<uint8_t>(addr), static_cast<uint8_t>(offset), &v))
          s.eeprom_cells.push_back(v);
    }
  }
  for (int ch = 0; ch < 32; ++ch)
    s.servo_positions[static_cast<size_t>(ch)] = simservo_GetPosition(ch);
  for (int port = 0; port < 4; ++port) {
    // 254 is the broadcast id and can't belong to a servo, so the scan stops at 253. An entry
    // packs port, id and low position byte: port 3, id 1, position 512 gives 0x030100.
    for (int id = 0; id <= 253; ++id) {
      uint8_t low = 0;
      if (simcom_ServoPeek(port, static_cast<uint8_t>(id), kServoPresentPosition, &low))
        s.com_servos.push_back(port << 16 | id << 8 | low);
    }
  }
  return s;
}

TEST_F(SceneTest, BuiltInDefaultIsTheDefaultSceneFile) {
  ASSERT_TRUE(simscene_Load(scene("default.toml").c_str())) << simscene_Error();
  BoardState from_file = state_of_board();
  from_file.range = range_cm(kRanger);
  from_file.adc = conversions(ad7928_ReadChannel);

  // A different board in between, so the second load cannot pass by leaving it alone.
  ASSERT_TRUE(simscene_Load(scene("robot.toml").c_str())) << simscene_Error();
  ASSERT_NE(state_of_board(), from_file);

  ASSERT_TRUE(simscene_LoadDefault()) << simscene_Error();
  BoardState built_in = state_of_board();
  built_in.range = range_cm(kRanger);
  built_in.adc = conversions(ad7928_ReadChannel);
  EXPECT_EQ(built_in, from_file);
  // Two boards without a working ranger would both measure -1 and compare equal, so the distance
  // is pinned as well.
  EXPECT_EQ(built_in.range, 123);
}

TEST_F(SceneTest, RobotHasFourFeedbackServosAtTheirStartPositionsAndARanger) {
  ASSERT_TRUE(simscene_Load(scene("robot.toml").c_str())) << simscene_Error();
  const std::vector<uint32_t> read = feedback_positions({0, 1, 2, 3});
  // Has to be fatal: feedback_positions returns an empty vector when set-up fails, and the loop
  // below indexes four elements.
  ASSERT_EQ(read.size(), 4u);
  const uint32_t start[] = {1000, 1300, 1700, 2000};
  for (size_t i = 0; i < 4; ++i)  // servo type 0 reads a position about 27 us long
    EXPECT_NEAR(static_cast<double>(read[i]), start[i] + 27.0, 2) << "channel " << i;
  EXPECT_EQ(range_cm(kRanger), 85);
  // The battery on VIN0 through the AD7918: 1.8 V of 2.5 V in 10 bits.
  EXPECT_EQ(conversions(adc_ReadChannel)[0], 737);
}

// The faults show up at the transaction, not at set-up: spi_Init must still succeed here, and the
// servo result is {kFailed} rather than the empty vector of a failed initialization.
TEST_F(SceneTest, FaultyBusFailsEveryReadItsFaultsReach) {
  ASSERT_TRUE(simscene_Load(scene("faulty-bus.toml").c_str())) << simscene_Error();
  EXPECT_EQ(range_cm(kRanger), -1);
  // Read after range_cm has closed the bus, so the error has to outlive i2c_Close.
  EXPECT_EQ(tarnix_GetErrCode(), 622) << err_text();

  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  EXPECT_EQ(adc_ReadChannel(0, kRange, kBinary), ADC_READ_FAILED);
  EXPECT_EQ(err_text(), "fail to read ADC because the converter doesn't respond");
  spi_Close();

  EXPECT_EQ(feedback_positions({0}), std::vector<uint32_t>{kFailed});

  // The other bus is sound.
  uint8_t cells[2] = {};
  EXPECT_TRUE(simi2c_EepromPeek(1, kEeprom, 0, &cells[0]));
  EXPECT_TRUE(simi2c_EepromPeek(1, kEeprom, 1, &cells[1]));
  EXPECT_EQ(cells[0], 'T');
  EXPECT_EQ(cells[1], 'X');
}

TEST_F(SceneTest, EveryKeyReachesTheBoard) {
  const char* text = R"(
[board]
version = 110        # no cpu: the V3 processor this version carries
dram_field = 5
cpu_field = 12

[time]
ms_offset = 4294967000

[[i2c]]
bus = 0
  [[i2c.device]]
  kind = "srf10"
  address = 0x71
  distance_mm = 2000
  [[i2c.device]]
  kind = "eeprom"
  address = 0x52
  offset = 0xFE
  data = [0x12, 0x34]

[adc]
model = 7908
refin = 2.0
inputs = [1.0, 0]

[[servo]]
channel = 9
kind = "feedback_b"
limits_us = [800, 2200]
position_us = 2500     # clamped to the upper limit
speed = 1000
answer_delay_us = 120
release_hold_us = 90

[[com]]
port = 1
bus = "rts"
bus_baud = 57600
bus_format = "8E1"
uart_stuck = true
break = true
  [[com.servo]]
  id = 7
  position = 300
  return_delay = 10
)";
  // The scene picks values that differ from the default board, so a key that was dropped would
  // show. The dram_field and cpu_field keys hold clock codes, not MHz: here 5 selects 333 and 12
  // selects 1033.
  ASSERT_TRUE(simscene_LoadText(text, "keys.toml")) << simscene_Error();
  EXPECT_EQ(tarnix_GetVTVer(), 110);
  EXPECT_EQ(simboard_GetCpuModel(), 23);
  EXPECT_EQ(simboard_GetDramMHz(), 333u);
  EXPECT_EQ(simboard_GetCpuMHz(), 1033u);
  // The offset lies 296 below 2^32, so a millisecond clock kept in 32 bits wraps to 0 about 296 ms
  // after the load. The check therefore comes before the 70 ms wait in range_cm.
  EXPECT_GE(timer_nowtime(), 4294967000u);

  // The scene gives millimetres and the ranger reports centimetres: 2000 becomes 200.
  EXPECT_EQ(range_cm(0x71), 200);
  uint8_t v = 0;
  // Two bytes from offset 0xFE fill exactly the last two of the 256 cells, the furthest that data
  // may reach.
  EXPECT_TRUE(simi2c_EepromPeek(0, 0x52, 0xFE, &v));
  EXPECT_EQ(v, 0x12);
  EXPECT_TRUE(simi2c_EepromPeek(0, 0x52, 0xFF, &v));
  EXPECT_EQ(v, 0x34);
  EXPECT_TRUE(simi2c_EepromPeek(0, 0x52, 0xFD, &v));
  EXPECT_EQ(v, 0xFF) << "cells the scene leaves out stay erased";

  // 1.0 V of a 2.0 V reference in 8 bits, through the select wiring of board 110.
  ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
  // 1.0 / 2.0 x 256 = 128. The second input is written as the integer 0 in the scene, which is
  // accepted as a voltage too.
  EXPECT_EQ(ad7908_ReadChannel(0, kRange, kBinary), 128);
  EXPECT_EQ(ad7908_ReadChannel(1, kRange, kBinary), 0);
  spi_Close();

  EXPECT_EQ(simservo_GetPosition(9), 2200u);

  EXPECT_TRUE(simcom_GetBreak(1));
  EXPECT_EQ(simcom_LineStatus(1) & 0x40, 0) << "a stuck UART never reports its transmitter empty";
  EXPECT_TRUE(simcom_ServoPeek(1, 7, kServoPresentPosition, &v));
  // 300 is 0x12C, so the byte read is 0x2C, or 44.
  EXPECT_EQ(v, 300 & 0xFF);
  EXPECT_TRUE(simcom_ServoPeek(1, 7, kServoReturnDelay, &v));
  EXPECT_EQ(v, 10);
}

// The converter's select wiring and the SPI controller's faults, seen by a program.
TEST_F(SceneTest, SpiKeysDecideWhetherTheConverterAnswers) {
  struct Case {
    const char* spi;
    bool answers;
  };
  const Case cases[] = {
      {"", true},
      {"[spi]\nwiring = \"cs\"\n", true},
      {"[spi]\nwiring = \"cs_and_gpio2_5\"\n", false},  // board 100 leaves GPIO port 2 bit 5 alone
      {"[spi]\nfault = \"no_input\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spi);
    // The converter's keys come first and the row's [spi] table follows, so the empty row is a
    // scene with no such table. No version is given, which makes this board 100.
    const std::string text = std::string("[adc]\nmodel = 7918\ninputs = [1.25]\n") + c.spi;
    ASSERT_TRUE(simscene_LoadText(text.c_str(), "spi.toml")) << simscene_Error();
    ASSERT_TRUE(spi_Init(SPI_CLK_10MHZ));
    const int code = adc_ReadChannel(0, kRange, kBinary);
    // 1.25 V of 2.5 V in 10 bits is 512. spi_Init succeeds in the failing rows too, and only the
    // conversion reports the trouble.
    EXPECT_EQ(code, c.answers ? 512 : ADC_READ_FAILED);
    spi_Close();
  }
}

// The answering keys of a feedback servo, as a position read meets them.
TEST_F(SceneTest, FeedbackServoKeysDecideWhatAPositionReadGets) {
  struct Case {
    const char* keys;
    uint32_t read;  // kFailed: no position
  };
  // A sound read comes out about 27 us above the servo's position, so 1200 reads as 1227. In the
  // second row the lower limit first lifts 1200 to 1300, which reads as 1327.
  const Case cases[] = {
      {"kind = \"feedback_a\"\nposition_us = 1200\n", 1227},
      {"kind = \"feedback_a\"\nlimits_us = [1300, 1400]\nposition_us = 1200\n", 1327},
      {"kind = \"feedback_b\"\nposition_us = 1200\n", 1227},
      {"kind = \"feedback_a\"\ncommands_us = [400, 400, 400, 400, 400, 400, 400, 400]\n", kFailed},
      {"kind = \"feedback_a\"\ncommand_tail_us = 3000\n", kFailed},
      {"kind = \"feedback_a\"\nfault = \"long_answer\"\n", kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The rows share channel 5, so the library's settings from the row before are wiped first.
    tarnix::rcservo::reset_state();
    const std::string text = std::string("[[servo]]\nchannel = 5\n") + c.keys;
    ASSERT_TRUE(simscene_LoadText(text.c_str(), "servo.toml")) << simscene_Error();
    // The library must be told the procedure that matches the servo's kind, so the flag is taken
    // from the row's own text.
    const bool procedure_b = text.find("feedback_b") != std::string::npos;
    ASSERT_TRUE(rcservo_SetServo(5, 0));
    ASSERT_TRUE(
        rcservo_SetServoType(5, RCSERVO_KIND_FEEDBACK, procedure_b ? RCSERVO_FB_PROCEDURE_B : 0));
    ASSERT_TRUE(rcservo_Init(1u << 5));
    const uint32_t read = rcservo_ReadPosition(5, 0);
    if (c.read == kFailed) {
      EXPECT_EQ(read, kFailed);
    } else {
      EXPECT_NEAR(static_cast<double>(read), c.read, 2);
    }
    rcservo_Close();
  }
}

// A smart servo on a serial bus answers a ping only where the scene puts it, at the
// scene's rate.
TEST_F(SceneTest, ComKeysDecideWhichServoAnswersOnTheBus) {
  struct Case {
    const char* com;
    uint8_t id;
    bool answers;
  };
  // The first row is the good case, and each later row changes one thing: the id asked for, the
  // bus rate, or a fault on the servo.
  const Case cases[] = {
      {"port = 3\nbus = \"echo\"\n[[com.servo]]\nid = 4\n", 4, true},
      {"port = 3\nbus = \"echo\"\n[[com.servo]]\nid = 4\n", 5, false},
      {"port = 3\nbus = \"echo\"\nbus_baud = 57600\n[[com.servo]]\nid = 4\n", 4, false},
      {"port = 3\nbus = \"echo\"\n[[com.servo]]\nid = 4\nfault = \"silent\"\n", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com);
    const std::string text = std::string("[[com]]\n") + c.com;
    ASSERT_TRUE(simscene_LoadText(text.c_str(), "com.toml")) << simscene_Error();
    ASSERT_TRUE(com_Init(3, COM_HDUPLEX)) << err_text();
    // The checksum is the inverted low byte of id + length + instruction. For id 4 that is ~(4 + 2
    // + 1), or 0xF8. The sum is computed as int, and the cast drops the upper bits that the
    // inversion sets.
    const unsigned char sum = static_cast<unsigned char>(~(c.id + 2 + 1));
    const unsigned char ping[] = {0xFF, 0xFF, c.id, 0x02, 0x01, sum};
    // No reply buffer is passed, so the answer is left in the receive FIFO, where the test counts
    // it.
    ASSERT_TRUE(com_ServoTRX(3, ping, sizeof ping, nullptr, 0)) << err_text();
    const uint32_t start = timer_nowtime();
    // Waits for a full six-byte status packet, for at most 20 ms. Rows without an answer use up
    // the whole time, which is what makes the empty FIFO below mean silence.
    while (com_QueryRFIFO(3) < 6 && timer_nowtime() - start < 20) {
    }
    std::vector<unsigned char> reply(6);
    if (c.answers) {
      // Exactly six: the ping's own bytes must not turn up in the FIFO in front of the answer,
      // even though the bus is of the echo kind.
      ASSERT_EQ(com_QueryRFIFO(3), 6);
      ASSERT_TRUE(com_Receive(3, reply.data(), 6));
      // The status packet carries error byte 0 where the ping had its instruction, so for id 4 the
      // checksum is ~(4 + 2 + 0), or 0xF9.
      const unsigned char status_sum = static_cast<unsigned char>(~(c.id + 2 + 0));
      EXPECT_EQ(reply, (std::vector<unsigned char>{0xFF, 0xFF, c.id, 0x02, 0x00, status_sum}));
    } else {
      EXPECT_EQ(com_QueryRFIFO(3), 0);
    }
    com_Close(3);
  }
}

TEST_F(SceneTest, SceneWithoutSectionsIsThePowerOnBoard) {
  // Moves the version off 100 first, so finding 100 afterwards proves that the load reset it.
  ASSERT_TRUE(tarnix_SetVTVer(110));
  ASSERT_TRUE(simscene_LoadText("# nothing here\n", "empty.toml")) << simscene_Error();
  EXPECT_EQ(tarnix_GetVTVer(), 100);
  EXPECT_EQ(simboard_GetCpuModel(), 21);
  EXPECT_EQ(range_cm(kRanger), -1) << "no ranger";
  for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(simservo_GetPosition(ch), 0u);
}

struct BadScene {
  // Also becomes the test's name, so it must stay unique after characters other than letters and
  // digits turn into underscores.
  const char* what;
  const char* text;
  const char* error;  // the whole text, or its start for syntax errors
};

class BadSceneTest : public SceneTest, public ::testing::WithParamInterface<BadScene> {};

TEST_P(BadSceneTest, IsRefusedWithFileLineAndKey) {
  const BadScene& c = GetParam();
  EXPECT_FALSE(simscene_LoadText(c.text, "bad.toml"));
  // Syntax errors are matched by their start only, because the rest of the message is the parser's
  // wording. Other messages must match to the last character.
  EXPECT_THAT(simscene_Error(), ::testing::StartsWith(c.error));
  if (std::string(c.error).find("syntax error") == std::string::npos) {
    EXPECT_STREQ(simscene_Error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSceneTest,
    ::testing::Values(
        BadScene{"not TOML", "[board]\nversion = 100\n[board\n", "bad.toml:3: syntax error: "},
        BadScene{"a key given twice", "[board]\nversion = 100\nversion = 101\n",
                 "bad.toml:3: syntax error: "},
        BadScene{"unknown section", "[boad]\nversion = 100\n",
                 "bad.toml:1: key 'boad': unknown key"},
        BadScene{"unknown key", "\n[board]\nversion = 100\nclock = 3\n",
                 "bad.toml:4: key 'board.clock': unknown key"},
        BadScene{"unknown device key",
                 "[[i2c]]\nbus = 0\n  [[i2c.device]]\n  kind = \"srf08\"\n  address = 0x70\n  "
                 "distance = 5\n",
                 "bad.toml:6: key 'i2c.device.distance': unknown key"},
        BadScene{"a ranger key on an EEPROM",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"eeprom\"\naddress = 0x50\ndistance_mm "
                 "= 5\n",
                 "bad.toml:6: key 'i2c.device.distance_mm': unknown key"},
        BadScene{"wrong type", "[board]\nversion = \"100\"\n",
                 "bad.toml:2: key 'board.version': expected an integer, not a string"},
        BadScene{"no board version", "[board]\nversion = 102\n",
                 "bad.toml:2: key 'board.version': 102 is not a board version (50, 97, 98, 99, "
                 "100, 101, 110)"},
        BadScene{
            "unknown CPU", "[board]\ncpu = 25\n",
            "bad.toml:2: key 'board.cpu': 25 is not a CPU code (0, 10, 21, 22, 23, 24, 30, 33)"},
        BadScene{"clock field too wide", "[board]\ndram_field = 8\n",
                 "bad.toml:2: key 'board.dram_field': 8 is out of range 0..7"},
        BadScene{"a section as an array", "[[board]]\nversion = 100\n",
                 "bad.toml:1: key 'board': expected a table, not an array"},
        BadScene{"an array as a section", "[servo]\nchannel = 0\n",
                 "bad.toml:1: key 'servo': expected an array of tables ([[servo]])"},
        BadScene{"no such bus", "[[i2c]]\nbus = 2\n",
                 "bad.toml:2: key 'i2c.bus': 2 is out of range 0..1"},
        BadScene{"bus missing", "[[i2c]]\nfault = \"no_ack\"\n",
                 "bad.toml:1: key 'i2c.bus': missing"},
        BadScene{"bus twice", "[[i2c]]\nbus = 0\n[[i2c]]\nbus = 0\n",
                 "bad.toml:4: key 'i2c.bus': bus 0 is described twice"},
        BadScene{"unknown fault", "[[i2c]]\nbus = 1\nfault = \"stuck\"\n",
                 "bad.toml:3: key 'i2c.fault': unknown fault 'stuck' (none, no_ack, arb_loss, "
                 "no_txdone, "
                 "reset_stuck, stop_stuck)"},
        BadScene{"unknown device kind",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"srf99\"\naddress = 0x70\n",
                 "bad.toml:4: key 'i2c.device.kind': unknown device kind 'srf99' (srf08, srf10, "
                 "eeprom)"},
        BadScene{"device kind missing", "[[i2c]]\nbus = 0\n[[i2c.device]]\naddress = 0x70\n",
                 "bad.toml:3: key 'i2c.device.kind': missing"},
        BadScene{"address beyond 7 bits",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"srf08\"\naddress = 0xE0\n",
                 "bad.toml:5: key 'i2c.device.address': 224 is out of range 1..127"},
        BadScene{"address taken",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"srf08\"\naddress = 0x70\n"
                 "[[i2c.device]]\nkind = \"eeprom\"\naddress = 0x70\n",
                 "bad.toml:8: key 'i2c.device.address': address 0x70 is taken on bus 0"},
        BadScene{"EEPROM data past its end",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"eeprom\"\naddress = 0x50\noffset = "
                 "255\ndata = [1, 2]\n",
                 "bad.toml:7: key 'i2c.device.data': 2 bytes from offset 255 run past the end of "
                 "the 256-byte "
                 "EEPROM"},
        BadScene{"EEPROM byte too big",
                 "[[i2c]]\nbus = 0\n[[i2c.device]]\nkind = \"eeprom\"\naddress = 0x50\ndata = "
                 "[1,\n 256]\n",
                 "bad.toml:7: key 'i2c.device.data': 256 is out of range 0..255"},
        BadScene{"unknown converter", "[adc]\nmodel = 7938\n",
                 "bad.toml:2: key 'adc.model': 7938 is not a converter model (7908, 7918, 7928)"},
        BadScene{"voltage too high", "[adc]\ninputs = [0.5,\n  6.0]\n",
                 "bad.toml:3: key 'adc.inputs': 6 is out of range 0..5"},
        BadScene{"voltage not a number", "[adc]\ninputs = [\"1 V\"]\n",
                 "bad.toml:2: key 'adc.inputs': expected a number, not a string"},
        BadScene{"nine voltages", "[adc]\ninputs = [0, 0, 0, 0, 0, 0, 0, 0, 0]\n",
                 "bad.toml:2: key 'adc.inputs': expected at most 8 voltages, not 9"},
        BadScene{"reference not finite", "[adc]\nrefin = nan\n",
                 "bad.toml:2: key 'adc.refin': nan is out of range 0.1..3.5"},
        BadScene{"servo channel twice", "[[servo]]\nchannel = 3\n[[servo]]\nchannel = 3\n",
                 "bad.toml:4: key 'servo.channel': channel 3 has a servo already"},
        BadScene{"servo limits reversed", "[[servo]]\nchannel = 0\nlimits_us = [2000, 1000]\n",
                 "bad.toml:3: key 'servo.limits_us': the lower limit 2000 is above the upper 1000"},
        BadScene{"one limit", "[[servo]]\nchannel = 0\nlimits_us = [1000]\n",
                 "bad.toml:3: key 'servo.limits_us': expected 2 values, not 1"},
        BadScene{"answer of a plain servo", "[[servo]]\nchannel = 0\nanswer_delay_us = 50\n",
                 "bad.toml:3: key 'servo.answer_delay_us': only feedback servos answer commands"},
        BadScene{"seven command widths",
                 "[[servo]]\nchannel = 0\nkind = \"feedback_a\"\ncommands_us = [1,2,3,4,5,6,7]\n",
                 "bad.toml:4: key 'servo.commands_us': expected 8 values, not 7"},
        BadScene{"unknown servo kind", "[[servo]]\nchannel = 0\nkind = \"smart\"\n",
                 "bad.toml:3: key 'servo.kind': unknown servo kind 'smart' (plain, feedback_a, "
                 "feedback_b)"},
        BadScene{"no such port", "[[com]]\nport = 4\n",
                 "bad.toml:2: key 'com.port': 4 is out of range 0..3"},
        BadScene{"frame format", "[[com]]\nport = 0\nbus_format = \"9N1\"\n",
                 "bad.toml:3: key 'com.bus_format': '9N1' is not a frame format such as 8N1"},
        BadScene{"broadcast id", "[[com]]\nport = 3\n[[com.servo]]\nid = 254\n",
                 "bad.toml:4: key 'com.servo.id': 254 is out of range 0..253"},
        BadScene{"servo id taken",
                 "[[com]]\nport = 3\n[[com.servo]]\nid = 1\n[[com.servo]]\nid = 1\n",
                 "bad.toml:6: key 'com.servo.id': id 1 is taken on port 3"},
        BadScene{"position out of range",
                 "[[com]]\nport = 3\n[[com.servo]]\nid = 1\nposition = 1024\n",
                 "bad.toml:5: key 'com.servo.position': 1024 is out of range 0..1023"}),
    [](const ::testing::TestParamInfo<BadScene>& param) {
      // GoogleTest accepts only letters, digits and underscores here, so "address beyond 7 bits"
      // becomes address_beyond_7_bits. The cast matters because isalnum is undefined for negative
      // char values.
      std::string name;
      for (const char* p = param.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(SceneTest, RefusedSceneLeavesTheBoardAsItWas) {
  ASSERT_TRUE(simscene_Load(scene("robot.toml").c_str())) << simscene_Error();
  const BoardState before = state_of_board();
  // Version 99 is neither the robot's nor the refused scene's 110, so a load that reset or partly
  // applied the board would be caught by the check after it.
  ASSERT_TRUE(tarnix_SetVTVer(99));
  // The error sits at the end, after keys that would change every part of the board.
  const char* text =
      "[board]\nversion = 110\n[[i2c]]\nbus = 1\n[[i2c.device]]\nkind = \"eeprom\"\naddress = "
      "0x51\n"
      "[[servo]]\nchannel = 7\n[[com]]\nport = 0\n[[com.servo]]\nid = 2\nposition = 5000\n";
  EXPECT_FALSE(simscene_LoadText(text, "late.toml"));
  EXPECT_STREQ(simscene_Error(),
               "late.toml:14: key 'com.servo.position': 5000 is out of range 0..1023");
  EXPECT_EQ(tarnix_GetVTVer(), 99);
  // The snapshot was taken at version 100, so the version goes back before the boards are
  // compared.
  ASSERT_TRUE(tarnix_SetVTVer(100));
  EXPECT_EQ(state_of_board(), before);

  // The next good load clears the error.
  ASSERT_TRUE(simscene_LoadDefault());
  EXPECT_STREQ(simscene_Error(), "");
}

TEST_F(SceneTest, FileErrorsNameTheFile) {
  const std::string path = temp_path("bad_scene.toml");
  {
    // The inner scope closes the stream, so the text is on disk before the load opens the file.
    std::ofstream out(path);
    out << "# a scene\n[board]\nversion = 100\ncpu = \"fast\"\n";
  }
  EXPECT_FALSE(simscene_Load(path.c_str()));
  EXPECT_EQ(std::string(simscene_Error()),
            path + ":4: key 'board.cpu': expected an integer, not a string");
  std::remove(path.c_str());

  // With the file gone the same path gives an open error, which has no line number because nothing
  // was parsed.
  EXPECT_FALSE(simscene_Load(path.c_str()));
  EXPECT_EQ(std::string(simscene_Error()), path + ": cannot open: No such file or directory");
  // Null arguments are refused with a message instead of being dereferenced. LoadText still puts
  // the given name in front.
  EXPECT_FALSE(simscene_Load(nullptr));
  EXPECT_STRNE(simscene_Error(), "");
  EXPECT_FALSE(simscene_LoadText(nullptr, "x.toml"));
  EXPECT_STREQ(simscene_Error(), "x.toml: no scene text");
}

TEST_F(SceneTest, TextWithANulByteIsNotCutShort) {
  const std::string path = temp_path("nul_scene.toml");
  {
    std::ofstream out(path, std::ios::binary);
    out << "[board]\nversion = 100\n" << '\0' << "cpu = 23\n";
  }
  // Reading stops nowhere early: the byte is in the scene and TOML refuses it.
  EXPECT_FALSE(simscene_Load(path.c_str()));
  EXPECT_THAT(simscene_Error(), ::testing::StartsWith(path + ":3: syntax error: "));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tarnix::test
