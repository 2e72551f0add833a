// SPDX-License-Identifier: MIT
// Every per-module wrapper against the general call it stands for: on the same scene
// both must return the same, touch the same ports with the same values, record the same
// error and leave both modules in the same state. The list below is written out on its
// own, wrapper by wrapper, so a wrong entry in the library's list shows up as a difference.
#include <algorithm>
#include <functional>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "i2c_fixture.h"

namespace tarnix::test {
namespace {

constexpr uint8_t kEeprom = 0x50;

// A scene to call into: module 0 open and in the state a row needs, or, for the register
// calls, both modules' register blocks scripted to hold one byte pattern.
enum Scene { kIdle, kWriting, kReading, kReadingLast, kCountedWrite, kCountedRead, kScripted };

// With these three patterns any two different bits of a register differ in one of them.
constexpr uint8_t kPatterns[] = {0xAA, 0xCC, 0xF0};
uint8_t g_pattern = 0;
ScriptedModule g_blocks[2];

void build(Scene scene) {
  i2c_Close();
  simboard_Reset();
  // Closing keeps the counters and a pending repeated start; each scene starts from the
  // module's state at load instead.
  tarnix::i2c::reset_state();
  // The register calls need neither the library nor a device, only the blocks.
  if (scene != kScripted) {
    ASSERT_TRUE(simi2c_AttachEEPROM(0, kEeprom));
    ASSERT_TRUE(i2c_Initialize(0));
  }
  ASSERT_TRUE(simboard_SetCpuModel(23));  // lets the filter and HSM switches write
  switch (scene) {
    case kIdle:
    case kScripted:
      break;
    case kWriting:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 0));
      break;
    case kReading:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1));
      break;
    case kReadingLast:
      ASSERT_TRUE(i2cmaster_Start(0, kEeprom, 1));
      ASSERT_NE(i2cmaster_Read1(0, true), I2C_READ_FAILED);
      break;
    case kCountedWrite:
      ASSERT_TRUE(i2cmaster_StartN(0, kEeprom, 0, 2));
      break;
    case kCountedRead:
      ASSERT_TRUE(i2cmaster_StartN(0, kEeprom, 1, 3));
      break;
  }
  err_SetMsg(0, "none");
}

struct Outcome {
  uint64_t result;
  std::vector<std::tuple<uint16_t, bool, uint32_t>> ports;
  int code;
  std::string msg;
  int action0, action1, count0;
  bool restart0;
  bool operator==(const Outcome&) const = default;
};

template <typename Call>
Outcome run(Scene scene, Call call) {
  build(scene);
  Outcome o{};
  if (scene == kScripted) {
    for (int dev = 0; dev < 2; ++dev) {
      std::fill(std::begin(g_blocks[dev].regs), std::end(g_blocks[dev].regs), g_pattern);
      g_blocks[dev].map(static_cast<uint16_t>(kModule0Base + kModuleRegisters * dev));
    }
  }
  simport_LogClear();
  simport_LogEnable(true);
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
  } else {
    o.result = static_cast<uint64_t>(call());
  }
  simport_LogEnable(false);
  if (scene == kScripted)
    for (ScriptedModule& block : g_blocks) block.unmap();
  for (const SIM_PortAccess& a : port_log()) o.ports.emplace_back(a.port, a.write, a.value);
  o.code = tarnix_GetErrCode();
  o.msg = err_msg();
  o.action0 = I2C_action[0];
  o.action1 = I2C_action[1];
  o.count0 = I2C_count[0];
  o.restart0 = I2C_rsInfo[0].restart;
  return o;
}

struct Row {
  const char* wrapper;
  Scene scene;
  std::function<Outcome(Scene)> forms[2][2];  // [module][0 wrapper, 1 general]
};

// One row: i2c0<suffix>(args) against general(0, args), and the same for module 1.
// clang-format off
#define ROW(suffix, scene, general, ...)                                                \
  Row{#suffix, scene,                                                                   \
      {{[](Scene s) { return run(s, [] { return i2c0##suffix(__VA_ARGS__); }); },       \
        [](Scene s) { return run(s, [] { return general(0 __VA_OPT__(,) __VA_ARGS__); }); }}, \
       {[](Scene s) { return run(s, [] { return i2c1##suffix(__VA_ARGS__); }); },       \
        [](Scene s) { return run(s, [] { return general(1 __VA_OPT__(,) __VA_ARGS__); }); }}}}

// The two plain read wrappers pass a fixed second-last flag after the module number.
#define READ_ROW(suffix, scene, flag)                                              \
  Row{#suffix, scene,                                                              \
      {{[](Scene s) { return run(s, [] { return i2c0##suffix(); }); },             \
        [](Scene s) { return run(s, [] { return i2cmaster_Read1(0, flag); }); }},  \
       {[](Scene s) { return run(s, [] { return i2c1##suffix(); }); },             \
        [](Scene s) { return run(s, [] { return i2cmaster_Read1(1, flag); }); }}}}
// clang-format on

using I2cWrappers = I2cTest;

TEST_F(I2cWrappers, EachWrapperActsAsItsGeneralCallOnItsModule) {
  const Row rows[] = {
      ROW(_SetSpeed, kIdle, i2c_SetSpeed, I2C_SPEED_FAST, 250000u),
      ROW(_Reset, kScripted, i2c_Reset),
      ROW(_EnableNoiseFilter, kScripted, i2c_EnableNoiseFilter),
      ROW(_DisableNoiseFilter, kScripted, i2c_DisableNoiseFilter),
      ROW(_EnableStandardHSM, kScripted, i2c_EnableStandardHSM),
      ROW(_DisableStandardHSM, kScripted, i2c_DisableStandardHSM),
      ROW(_EnableINT, kScripted, i2c_EnableINT, 0x24),
      ROW(_DisableINT, kScripted, i2c_DisableINT, 0x24),
      ROW(_SetCLKREG, kScripted, i2c_SetCLKREG, 1, 40, 3),
      ROW(_ClearSTAT, kScripted, i2c_ClearSTAT, 0x30),
      ROW(_ReadStatREG, kScripted, i2c_ReadStatREG),
      ROW(_IsMaster, kScripted, i2c_IsMaster),
      ROW(_CheckBusBusy, kScripted, i2c_CheckBusBusy),
      ROW(_CheckTXDone, kScripted, i2c_CheckTXDone),
      ROW(_ClearTXDone, kScripted, i2c_ClearTXDone),
      ROW(_CheckRXRdy, kScripted, i2c_CheckRXRdy),
      ROW(_ClearRXRdy, kScripted, i2c_ClearRXRdy),
      ROW(_WriteDataREG, kScripted, i2c_WriteDataREG, 0x6B),
      ROW(_ReadDataREG, kScripted, i2c_ReadDataREG),
      ROW(master_Start, kIdle, i2cmaster_Start, kEeprom, 1),
      ROW(master_Write, kWriting, i2cmaster_Write, 0x12),
      ROW(master_WriteLast, kWriting, i2cmaster_WriteLast, 0x12),
      READ_ROW(master_Read, kReading, false),
      READ_ROW(master_ReadSecondLast, kReading, true),
      ROW(master_ReadLast, kReadingLast, i2cmaster_ReadLast),
      ROW(master_StartN, kIdle, i2cmaster_StartN, kEeprom, 0, 2),
      ROW(master_WriteN, kCountedWrite, i2cmaster_WriteN, 0x34),
      ROW(master_ReadN, kCountedRead, i2cmaster_ReadN),
      ROW(master_SetRestart, kWriting, i2cmaster_SetRestart, 0x51, 1),
      ROW(master_SetRestartN, kWriting, i2cmaster_SetRestartN, 1, 2),
      ROW(master_SetStopBit, kScripted, i2cmaster_SetStopBit),
      ROW(master_CheckStopBit, kScripted, i2cmaster_CheckStopBit),
      ROW(master_CheckARLoss, kScripted, i2cmaster_CheckARLoss),
      ROW(master_ClearARLoss, kScripted, i2cmaster_ClearARLoss),
      ROW(master_CheckAckErr, kScripted, i2cmaster_CheckAckErr),
      ROW(master_ClearAckErr, kScripted, i2cmaster_ClearAckErr),
      ROW(master_WriteAddrREG, kScripted, i2cmaster_WriteAddrREG, 0x21, 1),
      ROW(slave_Listen, kIdle, i2cslave_Listen),
      ROW(slave_Read, kIdle, i2cslave_Read),
      ROW(slave_Write, kIdle, i2cslave_Write, 0x9A),
      ROW(slave_EnableACK, kScripted, i2cslave_EnableACK),
      ROW(slave_EnableNAK, kScripted, i2cslave_EnableNAK),
      ROW(slave_SetAddr, kScripted, i2cslave_SetAddr, 0x33),
      ROW(slave_CheckSlaveWREQ, kScripted, i2cslave_CheckSlaveWREQ),
      ROW(slave_ClearSlaveWREQ, kScripted, i2cslave_ClearSlaveWREQ),
  };
  // Every wrapper of the header's list has its row.
#define TARNIX_COUNT_WRAPPER(...) +1
  constexpr size_t kWrappers = 0 TARNIX_I2C_WRAPPERS(TARNIX_COUNT_WRAPPER);
#undef TARNIX_COUNT_WRAPPER
  EXPECT_EQ(std::size(rows), kWrappers);
  for (const Row& row : rows) {
    for (uint8_t pattern : kPatterns) {
      g_pattern = pattern;
      for (int dev = 0; dev < 2; ++dev) {
        SCOPED_TRACE(::testing::Message()
                     << "i2c" << dev << row.wrapper << " pattern 0x" << std::hex << int{pattern});
        Outcome wrapped = row.forms[dev][0](row.scene);
        Outcome general = row.forms[dev][1](row.scene);
        EXPECT_TRUE(wrapped == general);
        // A call on a module leaves the other module's registers alone.
        unsigned other = kModule0Base + kModuleRegisters * (1 - dev);
        for (const auto& [port, write, value] : wrapped.ports)
          EXPECT_FALSE(port >= other && port < other + kModuleRegisters) << "port " << port;
      }
      if (row.scene != kScripted) break;  // a bus scene does not depend on the pattern
    }
  }
}

}  // namespace
}  // namespace tarnix::test
