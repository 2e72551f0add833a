// SPDX-License-Identifier: MIT
// Opening, closing and the settings of the serial ports on the simulated board.
#include <string>
#include <vector>

#include "com_fixture.h"

namespace tarnix::test {
namespace {

namespace plat = tarnix::platform;

// One-letter names keep each board of the table below on one row: P is full duplex, F is half
// duplex, and R is half duplex with the direction switched by RTS. An R cell also tells the test
// to expect an RTS event at open.
constexpr int P = COM_FDUPLEX, F = COM_HDUPLEX, R = COM_HDUPLEX_RTS;

// The bus mode each board grants, per port, for the requests 0, 1, 2, 3, 5 and 0xFF.
struct BoardModes {
  int version;
  // Indexed by port, then by the position of the request in kRequests, not by its value: request 5
  // is column 4 and 0xFF is column 5. On board 97, COM1 asked for mode 2 is mode[0][2], which is
  // R.
  int mode[4][6];
};
// The order here is the column order of BoardModes::mode. A new request needs a new column in
// every row and a higher bound in the innermost loop of the test.
constexpr int kRequests[6] = {0, 1, 2, 3, 5, 0xFF};
// What is granted may differ from what is asked. COM2 stays full duplex whatever the request, COM3
// answers request 2 with plain half duplex, and COM4 on boards 97 to 101 has one fixed mode, so
// even request 0 gets F or R there.
constexpr BoardModes kModes[] = {
    //            COM1                 COM2                 COM3                 COM4
    {50, {{P, P, P, P, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {P, F, F, F, F, P}}},
    {110, {{P, P, P, P, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {P, F, F, F, F, P}}},
    {97, {{P, F, R, F, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {F, F, F, F, F, F}}},
    {98, {{P, F, R, F, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {R, R, R, R, R, R}}},
    {99, {{P, P, P, P, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {R, R, R, R, R, R}}},
    {100, {{P, P, P, P, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {F, F, F, F, F, F}}},
    {101, {{P, P, P, P, P, P}, {P, P, P, P, P, P}, {P, F, F, F, F, P}, {F, F, F, F, F, F}}},
};

// Opens each port of each board once per request, 7 x 4 x 6 = 168 openings, and compares the
// granted mode and the RTS activity with the table.
TEST_F(ComTest, EveryBoardGrantsTheBusModeOfItsTable) {
  for (const auto& b : kModes) {
    for (int port = 0; port < 4; ++port) {
      for (int r = 0; r < 6; ++r) {
        // Each round starts on a fresh board, because the RTS check below wants a count of exactly
        // one and events of an earlier opening would spoil it.
        simboard_Reset();
        board_version(b.version);
        std::string where = "board " + std::to_string(b.version) + " COM" +
                            std::to_string(port + 1) + " request " + std::to_string(kRequests[r]);
        ASSERT_TRUE(com_Init(port, kRequests[r])) << where << ": " << error();
        EXPECT_EQ(COM_duplex[port], b.mode[port][r]) << where;
        // RTS goes inactive at open on an RTS-switched port, and is left alone elsewhere.
        SIMCOM_RtsEvent e{};
        // The order of the conditions matters: the event is fetched only when there is exactly
        // one, and e.active is read only after the fetch succeeded.
        bool rts_cleared = simcom_RtsCount(port) == 1 && simcom_RtsGet(port, 0, &e) && !e.active;
        EXPECT_EQ(rts_cleared, b.mode[port][r] == R) << where;
        // An open port refuses com_Init with error 700, so the next request for the same port
        // needs it closed.
        com_Close(port);
      }
    }
  }
}

// Everything the opening should establish is first set to something else, so that a pass can't
// come from values that were right already.
TEST_F(ComTest, AnOpenPortRunsRawAt115200With8N1AndFifo32) {
  board_version(101);  // CPU code 23: the turbo bit counts
  // Turbo is on beforehand for two checks at the end: the opening must clear the bit, and
  // COM_oldTurboMode must remember that it was set.
  set_config(0, config_of(0) | kTurboBit[0]);
  // All four fields differ from 115200 8N1, so a field the opening forgot would keep its old value
  // and show below.
  SIMCOM_Line found{9600, 7, SIMCOM_PARITY_EVEN, SIMCOM_STOP_TWO};
  ASSERT_TRUE(simcom_SetLine(0, &found));
  simcom_SetBreak(0, true);
  simcom_AddLineErrors(0, SIMCOM_ERR_FRAMING);
  feed(0, {1, 2, 3});  // stale input from before the opening

  ASSERT_TRUE(com_Init(0, 0xFF)) << error();
  EXPECT_TRUE(com_InUse(0));
  EXPECT_EQ(COM_baseAddr[0], 0x3F8);
  // newstate is the library's own record, while simcom_GetLine further down reads what the
  // simulated line really uses. Both are checked, since a setting could be recorded without being
  // applied.
  const plat::SerialLine& s = COM_info[0].newstate;
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, plat::Parity::None);
  EXPECT_EQ(s.stop_bits, plat::StopBits::One);
  // The rate found at open is kept apart from the new settings; it must be read before they are
  // applied, or 115200 would stand here.
  EXPECT_EQ(COM_info[0].oldstate.baud, 9600u);
  SIMCOM_Line now{};
  ASSERT_TRUE(simcom_GetLine(0, &now));
  EXPECT_EQ(now.baud, 115200u);
  EXPECT_EQ(now.data_bits, 8);
  EXPECT_EQ(now.parity, SIMCOM_PARITY_NONE);
  EXPECT_EQ(now.stop_bits, SIMCOM_STOP_ONE);
  SIMCOM_Timeouts t{};
  ASSERT_TRUE(simcom_GetTimeouts(0, &t));
  EXPECT_EQ(t.read_interval, 0xFFFFFFFFu);
  // One sum covers the four remaining time-outs, which are all expected to be zero.
  EXPECT_EQ(t.read_multiplier + t.read_constant + t.write_multiplier + t.write_constant, 0u);
  size_t rxq = 0, txq = 0;
  ASSERT_TRUE(simcom_GetQueueSizes(0, &rxq, &txq));
  EXPECT_EQ(rxq, 8192u);
  EXPECT_EQ(txq, 8192u);
  EXPECT_FALSE(simcom_GetBreak(0));
  EXPECT_EQ(simcom_GetLineErrors(0), 0u);
  EXPECT_EQ(simcom_RxCount(0), 0u);
  EXPECT_NE(config_of(0) & kFifo32Bit[0], 0u);
  EXPECT_EQ(config_of(0) & kTurboBit[0], 0u);
  EXPECT_TRUE(COM_oldTurboMode[0]);
  // The test never sets the FIFO32 bit itself, so false is the state the board started in,
  // although the opening has switched the bit on by now.
  EXPECT_FALSE(COM_oldFIFO32Mode[0]);
}

// The refusal must come before any resource is taken: the I/O section keeps its number, the driver
// sees no second open, and the port can still send afterwards.
TEST_F(ComTest, ASecondOpeningIsRefusedAndLeavesTheFirstIntact) {
  ASSERT_TRUE(com_Init(0, 0));
  int section = COM_ioSection[0];
  EXPECT_FALSE(com_Init(0, 0));
  EXPECT_EQ(tarnix_GetErrCode(), 700);
  EXPECT_EQ(error(), "COM1 was already opened");
  EXPECT_EQ(COM_ioSection[0], section);
  EXPECT_TRUE(simcom_IsOpen(0));
  EXPECT_EQ(simcom_CallCount(0, SIMCOM_OPEN), 1u);
  EXPECT_TRUE(com_Write(0, 'x'));
}

// Breaks one step of the opening per case, from the processor check to the last time-out call, and
// then looks for anything left over: port state, I/O section, driver handle, configuration bits
// and line rate.
TEST_F(ComTest, EveryFailedOpeningLeavesNothingBehind) {
  struct Case {
    const char* name;
    int code;
    const char* message;
    // A plain function pointer is enough because the lambdas capture nothing; the port comes in as
    // an argument, and the processor case ignores it.
    void (*arrange)(int port);
  } cases[] = {
      {"no processor the library runs on", 102, "unrecognized CPU",
       [](int) { simboard_SetCpuModel(0); }},
      {"port disabled by the firmware", 702, "COM3 isn't enabled in BIOS",
       [](int port) { set_config(port, config_of(port) & ~kEnableBit[port]); }},
      {"driver does not open", 704, "cannot open COM3 device driver",
       [](int port) { simcom_SetFault(port, SIMCOM_OPEN, 1); }},
      {"settings cannot be read", 704, "fail to get DCB settings",
       [](int port) { simcom_SetFault(port, SIMCOM_GET_LINE, 1); }},
      {"settings cannot be applied", 704, "fail to set DCB settings",
       [](int port) { simcom_SetFault(port, SIMCOM_SET_LINE, 1); }},
      {"time-outs cannot be read", 704, "fail to get TIMEOUTS settings",
       [](int port) { simcom_SetFault(port, SIMCOM_GET_TIMEOUTS, 1); }},
      {"time-outs cannot be applied", 704, "fail to set TIMEOUT parameters",
       [](int port) { simcom_SetFault(port, SIMCOM_SET_TIMEOUTS, 1); }},
  };
  // Index 2 is COM3, which the expected messages spell out, so changing this number means changing
  // them too.
  constexpr int kPort = 2;
  for (const auto& c : cases) {
    simboard_Reset();
    board_version(101);
    // Turbo on and FIFO32 off as found: neither may change on the way out.
    set_config(kPort, (config_of(kPort) | kTurboBit[kPort]) & ~kFifo32Bit[kPort]);
    // Must run before the configuration is saved: the firmware case clears the enable bit itself,
    // and a snapshot taken earlier would make that look like a change left by com_Init.
    c.arrange(kPort);
    uint32_t before = config_of(kPort);
    SIMCOM_Line line_before{};
    // This direct query has to succeed even in the case where the library's reading of the
    // settings is set to fail; the fault must still be waiting when com_Init runs.
    ASSERT_TRUE(simcom_GetLine(kPort, &line_before));

    EXPECT_FALSE(com_Init(kPort, 0)) << c.name;
    EXPECT_EQ(tarnix_GetErrCode(), c.code) << c.name;
    EXPECT_EQ(error(), c.message) << c.name;
    EXPECT_FALSE(com_InUse(kPort)) << c.name;
    EXPECT_EQ(COM_ioSection[kPort], -1) << c.name;
    EXPECT_FALSE(io_InUse()) << c.name;  // the only section was given back
    EXPECT_FALSE(simcom_IsOpen(kPort)) << c.name;
    EXPECT_EQ(config_of(kPort), before) << c.name;
    SIMCOM_Line line_after{};
    ASSERT_TRUE(simcom_GetLine(kPort, &line_after));
    EXPECT_EQ(line_after.baud, line_before.baud) << c.name;
    // The enable bit is checked before the driver is involved, so a disabled port causes no open
    // call at all.
    if (c.code == 702) {
      EXPECT_EQ(simcom_CallCount(kPort, SIMCOM_OPEN), 0u) << c.name;
    }
  }
}

TEST_F(ComTest, AFailedOpeningGivesBackWhatItTookInReverseOrder) {
  // The driver calls of each failure exit, from the opening on: after the failing call,
  // the settings found at open go back once they were changed, then the driver closes.
  struct Case {
    const char* name;
    SIMCOM_Call fails;
    // The full expected sequence, including the call that fails. A second SIMCOM_SET_LINE is the
    // one that puts the found settings back; it is absent when the first one failed, as nothing
    // had changed by then.
    std::vector<SIMCOM_Call> calls;
  } cases[] = {
      {"driver does not open", SIMCOM_OPEN, {SIMCOM_OPEN}},
      {"settings cannot be read", SIMCOM_GET_LINE, {SIMCOM_OPEN, SIMCOM_GET_LINE, SIMCOM_CLOSE}},
      {"settings cannot be applied",
       SIMCOM_SET_LINE,
       {SIMCOM_OPEN, SIMCOM_GET_LINE, SIMCOM_SET_LINE, SIMCOM_CLOSE}},
      {"time-outs cannot be read",
       SIMCOM_GET_TIMEOUTS,
       {SIMCOM_OPEN, SIMCOM_GET_LINE, SIMCOM_SET_LINE, SIMCOM_GET_TIMEOUTS, SIMCOM_SET_LINE,
        SIMCOM_CLOSE}},
      {"time-outs cannot be applied",
       SIMCOM_SET_TIMEOUTS,
       {SIMCOM_OPEN, SIMCOM_GET_LINE, SIMCOM_SET_LINE, SIMCOM_GET_TIMEOUTS, SIMCOM_SET_TIMEOUTS,
        SIMCOM_SET_LINE, SIMCOM_CLOSE}},
  };
  constexpr int kPort = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simboard_Reset();
    ASSERT_TRUE(simcom_SetFault(kPort, c.fails, 1));
    simcom_CallLogEnable(true);
    // Enabled and cleared just before com_Init, so the log holds the calls of the opening and none
    // from the preparation.
    simcom_CallLogClear(kPort);
    EXPECT_FALSE(com_Init(kPort, 0));
    simcom_CallLogEnable(false);
    std::vector<SIMCOM_Call> calls;
    for (size_t i = 0; i < simcom_CallLogCount(kPort); ++i) {
      SIMCOM_CallRecord r{};
      ASSERT_TRUE(simcom_CallLogGet(kPort, i, &r));
      calls.push_back(r.call);
    }
    // Comparing whole vectors catches a missing close, an extra call and a wrong order alike.
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(io_InUse());  // the I/O section last
  }
}

TEST_F(ComTest, ASettingThatFailsLateIsRecordedButThePortOpens) {
  // The first application of the settings passes; the one of 8N1 that follows fails.
  ASSERT_TRUE(simcom_SetFaultAfter(1, SIMCOM_SET_LINE, 1, 1));
  // Success with an error on record: com_Init returns true while the error code is 704, so the
  // return value alone doesn't tell a caller that every setting was applied.
  ASSERT_TRUE(com_Init(1, 0));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_EQ(error(), "fail to set DCB settings");
  EXPECT_TRUE(com_InUse(1));
}

// Changes the rate, format and turbo bit while the port is open, so that closing has to restore
// the values found at open and not merely leave things as they are.
TEST_F(ComTest, ClosingGivesBackTheSettingsAndBitsFoundAtOpen) {
  board_version(101);
  // Turbo on and FIFO32 off is the opposite of what an opening sets, so both bits can only end up
  // like this again if the close restores them.
  set_config(1, (config_of(1) | kTurboBit[1]) & ~kFifo32Bit[1]);
  SIMCOM_Line found{19200, 7, SIMCOM_PARITY_ODD, SIMCOM_STOP_TWO};
  ASSERT_TRUE(simcom_SetLine(1, &found));
  // Five different values, so that fields swapped on the way back would be noticed; the first and
  // the last are checked after the close.
  SIMCOM_Timeouts t_found{1, 2, 3, 4, 5};
  ASSERT_TRUE(simcom_SetTimeouts(1, &t_found));

  ASSERT_TRUE(com_Init(1, 0));
  ASSERT_TRUE(com_SetBaud(1, COM_UBAUD_9600));  // turbo off meanwhile
  ASSERT_TRUE(com_SetFormat(1, 8, 2, 2));
  // Shows that turbo really was off just before the close; without this, the bit being set
  // afterwards would prove nothing.
  EXPECT_EQ(config_of(1) & kTurboBit[1], 0u);
  com_Close(1);

  EXPECT_FALSE(com_InUse(1));
  EXPECT_FALSE(simcom_IsOpen(1));
  EXPECT_FALSE(io_InUse());
  EXPECT_NE(config_of(1) & kTurboBit[1], 0u);
  EXPECT_EQ(config_of(1) & kFifo32Bit[1], 0u);
  SIMCOM_Line line{};
  ASSERT_TRUE(simcom_GetLine(1, &line));
  EXPECT_EQ(line.baud, 19200u);
  EXPECT_EQ(line.data_bits, 7);
  EXPECT_EQ(line.parity, SIMCOM_PARITY_ODD);
  SIMCOM_Timeouts t{};
  ASSERT_TRUE(simcom_GetTimeouts(1, &t));
  EXPECT_EQ(t.read_interval, 1u);
  EXPECT_EQ(t.write_constant, 5u);
  com_Close(1);  // closed: nothing happens
  // Counts the close calls of both com_Close() calls together: the second one must not reach the
  // driver.
  EXPECT_EQ(simcom_CallCount(1, SIMCOM_CLOSE), 1u);
}

// The low bits of a code divide 115200, and 0x8000 asks for turbo: code 12 gives 115200 / 12 =
// 9600, and 0x8003 gives 115200 / 3 = 38400 with turbo on. A code without a rate leaves the rate
// alone but still decides the turbo bit.
TEST_F(ComTest, BaudCodesSetTheRateAndTheTurboBit) {
  board_version(101);
  ASSERT_TRUE(com_Init(0, 0));
  struct Case {
    unsigned code;
    uint32_t rate;  // 0: unchanged
    bool turbo;
  } cases[] = {
      {1, 115200, false},    {2, 57600, false}, {3, 38400, false},     {6, 19200, false},
      {12, 9600, false},     {24, 4800, false}, {48, 2400, false},     {96, 1200, false},
      {384, 300, false},     {2304, 50, false}, {0x8002, 57600, true}, {0x8003, 38400, true},
      {0x8006, 19200, true}, {7, 0, false},     {0x8001, 0, true},     {0x8000, 0, true},
  };
  // Carried from case to case, so the order of the table matters: 0x8006 leaves 19200, and the
  // three codes after it (7, 0x8001 and 0x8000) must all still find 19200.
  uint32_t rate = 115200;
  for (const auto& c : cases) {
    // Taken anew for each case, to show that even a code that changes no rate applies the settings
    // exactly once.
    unsigned long writes = simcom_CallCount(0, SIMCOM_SET_LINE);
    ASSERT_TRUE(com_SetBaud(0, c.code)) << c.code;
    if (c.rate != 0) rate = c.rate;
    EXPECT_EQ(COM_info[0].newstate.baud, rate) << c.code;
    SIMCOM_Line line{};
    ASSERT_TRUE(simcom_GetLine(0, &line));
    EXPECT_EQ(line.baud, rate) << c.code;
    EXPECT_EQ(simcom_CallCount(0, SIMCOM_SET_LINE), writes + 1) << c.code;  // applied anyway
    EXPECT_EQ(com_IsTurboMode(0), c.turbo) << c.code;
  }
}

TEST_F(ComTest, AFailedBaudChangeKeepsTheRateAndTheTurboBit) {
  board_version(101);
  ASSERT_TRUE(com_Init(0, 0));
  // Starts from 38400 with turbo on, so the failing request for plain 9600 would alter both if
  // either were changed too early or not put back.
  ASSERT_TRUE(com_SetBaud(0, 0x8003));
  simcom_SetFault(0, SIMCOM_SET_LINE, 1);
  EXPECT_FALSE(com_SetBaud(0, COM_UBAUD_9600));
  EXPECT_EQ(tarnix_GetErrCode(), 704);
  EXPECT_EQ(error(), "fail to set DCB settings");
  // A failed rate change leaves the record at the old rate, unlike a format the driver refuses,
  // whose new values stay in newstate.
  EXPECT_EQ(COM_info[0].newstate.baud, 38400u);
  EXPECT_TRUE(com_IsTurboMode(0));
}

TEST_F(ComTest, FormatsChangeOnlyTheFieldsTheyName) {
  ASSERT_TRUE(com_Init(0, 0));
  // The arguments after the port are data bits, stop bits and parity; parity code 2 is even and 1
  // is odd.
  ASSERT_TRUE(com_SetFormat(0, 7, 2, 2));
  SIMCOM_Line line{};
  ASSERT_TRUE(simcom_GetLine(0, &line));
  EXPECT_EQ(line.data_bits, 7);
  EXPECT_EQ(line.stop_bits, SIMCOM_STOP_TWO);
  EXPECT_EQ(line.parity, SIMCOM_PARITY_EVEN);
  ASSERT_TRUE(com_SetFormat(0, 8, 3, 4));  // stop bits and parity outside the codes: kept
  ASSERT_TRUE(simcom_GetLine(0, &line));
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_EQ(line.stop_bits, SIMCOM_STOP_TWO);
  EXPECT_EQ(line.parity, SIMCOM_PARITY_EVEN);
  ASSERT_TRUE(com_SetFormat(0, 8, 1, 1));
  ASSERT_TRUE(simcom_GetLine(0, &line));
  EXPECT_EQ(line.parity, SIMCOM_PARITY_ODD);
  EXPECT_EQ(line.stop_bits, SIMCOM_STOP_ONE);

  // A size the UART cannot send is refused before the driver hears of it, whatever the
  // other fields ask: cut to a byte, 264 would read as 8.
  for (int size : {9, 264, 4, 0, -1, 256 + 7, -2147483647 - 1}) {
    unsigned long applied = simcom_CallCount(0, SIMCOM_SET_LINE);
    EXPECT_FALSE(com_SetFormat(0, size, 2, 2)) << size;
    EXPECT_EQ(tarnix_GetErrCode(), 704) << size;
    EXPECT_EQ(error(), "COM1 can't send " + std::to_string(size) + " data bits (5 to 8)");
    EXPECT_EQ(simcom_CallCount(0, SIMCOM_SET_LINE), applied) << size;
    EXPECT_EQ(COM_info[0].newstate.data_bits, 8) << size;
    // Odd parity comes from the last accepted call. The refused calls ask for even, so finding odd
    // shows that no part of a refused format is recorded.
    EXPECT_EQ(COM_info[0].newstate.parity, plat::Parity::Odd) << size;
    ASSERT_TRUE(simcom_GetLine(0, &line));
    EXPECT_EQ(line.data_bits, 8);
  }
  // The driver's own refusal of a frame it cannot send keeps the new values for the next
  // successful application: five data bits with two stop bits.
  EXPECT_FALSE(com_SetFormat(0, 5, 2, 0));
  EXPECT_EQ(error(), "fail to set DCB settings");
  // Record and line now disagree: newstate says 5 bits while the line still runs with 8. The next
  // accepted format brings them together again.
  EXPECT_EQ(COM_info[0].newstate.data_bits, 5);
  ASSERT_TRUE(simcom_GetLine(0, &line));
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_TRUE(com_SetFormat(0, 6, 1, 0));
  ASSERT_TRUE(simcom_GetLine(0, &line));
  EXPECT_EQ(line.data_bits, 6);
}

// The mode functions work on ports that were never opened here, since they change configuration
// bits and need no driver.
TEST_F(ComTest, TurboModeExistsOnTheV3ProcessorOnlyAndFifo32Everywhere) {
  for (int cpu : {21, 23}) {
    simboard_Reset();
    board_version(cpu == 23 ? 101 : 100);
    for (int port = 0; port < 4; ++port) {
      // The expected final value: both mode bits are masked out because the test ends with both
      // switched off, whatever they were at the start.
      uint32_t others = config_of(port) & ~(kTurboBit[port] | kFifo32Bit[port]);
      com_EnableTurboMode(port);
      // The register and the library's answer are checked separately, so a com_IsTurboMode() that
      // merely remembered the request would fail on the older processor.
      EXPECT_EQ((config_of(port) & kTurboBit[port]) != 0, cpu == 23) << port;
      EXPECT_EQ(com_IsTurboMode(port), cpu == 23) << port;
      com_EnableFIFO32(port);
      EXPECT_TRUE(com_IsFIFO32Mode(port)) << port;
      com_DisableTurboMode(port);
      com_DisableFIFO32(port);
      EXPECT_FALSE(com_IsTurboMode(port));
      EXPECT_FALSE(com_IsFIFO32Mode(port));
      EXPECT_EQ(config_of(port), others) << port;  // read-modify-write: the rest as read
    }
  }
}

// Calls of every function that takes a port number, for the refusal tests.
struct PortCall {
  const char* name;
  // Functions without a result are wrapped to return false, so they pass the check for no success,
  // and the error code and message alone decide whether they refused.
  bool (*run)(int com);  // true when the call reported success
};
// Not const, because the receiving calls take it as their destination. The longest use is the six
// bytes sent by com_ServoTRX.
unsigned char g_buf[8] = {0xFF, 0xFF, 1, 2, 1, 0xFB, 0, 0};
// The null-format entry also fixes the order of the checks: with a bad or closed port, the error
// must name the port and not the format.
const PortCall kActions[] = {
    {"com_Init", [](int c) { return com_Init(c, 0); }},
    {"com_SetBaud", [](int c) { return com_SetBaud(c, 1); }},
    {"com_SetFormat", [](int c) { return com_SetFormat(c, 8, 1, 0); }},
    {"com_Send", [](int c) { return com_Send(c, g_buf, 2); }},
    {"com_Write", [](int c) { return com_Write(c, 1); }},
    {"com_printf", [](int c) { return com_printf(c, "%d", 5); }},
    {"com_printf null format", [](int c) { return com_printf(c, nullptr); }},
    {"com_Receive", [](int c) { return com_Receive(c, g_buf, 2); }},
    {"com_Read", [](int c) { return com_Read(c) != COM_READ_FAILED; }},
    {"com_QueryRFIFO", [](int c) { return com_QueryRFIFO(c) >= 0; }},
    {"com_ClearRFIFO", [](int c) { return com_ClearRFIFO(c); }},
    {"com_ClearWFIFO", [](int c) { return com_ClearWFIFO(c); }},
    {"com_FlushWFIFO", [](int c) { return com_FlushWFIFO(c); }},
    {"com_kbhit", [](int c) { return com_kbhit(c); }},
    {"com_getch", [](int c) { return com_getch(c) != COM_READ_FAILED; }},
    {"com_ServoTRX", [](int c) { return com_ServoTRX(c, g_buf, 6, g_buf, 2); }},
    {"com_SetDevice", [](int c) { return com_SetDevice(c, "/dev/ttyUSB0"); }},
    {"com_Close", [](int c) { return (com_Close(c), false); }},
    {"com_EnableTurboMode", [](int c) { return (com_EnableTurboMode(c), false); }},
    {"com_DisableTurboMode", [](int c) { return (com_DisableTurboMode(c), false); }},
    {"com_EnableFIFO32", [](int c) { return (com_EnableFIFO32(c), false); }},
    {"com_DisableFIFO32", [](int c) { return (com_DisableFIFO32(c), false); }},
};

TEST_F(ComTest, PortNumbersOutsideTheBoardAreRefusedBeforeAnythingIsTouched) {
  board_version(101);
  simport_LogEnable(true);
  // -1 and 4 lie just outside the valid range of 0 to 3; the others would catch a number that is
  // masked or used as an index unchecked.
  for (int com : {-1, 4, 7, 1000, -2147483647 - 1}) {
    for (const auto& a : kActions) {
      // Clears the error before each call; otherwise the same message left by the previous action
      // would let a silent function pass.
      err_SetMsg(0, "none");
      simport_LogClear();
      EXPECT_FALSE(a.run(com)) << a.name << " " << com;
      EXPECT_EQ(tarnix_GetErrCode(), 704) << a.name << " " << com;
      EXPECT_EQ(error(), "serial port " + std::to_string(com) + " doesn't exist") << a.name;
      EXPECT_EQ(simport_LogCount(), 0u) << a.name << " " << com;  // not even PCI cycles
    }
    // The questions answer no, and say nothing more.
    err_SetMsg(0, "none");
    EXPECT_FALSE(com_InUse(com));
    EXPECT_FALSE(com_IsTurboMode(com));
    EXPECT_FALSE(com_IsFIFO32Mode(com));
    EXPECT_EQ(tarnix_GetErrCode(), 0);
  }
  // A bad number must not end up on a real port either: 7 cut to two bits would be 3, and a driver
  // call on COM4 would be counted here.
  for (int port = 0; port < 4; ++port)
    for (int k = 0; k < SIMCOM_CALL_KINDS; ++k)
      EXPECT_EQ(simcom_CallCount(port, static_cast<SIMCOM_Call>(k)), 0u);
}

TEST_F(ComTest, APortThatIsNotOpenRefusesTransfersAndSettings) {
  ASSERT_TRUE(com_Init(2, 0));
  com_Close(2);  // a stale handle would be 2 now
  for (const auto& a : kActions) {
    std::string name = a.name;
    // These are left out because they don't need an open port: com_Init and com_SetDevice would
    // succeed, closing again does nothing, and the mode bits can be changed at any time.
    if (name == "com_Init" || name == "com_SetDevice" || name == "com_Close" ||
        name.find("Turbo") != std::string::npos || name.find("FIFO32") != std::string::npos)
      continue;
    err_SetMsg(0, "none");
    unsigned long calls = 0;
    // The opening and closing above already made driver calls, so the total is compared before and
    // after the action and not with zero.
    for (int k = 0; k < SIMCOM_CALL_KINDS; ++k)
      calls += simcom_CallCount(2, static_cast<SIMCOM_Call>(k));
    EXPECT_FALSE(a.run(2)) << a.name;
    EXPECT_EQ(tarnix_GetErrCode(), 704) << a.name;
    EXPECT_EQ(error(), "COM3 isn't opened") << a.name;
    unsigned long after = 0;
    for (int k = 0; k < SIMCOM_CALL_KINDS; ++k)
      after += simcom_CallCount(2, static_cast<SIMCOM_Call>(k));
    EXPECT_EQ(after, calls) << a.name;  // the driver never hears of it
  }
}

// A null buffer counts as an error only when there is something to move. With length zero the call
// succeeds, as the last two checks show.
TEST_F(ComTest, NullBuffersWithALengthAreRefused) {
  ASSERT_TRUE(com_Init(3, 0));
  struct Case {
    const char* fn;
    bool (*run)();
    const char* message;
  } cases[] = {
      {"com_Send", [] { return com_Send(3, nullptr, 4); }, "com_Send() receives a NULL buffer"},
      {"com_Receive", [] { return com_Receive(3, nullptr, 1); },
       "com_Receive() receives a NULL buffer"},
      {"com_ServoTRX", [] { return com_ServoTRX(3, nullptr, 6, nullptr, 0); },
       "com_ServoTRX() receives a NULL buffer"},
      // The per-port form is refused by the call it stands for.
      {"com4_Send", [] { return com4_Send(nullptr, 4); }, "com_Send() receives a NULL buffer"},
      // A null format is no text to send; the C library would read through it.
      {"com_printf", [] { return com_printf(3, nullptr); }, "com_printf() receives a NULL format"},
      {"com4_printf", [] { return com4_printf(nullptr); }, "com4_printf() receives a NULL format"},
  };
  for (const auto& c : cases) {
    unsigned long writes = simcom_CallCount(3, SIMCOM_WRITE);
    err_SetMsg(0, "none");
    EXPECT_FALSE(c.run()) << c.fn;
    EXPECT_EQ(tarnix_GetErrCode(), 704);
    // The texts differ in whom they name: com4_Send is reported as com_Send, while com4_printf
    // reports under its own name.
    EXPECT_EQ(error(), c.message) << c.fn;
    EXPECT_EQ(simcom_CallCount(3, SIMCOM_WRITE), writes);
  }
  // A null format on a port that is not open is refused for the port.
  EXPECT_FALSE(com1_printf(nullptr));
  // COM1 was never opened in this test, so the port check must come before the format check.
  EXPECT_EQ(error(), "COM1 isn't opened");
  // Nothing to move: a null buffer does no harm.
  EXPECT_TRUE(com_Send(3, nullptr, 0));
  EXPECT_TRUE(com_Receive(3, nullptr, 0));
}

TEST_F(ComTest, ThePortCanBePointedAtAnotherDeviceOnlyWhileClosed) {
  EXPECT_TRUE(com_SetDevice(1, "/dev/ttyUSB0"));
  EXPECT_STREQ(simcom_GetDevice(1), "/dev/ttyUSB0");
  ASSERT_TRUE(com_Init(1, 0));
  // Refused with the same code and message as a second opening, since both fail for the same
  // reason: the port is in use.
  EXPECT_FALSE(com_SetDevice(1, "/dev/ttyUSB1"));
  EXPECT_EQ(tarnix_GetErrCode(), 700);
  EXPECT_EQ(error(), "COM2 was already opened");
  com_Close(1);
  // Allowed again once the port is closed; a null path is accepted too and takes the earlier
  // device name away.
  EXPECT_TRUE(com_SetDevice(1, nullptr));
  EXPECT_STREQ(simcom_GetDevice(1), "");
}

}  // namespace
}  // namespace tarnix::test
