// SPDX-License-Identifier: MIT
#include "vcd_trace.h"

#include <algorithm>
#include <array>
#include <cstring>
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
  // Nearly every trace is in ns: no division at each change then.
  Time since = board_.clock.now() - origin_;
  return unit_ == 1 ? since : since / unit_;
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
  if (s.id.size() + 1 > s.line.size()) return false;  // more wires than a trace can tell apart
  std::memcpy(s.line.data(), s.id.data(), s.id.size());
  s.line[s.id.size()] = '\n';
  s.line_size = s.id.size() + 1;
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
  stamp_.fill('0');
  stamp_[kStampEnd] = '\n';
  stamp_first_ = kStampEnd - 1;
  pending_.resize(kBuffer);
  fill_ = 0;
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
    put_value(s, s.wire->level());
    s.last = 0;
  }
  return true;
}

// Timestamps only grow, nearly always by a few hundred units: the decimal digits of the
// last one are kept and the step is added to them, instead of each being converted anew.
void VcdTrace::seek(Time t) {
  if (t <= file_time_) return;
  Time step = t - file_time_;
  file_time_ = t;
  char* first = stamp_.data() + stamp_first_;
  char* p = stamp_.data() + kStampEnd;
  while (step != 0) {
    --p;
    auto d = static_cast<unsigned>(*p - '0') + static_cast<unsigned>(step % 10);
    step /= 10;
    if (d >= 10) {
      d -= 10;
      ++step;  // the carry goes on with the step
    }
    *p = static_cast<char>('0' + d);
  }
  if (p < first) {
    first = p;
    stamp_first_ = static_cast<size_t>(p - stamp_.data());
  }
  // '#', the digits and the newline.
  auto line = static_cast<size_t>(stamp_.data() + kStampEnd - first) + 1;
  char* out = room(1 + kStampCopy, 1 + line);
  *out = '#';
  std::memcpy(out + 1, first, kStampCopy);
}

// A traced bus changes a wire at every edge: the lines are put together in memory and go
// to the file in large writes, not a formatted insertion per field.
void VcdTrace::on_change(size_t index, bool level) {
  Signal& s = signals_[index];
  // Never back in time, and never two values of one wire at one timestamp: the later one
  // goes 1 ns on so a pulse of no width still shows.
  Time t = std::max({file_units(), file_time_, s.last + 1});
  seek(t);
  put_value(s, level);
  s.last = t;
}

void VcdTrace::put_value(const Signal& s, bool level) {
  char* out = room(1 + s.line.size(), 1 + s.line_size);
  *out = level ? '1' : '0';
  std::memcpy(out + 1, s.line.data(), s.line.size());
}

// Room for `n` more bytes of lines, writing out what has come together first once it is
// more than the buffer holds.
char* VcdTrace::room(size_t most, size_t used) {
  if (fill_ + most > pending_.size()) {
    flush();
    if (most > pending_.size()) pending_.resize(most);
  }
  char* at = pending_.data() + fill_;
  fill_ += used;
  return at;
}

void VcdTrace::flush() {
  out_.write(pending_.data(), static_cast<std::streamsize>(fill_));
  fill_ = 0;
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
  flush();
  out_.close();
}

}  // namespace tarnix::sim
