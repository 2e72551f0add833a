// SPDX-License-Identifier: MIT
// Each module's reset_state() gives every one of its globals the value a fresh process
// has: the values are read before the first test, every global is then changed, and the
// reset must bring each back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "ad79x8_state.h"
#include "com_state.h"
#include "common_state.h"
#include "i2c_state.h"
#include "io_state.h"
#include "pwm_state.h"
#include "pwmdx_state.h"
#include "spi_state.h"

namespace {

// Every global of a module, field by field: visit(f) calls f on each scalar.
struct Common {
  // Only globals listed here are tested, so a new one in the module must be added. The order must
  // be the same on every call, because a value is matched to its global by position alone.
  template <class F>
  static void visit(F&& f) {
    f(ERR_Type);
    // Each character is an entry of its own, so bytes after the terminating zero are compared too.
    for (char& c : ERR_MsgBuf) f(c);
    f(ERR_outputDevice);
    f(VTVer);
  }
  static void reset() { tarnix::common::reset_state(); }
};
struct Io {
  template <class F>
  static void visit(F&& f) {
    f(IO_edIrqCnt);
    f(IO_inUse);
    for (bool& taken : IO_sections) f(taken);
    f(IO_ioSection);
    f(IO_cpuClk);
    f(IO_dramClk);
  }
  static void reset() { tarnix::io::reset_state(); }
};
struct Com {
  template <class F>
  static void visit(F&& f) {
    for (int com = 0; com < tarnix::com::kPorts; ++com) {
      f(COM_ioSection[com]);
      COM_Info& info = COM_info[com];
      f(info.handle);
      // The current and the saved settings are separate globals, so both are walked: four entries
      // for newstate, then four for oldstate.
      for (auto* line : {&info.newstate, &info.oldstate}) {
        f(line->baud);
        f(line->data_bits);
        f(line->parity);
        f(line->stop_bits);
      }
      for (auto* t : {&info.newtimeouts, &info.oldtimeouts}) {
        f(t->read_interval);
        f(t->read_multiplier);
        f(t->read_constant);
        f(t->write_multiplier);
        f(t->write_constant);
      }
      f(COM_oldTurboMode[com]);
      f(COM_oldFIFO32Mode[com]);
      f(COM_duplex[com]);
      f(COM_baseAddr[com]);
    }
    f(COM_oldPriority);
  }
  static void reset() { tarnix::com::reset_state(); }
};
struct I2c {
  template <class F>
  static void visit(F&& f) {
    f(I2C_ioSection);
    // Entries are grouped by device: index 0 is I2C_ioSection, index 1 the BaseAddress of device
    // 0, and the second device starts only after all the fields of the first.
    for (int dev = 0; dev < tarnix::i2c::kModules; ++dev) {
      f(tarnix::i2c::BaseAddress[dev]);
      f(I2C_action[dev]);
      f(I2C_swMode[dev]);
      f(I2C_speedMode[dev]);
      f(I2CSW_delay[dev]);
      f(I2C_curAddr[dev]);
      f(I2C_count[dev]);
      f(I2C_rsInfo[dev].restart);
      f(I2C_rsInfo[dev].addr);
      f(I2C_rsInfo[dev].rwbit);
      f(I2C_rsInfo[dev].count);
      f(OLD_I2CGPIO3FLAG[dev]);
      f(OLD_I2CGPIO3DIR[dev]);
      f(OLD_I2CGPIO3VAL[dev]);
      f(I2C_needReset[dev]);
    }
  }
  static void reset() { tarnix::i2c::reset_state(); }
};
struct Pwm {
  template <class F>
  static void visit(F&& f) {
    f(PWM_ioSection);
    f(PWM_numCh);
    f(PWM_clockFactor);
  }
  static void reset() { tarnix::pwm::reset_state(); }
};
struct Pwmdx {
  template <class F>
  static void visit(F&& f) {
    f(tarnix::pwmdx::BaseAddress);
    f(tarnix::pwmdx::GPIO4_FUNC);
    f(tarnix::pwmdx::old_GPIO4PWM);
  }
  static void reset() { tarnix::pwmdx::reset_state(); }
};
struct Spi {
  template <class F>
  static void visit(F&& f) {
    f(SPI_ioSection);
    f(SPI_swMode);
    f(SPISW_clockMode);
    f(SPISW_delay);
    f(OLD_SPIGPIO3DIR);
    f(OLD_SPIGPIO3VAL);
    f(OLD_SPIFLAG);
  }
  static void reset() { tarnix::spi::reset_state(); }
};
struct Spidx {
  template <class F>
  static void visit(F&& f) {
    f(tarnix::spidx::BaseAddress);
  }
  static void reset() { tarnix::spidx::reset_state(); }
};
struct Ad79x8 {
  template <class F>
  static void visit(F&& f) {
    f(AD79x8_inUse);
    f(AD79x8_currentCoding);
    f(AD79x8_usedChannels);
    f(AD79x8_numChannels);
    for (int& v : AD79x8_readBuffer) f(v);
    f(AD79x8_sequenceLoaded);
  }
  static void reset() { tarnix::ad79x8::reset_state(); }
};

template <class T>
long long value_of(const T& v) {
  // A pointer cannot be cast straight to long long with static_cast, so it goes through uintptr_t.
  // Its address is compared, not what it points to.
  if constexpr (std::is_pointer_v<T>)
    return static_cast<long long>(reinterpret_cast<uintptr_t>(v));
  else
    return static_cast<long long>(v);
}

// A value other than `load`, the one the global had at load.
template <class T>
void change(T& v, long long load) {
  // Adding 1 would not change a bool that was true at load: 1 + 1 converts back to true. Hence the
  // flip.
  if constexpr (std::is_same_v<T, bool>)
    v = load == 0;
  else if constexpr (std::is_pointer_v<T>)
    v = load == 0 ? reinterpret_cast<T>(uintptr_t{0x10}) : nullptr;
  else
    v = static_cast<T>(load + 1);
}

// Flattens a module's globals to one list of numbers in visit order, so that globals of different
// types can be compared by index.
template <class M>
std::vector<long long> snapshot() {
  std::vector<long long> out;
  M::visit([&](const auto& v) { out.push_back(value_of(v)); });
  return out;
}

template <class M>
void change_all(const std::vector<long long>& at_load) {
  size_t i = 0;
  // The index advances once per visited global, in step with snapshot. With a list that is too
  // short, such as one not filled yet, at() throws instead of reading past the end.
  M::visit([&](auto& v) { change(v, at_load.at(i++)); });
}

// Hides the module's type behind plain function pointers, so one loop can test them all. The list
// at_load stays empty until the environment's SetUp fills it.
struct Module {
  const char* name;
  std::vector<long long> (*snapshot)();
  void (*change_all)(const std::vector<long long>&);
  void (*reset)();
  std::vector<long long> at_load;
};

template <class M>
Module module(const char* name) {
  return {name, &snapshot<M>, &change_all<M>, &M::reset, {}};
}

std::vector<Module> modules = {
    module<Common>("common"), module<Io>("io"),       module<Com>("com"),
    module<I2c>("i2c"),       module<Pwm>("pwm"),     module<Pwmdx>("pwmdx"),
    module<Spi>("spi"),       module<Spidx>("spidx"), module<Ad79x8>("ad79x8"),
};

// Read before the first test, once every library's globals have their initial values and
// before any test has changed one.
class ValuesAtLoad : public ::testing::Environment {
 public:
  void SetUp() override {
    // The reference must not be const or a copy: the values are stored in the table that the test
    // reads later.
    for (Module& m : modules) m.at_load = m.snapshot();
  }
};
// Initializing this constant is what registers the environment, before main runs the tests.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kValuesAtLoad =
    ::testing::AddGlobalTestEnvironment(new ValuesAtLoad);

TEST(ResetState, GivesEveryGlobalOfTheModuleItsValueAtLoad) {
  for (const Module& m : modules) {
    SCOPED_TRACE(m.name);
    // New values are derived from those at load, not from the current ones, so a global that
    // already differs still ends up different from its load value.
    m.change_all(m.at_load);
    // Every global did change, so the comparison below sees each one reset.
    std::vector<long long> changed = m.snapshot();
    // Equal lengths are required before the loop below indexes both lists.
    ASSERT_EQ(changed.size(), m.at_load.size());
    // A global that did not change would make the reset check meaningless, so the test stops here,
    // with the later modules not run.
    for (size_t i = 0; i < changed.size(); ++i) ASSERT_NE(changed[i], m.at_load[i]) << i;
    m.reset();
    std::vector<long long> after = m.snapshot();
    // EXPECT goes on after a mismatch, so one run reports every global the reset missed. The
    // number is the position in visit order: in common, 0 is ERR_Type and 1 the first character of
    // ERR_MsgBuf.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], m.at_load[i]) << "global " << i;
  }
}

}  // namespace
