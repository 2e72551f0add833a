// SPDX-License-Identifier: MIT
#include "snapshot.h"

#include <chrono>
#include <cstdio>

#include "simboard.h"
#include "simcom.h"
#include "simi2c.h"
#include "simservo.h"
#include "simspi.h"

namespace tarnix::view {

namespace {

// Entries kept per log: what fits the page's lists.
constexpr size_t kI2cEvents = 96;
constexpr size_t kSpiFrames = 16;
constexpr size_t kComBytes = 48;
// A log the view owns is emptied once it holds this many entries.
constexpr size_t kOwnedLogLimit = 4096;
// Smart servos are looked for on every port this often (they are attached rarely).
constexpr int64_t kSmartScanNs = 2'000'000'000;

// South-bridge configuration registers the PWM controller is set up by.
constexpr uint32_t kSouthBridge = 0x80000000u | (7u << 11);
constexpr uint32_t kPinEnables = 0xC8;
constexpr uint32_t kPwmBlock = 0xD0;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads the entries a log gained since the last look, keeping the newest `keep`. A log
// shorter than the cursor was emptied meanwhile: the look starts over.
template <typename T, typename Get>
void follow(size_t count, size_t keep, size_t& cursor, std::deque<T>& last, Get get) {
  if (count < cursor) cursor = 0;
  size_t from = count - cursor > keep ? count - keep : cursor;
  for (size_t i = from; i < count; ++i) {
    T v;
    if (!get(i, v)) break;
    last.push_back(v);
  }
  while (last.size() > keep) last.pop_front();
  cursor = count;
}

std::string hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*x", digits, v);
  return b;
}

}  // namespace

void SnapshotTaker::forget() {
  for (auto& t : i2c_) t = {};
  spi_ = {};
  for (auto& t : com_) t = {};
  smart_scanned_ns_ = -1;
}

Snapshot SnapshotTaker::take() {
  Snapshot s;
  s.seq = ++seq_;
  s.virtual_ns = simtime_Now();
  s.wall_ns = steady_ns();
  // Virtual time only goes back when the board was built anew: its logs are new too.
  if (s.virtual_ns < last_virtual_ns_) forget();
  last_virtual_ns_ = s.virtual_ns;

  for (int ch = 0; ch < 32; ++ch) {
    uint32_t pos = simservo_GetPosition(ch);
    if (pos == 0) continue;  // no servo on that pin
    ServoView v;
    v.channel = ch;
    v.position_us = pos;
    v.target_us = simservo_GetTarget(ch);
    size_t n = simservo_LogCount(ch);
    SIM_ServoPulse p;
    if (n > 0 && simservo_LogGet(ch, n - 1, &p))
      v.last_pulse_us = static_cast<uint32_t>(p.width_ns / 1000);
    if (owns_logs_ && n > kOwnedLogLimit) simservo_LogClear(ch);
    s.servos.push_back(v);
  }

  uint32_t pins = simpci_Peek(kSouthBridge | kPinEnables, 4);
  uint32_t block = simpci_Peek(kSouthBridge | kPwmBlock, 4);
  if ((block & (1u << 23)) != 0) {
    const auto base = static_cast<uint16_t>(block & 0xFE00);
    const double tick_us = (block & (1u << 24)) != 0 ? 0.02 : 0.1;
    for (unsigned ch = 0; ch < 32; ++ch) {
      const auto reg = static_cast<uint16_t>(base + 0x0C + 12 * ch);
      uint32_t low = simport_Peek(reg, 4);
      uint32_t high = simport_Peek(static_cast<uint16_t>(reg + 4), 4);
      uint32_t ctrl = simport_Peek(static_cast<uint16_t>(reg + 8), 4);
      PwmView& p = s.pwm[ch];
      p.enabled = (ctrl & (1u << 31)) != 0;
      p.continuous = (ctrl & (1u << 30)) != 0;
      p.count = ctrl & 0x0FFFFFFF;
      p.high_us = high * tick_us;
      p.period_us = (static_cast<double>(high) + low) * tick_us;
      p.pin = (pins >> ch & 1u) != 0;
    }
  }

  for (unsigned port = 0; port < 5; ++port) {
    s.gpio_data[port] = static_cast<uint8_t>(simport_Peek(static_cast<uint16_t>(0x78 + port), 1));
    s.gpio_dir[port] = static_cast<uint8_t>(simport_Peek(static_cast<uint16_t>(0x98 + port), 1));
  }

  for (int bus = 0; bus < 2; ++bus) {
    auto& t = i2c_[bus];
    size_t n = simi2c_LogCount(bus);
    follow(n, kI2cEvents, t.cursor, t.last, [bus](size_t i, I2cEventView& v) {
      SIM_I2cEvent e;
      if (!simi2c_LogGet(bus, i, &e)) return false;
      v = {e.time_ns, static_cast<int>(e.kind), e.value, e.ack};
      return true;
    });
    if (owns_logs_ && n > kOwnedLogLimit) {
      simi2c_LogClear(bus);
      t.cursor = 0;
    }
    s.i2c[bus].assign(t.last.begin(), t.last.end());
  }

  size_t frames = simspi_LogCount();
  follow(frames, kSpiFrames, spi_.cursor, spi_.last, [](size_t i, SpiFrameView& v) {
    SIM_SpiFrame f;
    if (!simspi_LogGet(i, &f)) return false;
    v = {f.time_ns, f.din, f.dout};
    return true;
  });
  if (owns_logs_ && frames > kOwnedLogLimit) {
    simspi_LogClear();
    spi_.cursor = 0;
  }
  s.spi.assign(spi_.last.begin(), spi_.last.end());

  for (int port = 0; port < 4; ++port) {
    auto& t = com_[port];
    s.com_open[port] = simcom_IsOpen(port);
    // What the port's bus heard, both ways, where a bus hangs on it; else what left the
    // line.
    size_t bus = simcom_BusCount(port);
    if (bus > 0) {
      follow(bus, kComBytes, t.cursor, t.last, [port](size_t i, ComByteView& v) {
        SIMCOM_BusByte b;
        if (!simcom_BusGet(port, i, &b)) return false;
        v = {b.time_ns, b.byte, b.device};
        return true;
      });
      if (owns_logs_ && bus > kOwnedLogLimit) {
        simcom_BusClear(port);
        t.cursor = 0;
      }
    } else {
      size_t tx = simcom_TxCount(port);
      follow(tx, kComBytes, t.cursor, t.last, [port](size_t i, ComByteView& v) {
        SIMCOM_TxByte b;
        if (!simcom_TxGetRecord(port, i, &b)) return false;
        v = {b.time_ns, b.byte, false};
        return true;
      });
      if (owns_logs_ && tx > kOwnedLogLimit) {
        simcom_TxClear(port);
        t.cursor = 0;
      }
    }
    s.com[port].assign(t.last.begin(), t.last.end());
  }

  if (smart_scanned_ns_ < 0 || s.wall_ns - smart_scanned_ns_ > kSmartScanNs) {
    smart_scanned_ns_ = s.wall_ns;
    smart_ids_.clear();
    for (int port = 0; port < 4; ++port)
      for (int id = 0; id < 254; ++id) {
        uint8_t b;
        if (simcom_ServoPeek(port, static_cast<uint8_t>(id), 0x03, &b))
          smart_ids_.emplace_back(port, id);
      }
  }
  for (auto [port, id] : smart_ids_) {
    uint8_t lo = 0, hi = 0, glo = 0, ghi = 0;
    const auto sid = static_cast<uint8_t>(id);
    if (!simcom_ServoPeek(port, sid, 0x24, &lo) || !simcom_ServoPeek(port, sid, 0x25, &hi))
      continue;
    simcom_ServoPeek(port, sid, 0x1E, &glo);
    simcom_ServoPeek(port, sid, 0x1F, &ghi);
    s.smart_servos.push_back(
        {port, id, static_cast<unsigned>(lo | hi << 8), static_cast<unsigned>(glo | ghi << 8)});
  }
  return s;
}

nlohmann::json to_json(const Snapshot& s) {
  using nlohmann::json;
  json j;
  j["seq"] = s.seq;
  j["virtual_ns"] = s.virtual_ns;
  j["wall_ns"] = s.wall_ns;
  json servos = json::array();
  for (const auto& v : s.servos)
    servos.push_back({{"channel", v.channel},
                      {"position_us", v.position_us},
                      {"target_us", v.target_us},
                      {"last_pulse_us", v.last_pulse_us}});
  j["servos"] = servos;
  json pwm = json::array();
  for (unsigned ch = 0; ch < s.pwm.size(); ++ch) {
    const auto& p = s.pwm[ch];
    pwm.push_back({{"channel", ch},
                   {"enabled", p.enabled},
                   {"continuous", p.continuous},
                   {"pin", p.pin},
                   {"count", p.count},
                   {"high_us", p.high_us},
                   {"period_us", p.period_us}});
  }
  j["pwm"] = pwm;
  json gpio = json::array();
  for (unsigned port = 0; port < 5; ++port)
    gpio.push_back({{"port", port}, {"data", s.gpio_data[port]}, {"dir", s.gpio_dir[port]}});
  j["gpio"] = gpio;
  static constexpr const char* kKinds[] = {"start", "restart", "address", "data", "stop"};
  json i2c = json::array();
  for (const auto& bus : s.i2c) {
    json events = json::array();
    for (const auto& e : bus) {
      json ev = {{"t", e.time_ns}, {"kind", e.kind >= 0 && e.kind < 5 ? kKinds[e.kind] : "?"}};
      if (e.kind == 2 || e.kind == 3) {
        ev["value"] = e.value;
        ev["ack"] = e.ack;
      }
      events.push_back(ev);
    }
    i2c.push_back(events);
  }
  j["i2c"] = i2c;
  json spi = json::array();
  for (const auto& f : s.spi)
    spi.push_back({{"t", f.time_ns}, {"din", hex(f.din, 4)}, {"dout", hex(f.dout, 4)}});
  j["spi"] = spi;
  json com = json::array();
  for (unsigned port = 0; port < 4; ++port) {
    json bytes = json::array();
    for (const auto& b : s.com[port])
      bytes.push_back({{"t", b.time_ns}, {"byte", b.byte}, {"device", b.device}});
    com.push_back({{"port", port + 1}, {"open", s.com_open[port]}, {"bytes", bytes}});
  }
  j["com"] = com;
  json smart = json::array();
  for (const auto& v : s.smart_servos)
    smart.push_back(
        {{"port", v.port + 1}, {"id", v.id}, {"position", v.position}, {"goal", v.goal}});
  j["smart_servos"] = smart;
  return j;
}

}  // namespace tarnix::view
