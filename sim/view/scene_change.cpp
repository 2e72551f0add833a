// SPDX-License-Identifier: MIT
#include "scene_change.h"

#include <cmath>
#include <cstdio>

#include "simcom.h"
#include "simi2c.h"
#include "simservo.h"
#include "simspi.h"

namespace tarnix::view {

namespace {

using nlohmann::json;

// An integer field within [lo, hi]; false with the reason otherwise.
bool integer(const json& j, const char* key, long lo, long hi, long& out, std::string& why) {
  auto it = j.find(key);
  // The lookup needs j to be an object, which parse_scene_change has checked before any call. A
  // float such as 5.0 is refused even though its value is whole.
  if (it == j.end() || !it->is_number_integer()) {
    why = std::string("'") + key + "' must be an integer";
    return false;
  }
  long v = it->get<long>();
  if (v < lo || v > hi) {
    why = std::string("'") + key + "' must be within " + std::to_string(lo) + ".." +
          std::to_string(hi);
    return false;
  }
  // Written only once the value has passed, so a refused field leaves the caller's variable as it
  // was.
  out = v;
  return true;
}

// Pads to two digits, so 7 gives 0x07; the buffer has room for five hex digits, and the one caller
// passes at most 0x7F.
std::string hex2(long v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02lx", v);
  return b;
}

}  // namespace

// Only checks the request and stores a closure in change; the simulator is not touched until that
// closure is called. The closure returns an empty string on success, otherwise the reason it
// failed. When this returns false, change is left alone and why holds the reason.
bool parse_scene_change(const json& request, SceneChange& change, std::string& why) {
  // The order matters: operator[] on a const json must not be given a key that is absent, so
  // contains() comes first.
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
    why = "a scene change is an object with a string 'op'";
    return false;
  }
  const std::string op = request["op"].get<std::string>();
  if (op == "ranger") {
    long bus = 0, addr = 0, mm = 0;
    // The first bad field ends the chain, so why names that one.
    if (!integer(request, "bus", 0, 1, bus, why) || !integer(request, "addr", 0, 0x7F, addr, why) ||
        !integer(request, "mm", 0, 100000, mm, why))
      return false;
    // Captures by value, because the closure may run after the request and these locals are gone.
    change = [bus, addr, mm] {
      if (simi2c_SetRangerDistance(static_cast<int>(bus), static_cast<uint8_t>(addr),
                                   static_cast<uint32_t>(mm)))
        return std::string();
      return "no ranger at " + hex2(addr) + " on bus " + std::to_string(bus);
    };
    return true;
  }
  if (op == "adc") {
    long channel = 0;
    if (!integer(request, "channel", 0, 7, channel, why)) return false;
    auto it = request.find("volts");
    // NaN would slip through both range comparisons, hence the isfinite test. Whole numbers are
    // accepted here too.
    if (it == request.end() || !it->is_number() || !std::isfinite(it->get<double>()) ||
        it->get<double>() < -10 || it->get<double>() > 10) {
      why = "'volts' must be a number within -10..10";
      return false;
    }
    double volts = it->get<double>();
    change = [channel, volts] {
      if (simspi_SetInput(static_cast<int>(channel), volts)) return std::string();
      return "the converter refused input " + std::to_string(channel);
    };
    return true;
  }
  if (op == "servo_fault") {
    long channel = 0;
    if (!integer(request, "channel", 0, 31, channel, why)) return false;
    static const std::pair<const char*, int> kFaults[] = {
        {"none", SIMSERVO_FAULT_NONE},
        {"silent", SIMSERVO_FAULT_SILENT},
        {"long_answer", SIMSERVO_FAULT_LONG_ANSWER},
        {"stuck_low", SIMSERVO_FAULT_STUCK_LOW}};
    auto it = request.find("fault");
    // Stays -1 when the field is missing, not a string or not in the table; this relies on no
    // fault code being negative.
    int fault = -1;
    if (it != request.end() && it->is_string())
      for (auto [name, code] : kFaults)
        if (*it == name) fault = code;
    if (fault < 0) {
      why = "'fault' must be one of none, silent, long_answer, stuck_low";
      return false;
    }
    change = [channel, fault] {
      if (simservo_SetFault(static_cast<int>(channel), fault)) return std::string();
      return "no servo on channel " + std::to_string(channel);
    };
    return true;
  }
  if (op == "servo_speed") {
    long channel = 0, speed = 0;
    if (!integer(request, "channel", 0, 31, channel, why) ||
        !integer(request, "us_per_s", 0, 1000000, speed, why))
      return false;
    change = [channel, speed] {
      if (simservo_SetSpeed(static_cast<int>(channel), static_cast<uint32_t>(speed)))
        return std::string();
      return "no servo on channel " + std::to_string(channel);
    };
    return true;
  }
  if (op == "smart_servo") {
    long port = 0, id = 0, position = 0;
    if (!integer(request, "port", 1, 4, port, why) || !integer(request, "id", 0, 253, id, why) ||
        !integer(request, "position", 0, 1023, position, why))
      return false;
    change = [port, id, position] {
      // Requests and messages count ports from 1, the call from 0: COM1 is passed as 0, COM4 as 3.
      if (simcom_ServoPlace(static_cast<int>(port - 1), static_cast<uint8_t>(id),
                            static_cast<uint16_t>(position)))
        return std::string();
      return "no smart servo with id " + std::to_string(id) + " on COM" + std::to_string(port);
    };
    return true;
  }
  why = "unknown scene change '" + op + "'";
  return false;
}

}  // namespace tarnix::view
