// SPDX-License-Identifier: MIT
// tarnix info: the board version, processor and clocks the library finds.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "tool.h"

namespace tarnix::tool {

namespace {

const char* cpu_name(int code) {
  switch (code) {
    case CPU_QZR1:
      return "CPU_QZR1";
    case CPU_QZR2_V1:
      return "CPU_QZR2_V1";
    case CPU_QZR2_V2:
      return "CPU_QZR2_V2";
    case CPU_QZR2_V3:
      return "CPU_QZR2_V3";
    case CPU_QZR2_OTHER:
      return "CPU_QZR2_OTHER";
    case CPU_QZR3:
      return "CPU_QZR3";
    case CPU_QZR5:
      return "CPU_QZR5";
    default:
      return "CPU_UNRECOGNIZED";
  }
}

}  // namespace

void add_info(CLI::App& app, const GlobalOptions& global) {
  CLI::App* cmd =
      app.add_subcommand("info", "board version, processor, clocks and PWM channel count");
  cmd->footer(
      "Examples:\n  tarnix --sim info\n  tarnix --sim --json info\n  tarnix info          # on the "
      "board");
  cmd->callback([&global] {
    if (!global.trace.empty()) throw UsageError("info touches no wires: there is nothing to trace");
    Library& l = lib();
    clear_error();
    int section = l.io_Init();
    if (section < 0) library_failed("cannot open the board's I/O");
    int cpu = l.io_CpuID();
    uint32_t cpu_mhz = l.io_GetCPUCLK(), dram_mhz = l.io_GetDRAMCLK();
    int version = l.tarnix_GetVTVer();
    bool pwm = l.pwm_Init();
    int channels = pwm ? l.pwm_NumCh() : -1;
    if (pwm) l.pwm_Close();
    l.io_Close(section);
    if (!pwm) library_failed("cannot open the PWM service");
    check_library_log("reading the board's identity");
    if (global.json) {
      print_json({{"board_version", version},
                  {"cpu_code", cpu},
                  {"cpu_name", cpu_name(cpu)},
                  {"cpu_mhz", cpu_mhz},
                  {"dram_mhz", dram_mhz},
                  {"pwm_channels", channels},
                  {"simulated", l.simulated}});
      return;
    }
    std::printf(
        "board version: %d\ncpu: %d (%s)\ncpu clock: %u MHz\ndram clock: %u MHz\npwm channels: "
        "%d\n",
        version, cpu, cpu_name(cpu), static_cast<unsigned>(cpu_mhz),
        static_cast<unsigned>(dram_mhz), channels);
    std::fflush(stdout);
  });
}

}  // namespace tarnix::tool
