// SPDX-License-Identifier: MIT
// Hostile input to every I2C family: module numbers outside 0 and 1, addresses above
// 0x7F, counts below 1, null buffers with a size, step delays and base addresses out of
// bounds, calls before opening and after closing, second openings and double closes.
// Each refusal records its code and text, touches no port (so nothing reaches the bus or
// the bridges) and leaves the library as usable as it was.
#include <climits>
#include <functional>

#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kEeprom = 0x50;

struct Refusal {
  const char* name;
  std::function<bool()> refused;  // runs the call; true when it returned its failure value
};

// Runs every row with the port log on: each must be refused, record `code` and `msg`
// (when given) and make no port access at all.
void expect_refused(const std::vector<Refusal>& rows, int code, const std::string& msg) {
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.name);
    err_SetMsg(0, "none");
    bool refused = false;
    EXPECT_EQ(accesses_during([&] { refused = r.refused(); }).size(), 0u);
    EXPECT_TRUE(refused);
    EXPECT_EQ(tarnix_GetErrCode(), code);
    if (!msg.empty()) {
      EXPECT_EQ(err_msg(), msg);
    }
  }
}

// A void call is refused when it records an error; the caller's marker 0 says it did not.
std::function<bool()> void_call(std::function<void()> call) {
  return [call] {
    call();
    return tarnix_GetErrCode() != 0;
  };
}

class I2cBadInput : public I2cTest {
 protected:
  void SetUp() override {
    I2cTest::SetUp();
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(simi2c_EepromPoke(0, kEeprom, 0x10, 0x5A));
  }
  void open() {
    ASSERT_TRUE(i2c_Init(I2C_SPEED_STANDARD, 100000)) << err_msg();
    simi2c_LogClear(0);
  }
  // The library still works: a sensor read of the EEPROM gets its cell.
  void expect_usable() {
    uint8_t b = 0;
    EXPECT_TRUE(i2c_SensorRead(kEeprom, 0x10, &b, 1)) << err_msg();
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  }
};

// Every call that takes a module number, each with the value that tells its failure.
std::vector<Refusal> module_calls(int d) {
  return {
      {"i2c_Reset", [d] { return !i2c_Reset(d); }},
      {"i2c_EnableNoiseFilter", void_call([d] { i2c_EnableNoiseFilter(d); })},
      {"i2c_DisableNoiseFilter", void_call([d] { i2c_DisableNoiseFilter(d); })},
      {"i2c_EnableStandardHSM", void_call([d] { i2c_EnableStandardHSM(d); })},
      {"i2c_DisableStandardHSM", void_call([d] { i2c_DisableStandardHSM(d); })},
      {"i2c_EnableINT", void_call([d] { i2c_EnableINT(d, 0xFC); })},
      {"i2c_DisableINT", void_call([d] { i2c_DisableINT(d, 0xFC); })},
      {"i2c_SetCLKREG", void_call([d] { i2c_SetCLKREG(d, 0, 165, 1); })},
      {"i2c_ReadStatREG", [d] { return i2c_ReadStatREG(d) == 0; }},
      {"i2c_ClearSTAT", void_call([d] { i2c_ClearSTAT(d, 0xFC); })},
      {"i2c_IsMaster", [d] { return i2c_IsMaster(d) == 0; }},
      {"i2c_CheckBusBusy", [d] { return i2c_CheckBusBusy(d) == 0; }},
      {"i2cmaster_CheckARLoss", [d] { return i2cmaster_CheckARLoss(d) == 0; }},
      {"i2cmaster_CheckAckErr", [d] { return i2cmaster_CheckAckErr(d) == 0; }},
      {"i2c_CheckTXDone", [d] { return i2c_CheckTXDone(d) == 0; }},
      {"i2c_CheckRXRdy", [d] { return i2c_CheckRXRdy(d) == 0; }},
      {"i2cslave_CheckSlaveWREQ", [d] { return i2cslave_CheckSlaveWREQ(d) == 0; }},
      {"i2cmaster_ClearARLoss", void_call([d] { i2cmaster_ClearARLoss(d); })},
      {"i2cmaster_ClearAckErr", void_call([d] { i2cmaster_ClearAckErr(d); })},
      {"i2c_ClearTXDone", void_call([d] { i2c_ClearTXDone(d); })},
      {"i2c_ClearRXRdy", void_call([d] { i2c_ClearRXRdy(d); })},
      {"i2cslave_ClearSlaveWREQ", void_call([d] { i2cslave_ClearSlaveWREQ(d); })},
      {"i2cmaster_SetStopBit", void_call([d] { i2cmaster_SetStopBit(d); })},
      {"i2cmaster_CheckStopBit", [d] { return i2cmaster_CheckStopBit(d) == 0; }},
      {"i2cslave_EnableACK", void_call([d] { i2cslave_EnableACK(d); })},
      {"i2cslave_EnableNAK", void_call([d] { i2cslave_EnableNAK(d); })},
      {"i2cmaster_WriteAddrREG", void_call([d] { i2cmaster_WriteAddrREG(d, kEeprom, 0); })},
      {"i2cslave_SetAddr", void_call([d] { i2cslave_SetAddr(d, 0x10); })},
      {"i2c_WriteDataREG", void_call([d] { i2c_WriteDataREG(d, 1); })},
      {"i2c_ReadDataREG", [d] { return i2c_ReadDataREG(d) == 0; }},
      {"i2c_SetSpeed", [d] { return i2c_SetSpeed(d, 0, 100000) == 0xFFFFFFFFu; }},
      {"i2cmaster_Start", [d] { return !i2cmaster_Start(d, kEeprom, 0); }},
      {"i2cmaster_StartN", [d] { return !i2cmaster_StartN(d, kEeprom, 0, 1); }},
      {"i2cmaster_Write", [d] { return !i2cmaster_Write(d, 1); }},
      {"i2cmaster_WriteLast", [d] { return !i2cmaster_WriteLast(d, 1); }},
      {"i2cmaster_WriteN", [d] { return !i2cmaster_WriteN(d, 1); }},
      {"i2cmaster_Read1", [d] { return i2cmaster_Read1(d, true) == I2C_READ_FAILED; }},
      {"i2cmaster_ReadLast", [d] { return i2cmaster_ReadLast(d) == I2C_READ_FAILED; }},
      {"i2cmaster_ReadN", [d] { return i2cmaster_ReadN(d) == I2C_READ_FAILED; }},
      {"i2cmaster_SetRestart", [d] { return !i2cmaster_SetRestart(d, kEeprom, 1); }},
      {"i2cmaster_SetRestartN", [d] { return !i2cmaster_SetRestartN(d, 1, 1); }},
      {"i2cslave_Listen", [d] { return i2cslave_Listen(d) == 0xFFFF; }},
      {"i2cslave_Read", [d] { return i2cslave_Read(d) == I2C_READ_FAILED; }},
      {"i2cslave_Write", [d] { return !i2cslave_Write(d, 1); }},
  };
}

TEST_F(I2cBadInput, ModuleNumbersOutsideZeroAndOneTouchNoPort) {
  open();
  for (int dev : {-1, 2, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(dev);
    expect_refused(module_calls(dev), 630, "I2C module " + std::to_string(dev) + " doesn't exist");
  }
  expect_usable();
}

// The reproducer: 0xD0 shifted left loses its top bit and becomes the EEPROM's 0xA0.
TEST_F(I2cBadInput, AddressAbove0x7FNeverReachesTheDeviceItAliases) {
  open();
  const uint8_t data[] = {0x90, 0xEE};
  EXPECT_FALSE(i2c_Send(0xD0, data, 2));
  EXPECT_EQ(tarnix_GetErrCode(), 630);
  EXPECT_EQ(err_msg(), "I2C address 0xD0 is above 0x7F");
  EXPECT_EQ(bus_log(0), "");
  uint8_t cell = 0;
  ASSERT_TRUE(simi2c_EepromPeek(0, kEeprom, 0x90, &cell));
  EXPECT_EQ(cell, 0xFF);  // still erased
  expect_usable();
}

TEST_F(I2cBadInput, EveryCallTakingASevenBitAddressRefusesLargerOnes) {
  open();
  uint8_t buf[2] = {};
  const uint8_t cmd[] = {0x10};
  for (uint8_t addr : {uint8_t{0x80}, uint8_t{0xD0}, uint8_t{0xFF}}) {
    SCOPED_TRACE(int{addr});
    const std::vector<Refusal> rows = {
        {"i2cmaster_Start", [=] { return !i2cmaster_Start(0, addr, 0); }},
        {"i2cmaster_StartN", [=] { return !i2cmaster_StartN(0, addr, 1, 2); }},
        {"i2cmaster_SetRestart", [=] { return !i2cmaster_SetRestart(0, addr, 1); }},
        {"i2cmaster_WriteAddrREG", void_call([=] { i2cmaster_WriteAddrREG(0, addr, 0); })},
        {"i2cslave_SetAddr", void_call([=] { i2cslave_SetAddr(0, addr); })},
        {"i2c0master_Start", [=] { return !i2c0master_Start(addr, 1); }},
        {"i2c1master_Start", [=] { return !i2c1master_Start(addr, 0); }},
        {"i2c0master_StartN", [=] { return !i2c0master_StartN(addr, 0, 1); }},
        {"i2c0master_SetRestart", [=] { return !i2c0master_SetRestart(addr, 0); }},
        {"i2c0master_WriteAddrREG", void_call([=] { i2c0master_WriteAddrREG(addr, 1); })},
        {"i2c1master_WriteAddrREG", void_call([=] { i2c1master_WriteAddrREG(addr, 1); })},
        {"i2c0slave_SetAddr", void_call([=] { i2c0slave_SetAddr(addr); })},
        {"i2c1slave_SetAddr", void_call([=] { i2c1slave_SetAddr(addr); })},
        {"i2c_Send", [=] { return !i2c_Send(addr, cmd, 1); }},
        {"i2c_Receive", [=, &buf] { return !i2c_Receive(addr, buf, 2); }},
        {"i2c_SensorRead", [=, &buf] { return !i2c_SensorRead(addr, 0x10, buf, 1); }},
        {"i2c_SensorReadEX", [=, &buf] { return !i2c_SensorReadEX(addr, cmd, 1, buf, 2); }},
    };
    char msg[64];
    std::snprintf(msg, sizeof msg, "I2C address 0x%02X is above 0x7F", addr);
    expect_refused(rows, 630, msg);
  }
  // The own slave address the opening set is untouched, and 0x7F itself is an address.
  EXPECT_EQ(simport_Peek(kModule0Base + 2, 1), 0xFEu);
  err_SetMsg(0, "none");
  i2cslave_SetAddr(0, 0x7F);
  EXPECT_EQ(tarnix_GetErrCode(), 0);
  EXPECT_FALSE(i2cmaster_Start(0, 0x7F, 0));  // nobody there: it reached the bus
  EXPECT_EQ(tarnix_GetErrCode(), 622);
  EXPECT_EQ(bus_log(0), "S A:FE- P");
  expect_usable();
}

// The fault this guards against: a repeated start counted INT_MIN bytes runs the counter
// past its lowest value, and a count of -1 gives a read that never reaches its last byte.
TEST_F(I2cBadInput, RepeatedStartCountBelowOneIsRefusedAndTheTransactionGoesOn) {
  open();
  for (int count : {INT_MIN, -1, 0}) {
    SCOPED_TRACE(count);
    simi2c_LogClear(0);
    ASSERT_TRUE(i2cmaster_StartN(0, kEeprom, 0, 1));
    EXPECT_FALSE(i2cmaster_SetRestartN(0, 1, count));
    EXPECT_EQ(tarnix_GetErrCode(), 630);
    EXPECT_EQ(err_msg(), "the number of bytes to read/write must > 0");
    EXPECT_FALSE(I2C_rsInfo[0].restart);
    EXPECT_EQ(I2C_action[0], I2C_STATE_MASTER_TX);
    // The last byte of the one-byte write ends it with a stop; a read has nothing to do.
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x10)) << err_msg();
    err_SetMsg(0, "none");
    EXPECT_EQ(i2cmaster_ReadN(0), 0u);
    EXPECT_EQ(tarnix_GetErrCode(), 0);
    EXPECT_EQ(I2C_count[0], 0);
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
    EXPECT_EQ(bus_log(0), "S A:A0+ D:10+ P");
  }
  expect_usable();
}

TEST_F(I2cBadInput, CountsBelowOneAreRefusedBeforeTheBus) {
  open();
  uint8_t buf[2] = {};
  const uint8_t cmd[] = {0x10};
  for (int count : {0, -1, INT_MIN}) {
    SCOPED_TRACE(count);
    const std::vector<Refusal> rows = {
        {"i2cmaster_StartN", [=] { return !i2cmaster_StartN(0, kEeprom, 0, count); }},
        {"i2c0master_StartN", [=] { return !i2c0master_StartN(kEeprom, 1, count); }},
        {"i2cmaster_SetRestartN", [=] { return !i2cmaster_SetRestartN(0, 1, count); }},
        {"i2c0master_SetRestartN", [=] { return !i2c0master_SetRestartN(0, count); }},
        {"i2c_Send", [=] { return !i2c_Send(kEeprom, cmd, count); }},
        {"i2c_Send(NULL)", [=] { return !i2c_Send(kEeprom, nullptr, count); }},
        {"i2c_Receive", [=, &buf] { return !i2c_Receive(kEeprom, buf, count); }},
        {"i2c_SensorRead", [=, &buf] { return !i2c_SensorRead(kEeprom, 0x10, buf, count); }},
        {"i2c_SensorReadEX(csize)",
         [=, &buf] { return !i2c_SensorReadEX(kEeprom, cmd, count, buf, 1); }},
        {"i2c_SensorReadEX(size)",
         [=, &buf] { return !i2c_SensorReadEX(kEeprom, cmd, 1, buf, count); }},
    };
    expect_refused(rows, 630, "the number of bytes to read/write must > 0");
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  }
  expect_usable();
}

TEST_F(I2cBadInput, NullBuffersWithASizeAreRefusedBeforeTheBus) {
  open();
  uint8_t buf[2] = {};
  const uint8_t cmd[] = {0x10};
  struct Row {
    const char* function;
    std::function<bool()> refused;
  };
  const Row rows[] = {
      {"i2c_Send", [] { return !i2c_Send(kEeprom, nullptr, 2); }},
      {"i2c_Receive", [] { return !i2c_Receive(kEeprom, nullptr, 1); }},
      {"i2c_SensorRead", [] { return !i2c_SensorRead(kEeprom, 0, nullptr, 2); }},
      {"i2c_SensorReadEX", [&] { return !i2c_SensorReadEX(kEeprom, nullptr, 1, buf, 2); }},
      {"i2c_SensorReadEX", [&] { return !i2c_SensorReadEX(kEeprom, cmd, 1, nullptr, 2); }},
  };
  for (const Row& r : rows)
    expect_refused({{r.function, r.refused}}, 630,
                   std::string(r.function) + "() receives a NULL buffer");
  EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
  expect_usable();
}

// The service refuses everything until an opening enables module 0; the register layer
// reaches its ports whether or not the library is open, as programs that set a module up
// before opening expect, so it is not in this table.
std::vector<Refusal> service_calls() {
  static uint8_t buf[2];
  static const uint8_t cmd[] = {0x10};
  return {
      {"i2c_SetSpeed", [] { return i2c_SetSpeed(0, 0, 100000) == 0xFFFFFFFFu; }},
      {"i2c0_SetSpeed", [] { return i2c0_SetSpeed(1, 400000) == 0xFFFFFFFFu; }},
      {"i2cmaster_Start", [] { return !i2cmaster_Start(0, kEeprom, 0); }},
      {"i2cmaster_StartN", [] { return !i2cmaster_StartN(0, kEeprom, 1, 2); }},
      {"i2cmaster_Write", [] { return !i2cmaster_Write(0, 1); }},
      {"i2cmaster_WriteLast", [] { return !i2cmaster_WriteLast(0, 1); }},
      {"i2cmaster_Read1", [] { return i2cmaster_Read1(0, false) == I2C_READ_FAILED; }},
      {"i2cmaster_ReadLast", [] { return i2cmaster_ReadLast(0) == I2C_READ_FAILED; }},
      {"i2cmaster_SetRestart", [] { return !i2cmaster_SetRestart(0, kEeprom, 1); }},
      {"i2cmaster_SetRestartN", [] { return !i2cmaster_SetRestartN(0, 1, 1); }},
      {"i2c0master_Start", [] { return !i2c0master_Start(kEeprom, 1); }},
      {"i2c0master_ReadSecondLast", [] { return i2c0master_ReadSecondLast() == I2C_READ_FAILED; }},
      {"i2cslave_Listen", [] { return i2cslave_Listen(0) == 0xFFFF; }},
      {"i2cslave_Read", [] { return i2cslave_Read(0) == I2C_READ_FAILED; }},
      {"i2cslave_Write", [] { return !i2cslave_Write(0, 1); }},
      {"i2c0slave_Listen", [] { return i2c0slave_Listen() == 0xFFFF; }},
      {"i2c_Send", [] { return !i2c_Send(kEeprom, cmd, 1); }},
      {"i2c_Receive", [] { return !i2c_Receive(kEeprom, buf, 2); }},
      {"i2c_SensorRead", [] { return !i2c_SensorRead(kEeprom, 0x10, buf, 1); }},
      {"i2c_SensorReadEX", [] { return !i2c_SensorReadEX(kEeprom, cmd, 1, buf, 2); }},
  };
}

TEST_F(I2cBadInput, ServiceCallsBeforeOpeningAndAfterClosingTouchNothing) {
  for (const char* when :
       {"before opening", "after a hardware closing", "after a software closing"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "after a hardware closing") {
      open();
      i2c_Close();
    } else if (std::string(when) == "after a software closing") {
      ASSERT_TRUE(i2c_InitSW(1, 2));
      i2c_CloseSW();
    }
    ASSERT_FALSE(i2c_InUse());
    // Each refusal has its own text; the code is the same for all.
    expect_refused(service_calls(), 630, "");
    // Counted calls with nothing left to count do nothing, before opening as inside a
    // transaction.
    err_SetMsg(0, "none");
    EXPECT_EQ(accesses_during([] {
                EXPECT_TRUE(i2cmaster_WriteN(0, 1));
                EXPECT_EQ(i2cmaster_ReadN(0), 0u);
              }).size(),
              0u);
    EXPECT_EQ(tarnix_GetErrCode(), 0);
    EXPECT_EQ(simi2c_LogCount(0), 0u);
  }
  open();
  expect_usable();
}

TEST_F(I2cBadInput, SecondOpeningsFailWith600AndLeaveTheOpenLibraryAlone) {
  struct Opening {
    const char* name;
    std::function<bool()> open;
  };
  const Opening openings[] = {
      {"i2c_Init2", [] { return i2c_Init2(0xFFFF, 1, 0, 0); }},
      {"i2c_Initialize", [] { return i2c_Initialize(0); }},
      {"i2c_Init", [] { return i2c_Init(I2C_SPEED_FAST, 400000); }},
      {"i2c_InitSW", [] { return i2c_InitSW(1, 3); }},
      {"i2c_InitSW2", [] { return i2c_InitSW2(1, 1, 3, 1, 3); }},
  };
  for (Mode first : {Mode::Hardware, Mode::Software}) {
    SCOPED_TRACE(mode_name(first));
    ASSERT_TRUE(first == Mode::Hardware ? i2c_Init(I2C_SPEED_STANDARD, 100000) : i2c_InitSW(1, 2));
    int section = I2C_ioSection;
    int sw = I2C_swMode[0];
    uint32_t delay = I2CSW_delay[0];
    uint32_t pins = sb_peek(kSbI2cPinFunction);
    std::vector<Refusal> rows;
    for (const Opening& o : openings) rows.push_back({o.name, [&o] { return !o.open(); }});
    expect_refused(rows, 600, "I2C lib was already opened");
    EXPECT_EQ(I2C_ioSection, section);
    EXPECT_EQ(I2C_swMode[0], sw);
    EXPECT_EQ(I2CSW_delay[0], delay);
    EXPECT_EQ(I2C_action[0], I2C_STATE_IDLE);
    EXPECT_EQ(sb_peek(kSbI2cPinFunction), pins);
    expect_usable();
    i2c_Close();
  }
}

TEST_F(I2cBadInput, DoubleClosesDoNothingAndTheNextOpeningWorks) {
  for (Mode m : {Mode::Hardware, Mode::Software}) {
    SCOPED_TRACE(mode_name(m));
    ASSERT_TRUE(open_module0(m));
    i2c_Close();
    uint32_t pins = sb_peek(kSbI2cPinFunction);
    uint8_t dir = port_peek(kGpio3Dir);
    EXPECT_EQ(accesses_during([] {
                i2c_Close();
                i2c_CloseSW();
                i2c_Close();
              }).size(),
              0u);
    EXPECT_FALSE(i2c_InUse());
    EXPECT_FALSE(io_InUse());
    EXPECT_EQ(sb_peek(kSbI2cPinFunction), pins);
    EXPECT_EQ(port_peek(kGpio3Dir), dir);
  }
  open();
  expect_usable();
}

TEST_F(I2cBadInput, StepDelaysAboveTheMaximumOpenNothing) {
  const std::vector<Refusal> rows = {
      {"i2c_InitSW(5 s)", [] { return !i2c_InitSW(1, 5000000); }},
      {"i2c_InitSW(max + 1)", [] { return !i2c_InitSW(1, I2CSW_MAX_DELAY + 1); }},
      {"i2c_InitSW2(module 0)", [] { return !i2c_InitSW2(1, 1, UINT32_MAX, 1, 0); }},
      {"i2c_InitSW2(module 1)", [] { return !i2c_InitSW2(1, 1, 2, 1, I2CSW_MAX_DELAY + 1); }},
  };
  expect_refused(rows, 630, "");
  EXPECT_FALSE(i2c_InUse());
  EXPECT_FALSE(io_InUse());
  EXPECT_EQ(I2C_action[0], I2C_STATE_OFF);
  ASSERT_FALSE(i2c_InitSW(1, 5000000));
  EXPECT_EQ(err_msg(), "software I2C step delay 5000000 us is above the maximum of 10000 us");

  // The longest step still opens, and a transfer at it works.
  ASSERT_TRUE(i2c_InitSW(1, I2CSW_MAX_DELAY)) << err_msg();
  expect_usable();
}

// The reproducer: the model mapped over ports 0xCF8-0xCFF took every later
// configuration cycle, and no I/O section could identify the processor again.
TEST_F(I2cBadInput, BaseAddressesOverTheConfigurationPortsOrPast0xFFFFAreRefused) {
  const uint32_t config_before = sb_peek(kSbI2cConfig);
  struct Case {
    uint32_t base;
    const char* what;
  };
  const Case refused[] = {
      {0xCF0, "over the PCI configuration ports 0xCF8-0xCFF"},
      {0xCF8, "over the PCI configuration ports 0xCF8-0xCFF"},
      {0xCE9, "over the PCI configuration ports 0xCF8-0xCFF"},  // its last port is 0xCF8
      {0xCFF, "over the PCI configuration ports 0xCF8-0xCFF"},
      {0xFFF1, "past port 0xFFFF"},
      {0xFFFE, "past port 0xFFFF"},
      {0x10000, "past port 0xFFFF"},
      {0xFFFFFFFF, "past port 0xFFFF"},
      {0x0000, "over the board's fixed ports 0x00-0xFF"},  // the register's "no base"
      {0x0020, "over the board's fixed ports 0x00-0xFF"},  // interrupt controller 1
      {0x00F8, "over the board's fixed ports 0x00-0xFF"},  // decoded from 0xF0
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.base);
    char msg[128];
    std::snprintf(msg, sizeof msg, "I2C base address 0x%X would put the I2C registers %s", c.base,
                  c.what);
    expect_refused({{"i2c_Init2", [&c] { return !i2c_Init2(c.base, 1, 0, 0); }},
                    {"i2c_SetBaseAddress", void_call([&c] { i2c_SetBaseAddress(c.base); })}},
                   630, msg);
    EXPECT_FALSE(i2c_InUse());
    EXPECT_EQ(sb_peek(kSbI2cConfig), config_before);
    EXPECT_EQ(tarnix::i2c::BaseAddress[0], 0xFB00u);
  }
  int section = io_Init();
  EXPECT_NE(section, -1) << tarnix_GetErrMsg();
  io_Close(section);

  // The nearest bases on either side, and the last block below 0x10000, are bases.
  for (uint32_t base : {0x100u, 0xCE0u, 0xD00u, 0xFFF0u}) {
    SCOPED_TRACE(base);
    ASSERT_TRUE(i2c_Init2(base, 1, 0, 0)) << err_msg();
    EXPECT_EQ(sb_peek(kSbI2cConfig) & 0xFFFF, base);
    EXPECT_EQ(tarnix::i2c::BaseAddress[1], base + 8);
    expect_usable();
    i2c_Close();
  }
}

TEST_F(I2cBadInput, TransfersNeedModuleZeroEnabled) {
  ASSERT_TRUE(i2c_Init2(0xFFFF, 2, 0, 0));  // module 1 only: the board enables nothing
  uint8_t buf[2] = {};
  EXPECT_FALSE(i2c_Receive(kEeprom, buf, 2));
  EXPECT_EQ(err_msg(), "can't start a transaction because I2C0 isn't idle");
}

TEST_F(I2cBadInput, WrappersForwardToTheirModule) {
  open();
  EXPECT_EQ(i2c0_SetSpeed(I2C_SPEED_STANDARD, 100000), 100000u);
  EXPECT_EQ(i2c1_SetSpeed(I2C_SPEED_STANDARD, 100000), 0xFFFFFFFFu);  // module 1 is off
  EXPECT_EQ(err_msg(), "can only set I2C's speed when it is idle");
  EXPECT_TRUE(i2c0master_StartN(kEeprom, 0, 2));
  EXPECT_TRUE(i2c0master_WriteN(0x20));
  EXPECT_TRUE(i2c0master_WriteN(0x21));
  EXPECT_EQ(bus_log(0), "S A:A0+ D:20+ D:21+ P");
  EXPECT_FALSE(i2c1master_Start(kEeprom, 0));
  EXPECT_EQ(err_msg(), "can't start a transaction because I2C1 isn't idle");
  EXPECT_EQ(i2c1slave_Listen(), 0xFFFF);
  auto log = writes_of(accesses_during([] { i2c1_WriteDataREG(0x5A); }));
  bool wrote = false;
  for (const auto& a : log) wrote = wrote || (a.port == 0xFB0C && a.value == 0x5A);
  EXPECT_TRUE(wrote);
  // Module 1 is idle: the byte stays in its register, and the board says so.
  EXPECT_EQ(simboard_GuestErrorCount(), 1u);
  simboard_GuestErrorsClear();
}

}  // namespace
}  // namespace tarnix::test
