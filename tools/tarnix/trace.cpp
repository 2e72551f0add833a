// SPDX-License-Identifier: MIT
// VCD traces of the wires a command touches, on the simulated board.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tool.h"

namespace tarnix::tool {

void start_trace(const std::string& path) {
  // The simulator cannot report a write that fails, so a device that swallows or refuses
  // what is written (/dev/full, /dev/null) would leave a run that looks traced and is not.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw ToolFailure("cannot write the trace to " + shown(path) + ": not a regular file");
  if (!session().lib.simtrace_Start(path.c_str()))
    throw ToolFailure("cannot create the trace file " + shown(path));
}

void trace_add(const std::vector<std::pair<std::string, std::string>>& wires) {
  Session& s = session();
  for (const auto& [wire, name] : wires) {
    if (s.traced_names.count(name) != 0) continue;  // the board keeps wires named
    if (!s.lib.simtrace_Add(wire.c_str(), name.c_str()))
      throw ToolFailure("cannot trace the wire " + wire);
    s.traced_names.insert(name);
  }
}

CommandTrace::CommandTrace(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& wires,
                           uint64_t timescale_ns) {
  if (path.empty()) return;
  lib();
  Session& s = session();
  if (!s.lib.simulated)
    throw UsageError("--trace needs --sim: only the simulated board can record its wires");
  if (s.shell_trace)
    throw UsageError("this shell run is already traced as a whole; drop --trace from the line");
  if (!s.lib.simtrace_SetTimescale(timescale_ns))
    throw ToolFailure("cannot set the trace's time unit");
  trace_add(wires);
  start_trace(path);
  running_ = true;
}

CommandTrace::~CommandTrace() {
  if (running_) session().lib.simtrace_Stop();
}

std::vector<std::pair<std::string, std::string>> i2c_wires(int bus) {
  // Module 0 is GPIO port 3 bits 4 (SCL) and 5 (SDA), module 1 bits 6 and 7.
  if (bus == 0) return {{"gpio3.4", "scl"}, {"gpio3.5", "sda"}};
  return {{"gpio3.6", "scl1"}, {"gpio3.7", "sda1"}};
}

std::vector<std::pair<std::string, std::string>> spi_wires() {
  // Software SPI: GPIO port 3 bits 0 (chip select), 1 (clock), 2 (MOSI), 3 (MISO). The
  // controller's four lines carry the same names behind "spi_": one decoder line with
  // the channels renamed reads a hardware read.
  return {{"gpio3.0", "cs"},        {"gpio3.1", "sclk"},     {"gpio3.2", "mosi"},
          {"gpio3.3", "miso"},      {"spi.cs", "spi_cs"},    {"spi.sclk", "spi_sclk"},
          {"spi.mosi", "spi_mosi"}, {"spi.miso", "spi_miso"}};
}

std::vector<std::pair<std::string, std::string>> servo_wires(const std::vector<int>& channels) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int ch : channels) {
    const char* wire = lib().simservo_PinWire(ch);
    if (wire != nullptr) out.emplace_back(wire, "servo" + std::to_string(ch));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> com_wires(int port) {
  std::string p = "com" + std::to_string(port + 1);
  return {{p + ".tx", p + "_tx"}, {p + ".rx", p + "_rx"}, {p + ".rts", p + "_rts"}};
}

}  // namespace tarnix::tool
