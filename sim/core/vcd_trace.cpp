#include "vcd_trace.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace tarnix::sim {

namespace {

// VCD identifier codes are strings of the printable characters '!' to '~'; '$' is left
// out, so no code can look like a keyword to a reader that checks the first character.
constexpr std::string_view kIdChars =
    "!\"#%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";

// A VCD name is one token of the header: printable, no blanks, and no '$', which
// starts a keyword.
bool valid_vcd_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c > ' ' && c <= '~' && c != '$'; });
}

// The units VCD can name: 1, 10 or 100 of ns, us or ms.
constexpr std::array<std::pair<Time, const char*>, 9> kTimescales{{
    {1, "1 ns"},
    {10, "10 ns"},
    {100, "100 ns"},
    {kUs, "1 us"},
    {10 * kUs, "10 us"},
    {100 * kUs, "100 us"},
    {kMs, "1 ms"},
    {10 * kMs, "10 ms"},
    {100 * kMs, "100 ms"},
}};

}  // namespace

const char* VcdTrace::timescale_name(Time unit) {
  for (const auto& [ns, name] : kTimescales)
    if (ns == unit) return name;
  return nullptr;
}

bool VcdTrace::set_timescale(Time unit) {
  if (running() || timescale_name(unit) == nullptr) return false;
  unit_ = unit;
  return true;
}

Time VcdTrace::file_units() const {
  return (board_.clock.now() - origin_) / unit_;
}

VcdTrace::~VcdTrace() {
  stop();
}

std::string VcdTrace::id_code(size_t index) {
  std::string id;
  do {
    id += kIdChars[index % kIdChars.size()];
    index /= kIdChars.size();
  } while (index != 0);
  return id;
}

bool VcdTrace::add(const std::string& wire, const std::string& vcd_name) {
  if (running() || !valid_vcd_name(vcd_name)) return false;
  Wire* w = board_.wire(wire);
  if (w == nullptr) return false;
  bool taken = std::any_of(signals_.begin(), signals_.end(),
                           [&](const Signal& s) { return s.vcd_name == vcd_name; });
  if (taken) return false;
  Signal s;
  s.wire_name = wire;
  s.vcd_name = vcd_name;
  s.id = id_code(signals_.size());
  s.wire = w;
  signals_.push_back(std::move(s));
  return true;
}

bool VcdTrace::alive(const Signal& s) const {
  return board_.wire(s.wire_name) == s.wire;
}

bool VcdTrace::start(const std::string& path) {
  if (running() || signals_.empty()) return false;
  if (!std::all_of(signals_.begin(), signals_.end(), [&](const Signal& s) { return alive(s); }))
    return false;
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) return false;

  origin_ = board_.clock.now();
  file_time_ = 0;
  out_ << "$comment Tarnix board simulator; #0 is virtual time " << origin_ << " ns $end\n"
       << "$timescale " << timescale_name(unit_) << " $end\n"
       << "$scope module board $end\n";
  for (const Signal& s : signals_) out_ << "$var wire 1 " << s.id << ' ' << s.vcd_name << " $end\n";
  out_ << "$upscope $end\n"
       << "$enddefinitions $end\n"
       << "#0\n";
  for (size_t i = 0; i < signals_.size(); ++i) {
    Signal& s = signals_[i];
    // Observed first: a wire whose model works its level out lazily brings it up to date
    // when it gains a watcher, so the initial value written is the true one.
    s.token = s.wire->observe([this, i](const Wire&, bool level) { on_change(i, level); });
    out_ << (s.wire->level() ? '1' : '0') << s.id << '\n';
    s.last = 0;
  }
  return true;
}

void VcdTrace::seek(Time t) {
  if (t == file_time_) return;
  file_time_ = t;
  out_ << '#' << t << '\n';
}

void VcdTrace::on_change(size_t index, bool level) {
  Signal& s = signals_[index];
  // Never back in time, and never two values of one wire at one timestamp: the later one
  // goes 1 ns on so a pulse of no width still shows.
  Time t = std::max({file_units(), file_time_, s.last + 1});
  seek(t);
  out_ << (level ? '1' : '0') << s.id << '\n';
  s.last = t;
}

void VcdTrace::unsubscribe_all() {
  for (Signal& s : signals_) {
    if (s.token != 0 && alive(s)) s.wire->unsubscribe(s.token);
    s.token = 0;
  }
}

void VcdTrace::stop() {
  if (!running()) return;
  unsubscribe_all();
  // The final timestamp lies after the last change, so a decoder sees the level that
  // change left (a stop condition needs samples after SDA rises).
  Time end = std::max(file_units(), file_time_ + 1);
  seek(end);
  out_.close();
}

}  // namespace tarnix::sim
