// SPDX-License-Identifier: MIT
// The simulator's C API over the built-in board.
#include "board.h"
#include "sim_export.h"
#include "simboard.h"

using tarnix::sim::board;

namespace {
bool g_fail_allocations = false;
}

namespace tarnix::sim {
bool allocations_fail() {
  return g_fail_allocations;
}
}  // namespace tarnix::sim

SIM_API void simboard_Reset(void) {
  tarnix::sim::reset_board();
  g_fail_allocations = false;
}
SIM_API bool simboard_SetCpuModel(int code) {
  return board().set_cpu_model(code);
}
SIM_API int simboard_GetCpuModel(void) {
  return board().cpu_model();
}
SIM_API void simboard_SetClockFields(unsigned dram_field, unsigned cpu_field) {
  board().set_clock_fields(dram_field, cpu_field);
}
SIM_API uint32_t simboard_GetCpuMHz(void) {
  return board().cpu_mhz();
}
SIM_API uint32_t simboard_GetDramMHz(void) {
  return board().dram_mhz();
}
SIM_API void simboard_FailAllocations(bool fail) {
  g_fail_allocations = fail;
}

namespace {
// The widths a port or configuration access can have; any other is refused.
bool access_width(unsigned width) {
  return width == 1 || width == 2 || width == 4;
}
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Virtual time never reaches the end of its count, so it can always move on: an advance
// that would pass this point (about 146 years) is refused.
constexpr uint64_t kLatestTime = uint64_t{1} << 62;
constexpr uint64_t kSecondNs = 1'000'000'000;
}  // namespace

SIM_API size_t simboard_GuestErrorCount(void) {
  return board().guest.count();
}
SIM_API const char* simboard_GuestError(size_t index) {
  return board().guest.at(index);
}
SIM_API void simboard_GuestErrorsClear(void) {
  board().guest.clear();
}

SIM_API uint32_t simpci_Peek(uint32_t addr, unsigned width) {
  if (!access_width(width)) return kAllOnes;
  auto* f = board().pci.function_at(addr);
  uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  if (f == nullptr) return mask;
  return f->read32(static_cast<uint8_t>(addr)) & mask;
}

SIM_API void simpci_Poke(uint32_t addr, unsigned width, uint32_t value) {
  if (!access_width(width)) return;
  if (auto* f = board().pci.function_at(addr)) f->set(static_cast<uint8_t>(addr), width, value);
}

SIM_API uint32_t simport_Peek(uint16_t port, unsigned width) {
  if (!access_width(width)) return kAllOnes;
  return board().ports.peek(port, width);
}
SIM_API void simport_Poke(uint16_t port, unsigned width, uint32_t value) {
  if (access_width(width)) board().ports.poke(port, width, value);
}

SIM_API void simport_LogEnable(bool on) {
  board().ports.logging = on;
}
SIM_API void simport_LogClear(void) {
  board().ports.clear_log();
}
SIM_API size_t simport_LogCount(void) {
  return board().ports.log.size();
}
SIM_API bool simport_LogGet(size_t index, SIM_PortAccess* out) {
  auto& log = board().ports.log;
  if (out == nullptr || index >= log.size()) return false;
  const auto& a = log[index];
  *out = SIM_PortAccess{a.time, a.port, a.width, a.write, a.value};
  return true;
}
SIM_API unsigned long simport_UnclaimedCount(void) {
  return board().ports.unclaimed_accesses;
}

SIM_API uint64_t simtime_Now(void) {
  return board().clock.now();
}
SIM_API bool simtime_Advance(uint64_t ns) {
  auto& clock = board().clock;
  if (clock.now() > kLatestTime || ns > kLatestTime - clock.now()) return false;
  clock.advance(ns);
  return true;
}
SIM_API bool simtime_SetCosts(uint64_t port_ns, uint64_t clock_ns) {
  // A clock read that cost nothing would let a timed wait spin at one instant for ever;
  // costs beyond a second per access would run time out of its count.
  if (clock_ns == 0 || port_ns > kSecondNs || clock_ns > kSecondNs) return false;
  board().clock.port_cost = port_ns;
  board().clock.clock_read_cost = clock_ns;
  return true;
}
SIM_API void simtime_SetMsOffset(uint32_t offset_ms) {
  board().clock.ms_offset = offset_ms;
}
SIM_API void simtime_SetPacing(bool on) {
  board().clock.set_pacing(on);
}
SIM_API void simtime_SetIdleSkip(bool on) {
  board().clock.set_idle_skip(on);
}
SIM_API bool simtime_IdleSkip(void) {
  return board().clock.idle_skip();
}
