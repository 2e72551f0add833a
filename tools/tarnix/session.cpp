#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>

#include "live.h"

namespace tarnix::tool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// Set from other threads (and signal handlers) of a served board.
std::atomic<bool> g_interrupt_requested{false};
std::function<bool()> g_cancel_source;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

}  // namespace

Session& session() {
  static Session s;
  return s;
}

Library& lib() {
  Session& s = session();
  if (!s.loaded) open_session(s.global);
  return s.lib;
}

void open_session(const GlobalOptions& opts) {
  Session& s = session();
  if (s.loaded) return;
  if (!opts.sim && !opts.scene.empty()) throw UsageError("--scene needs --sim");
  if (!opts.sim && !opts.trace.empty())
    throw UsageError("--trace needs --sim: only the simulated board can record its wires");
  std::string why;
  if (!load_library(opts.sim, s.lib, why)) throw ToolFailure(why);
  s.loaded = true;
  if (opts.sim) {
    bool built =
        opts.scene.empty() ? s.lib.simscene_LoadDefault() : s.lib.simscene_Load(opts.scene.c_str());
    if (!built) {
      std::string text = s.lib.simscene_Error();
      throw ToolFailure(text.empty() ? "cannot build the simulated board" : text);
    }
  }
  if (opts.board != 0 && !s.lib.tarnix_SetVTVer(opts.board))
    library_failed("board version " + std::to_string(opts.board));
  // Stop a long repetition (adc --every, a pulse train) cleanly: the modules it opened
  // are closed on the way out.
  catch_interrupts(true);
}

bool interrupted() {
  return g_interrupted != 0 || g_interrupt_requested.load() ||
         (g_cancel_source && g_cancel_source());
}

void request_interrupt() {
  g_interrupt_requested.store(true);
}

void set_cancel_source(std::function<bool()> cancelled) {
  g_cancel_source = std::move(cancelled);
}

void catch_interrupts(bool on) {
  g_interrupted = 0;
  g_interrupt_requested.store(false);
  std::signal(SIGINT, on ? on_interrupt : SIG_DFL);
}

void clear_error() {
  lib().err_SetMsg(0, nullptr);
}

void library_failed(const std::string& what) {
  Library& l = session().lib;
  int code = l.tarnix_GetErrCode != nullptr ? l.tarnix_GetErrCode() : 0;
  std::string text = l.tarnix_GetErrMsg != nullptr ? l.tarnix_GetErrMsg() : "";
  if (code == 0 && text.empty()) text = "the library recorded no error";
  throw LibraryError(what, code, text);
}

uint64_t parse_number(const std::string& text, uint64_t max, const std::string& what) {
  size_t used = 0;
  unsigned long long v = 0;
  bool ok = !text.empty() && text[0] != '-' && text[0] != '+';
  if (ok) {
    try {
      v = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || used != text.size()) throw UsageError(what + " '" + text + "' is not a number");
  if (v > max) throw UsageError(what + " '" + text + "' is above " + std::to_string(max));
  return v;
}

std::vector<int> parse_channels(const std::string& text, int count, const std::string& what) {
  std::vector<int> out;
  bool seen[64] = {};
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t dash = item.find('-');
    uint64_t first = 0, last = 0;
    if (dash == std::string::npos) {
      first = last = parse_number(item, static_cast<uint64_t>(count - 1), what);
    } else {
      first = parse_number(item.substr(0, dash), static_cast<uint64_t>(count - 1), what);
      last = parse_number(item.substr(dash + 1), static_cast<uint64_t>(count - 1), what);
      if (last < first) throw UsageError(what + " range '" + item + "' runs backwards");
    }
    for (uint64_t c = first; c <= last; ++c) {
      if (!seen[c]) out.push_back(static_cast<int>(c));
      seen[c] = true;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::vector<int> parse_channels(const std::vector<std::string>& words, int count,
                                const std::string& what) {
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : ",") + w;
  return parse_channels(joined, count, what);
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
  if (!s.lib.simtrace_Start(path.c_str()))
    throw ToolFailure("cannot create the trace file " + path);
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

void print_json(const nlohmann::json& value) {
  std::cout << value.dump() << std::endl;
}

bool confirm(bool yes, const std::string& plan) {
  if (yes) return true;
  if (session().remote && !session().in_shell)
    throw UsageError("add -y: a command on a served board cannot ask its question");
  if (session().in_shell)
    throw UsageError("add -y: in a shell run the question would take the next line as its answer");
  std::cerr << "WARNING! This can confuse the I2C bus, cause data loss and worse!\n"
            << plan << "\nContinue? [Y/n] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer.empty() || answer == "y" || answer == "Y" || answer == "yes";
}

bool show_progress() {
  return ::isatty(STDERR_FILENO) != 0;
}

}  // namespace tarnix::tool
