// SPDX-License-Identifier: MIT
// Changes the page asks of the scene, read and checked on the page's thread and applied
// through the scene API on the program's thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tarnix::view {

// The change, to be run on the program's thread: "" when it took, else why not.
using SceneChange = std::function<std::string()>;

// Reads one change: {"op": "ranger", "bus": 0, "addr": 112, "mm": 800}, "adc" (channel,
// volts), "servo_fault" (channel, fault: none, silent, long_answer, stuck_low),
// "servo_speed" (channel, us_per_s: the load a servo works against shows as a slower
// shaft), "smart_servo" (port 1..4, id, position 0..1023). False with the reason in
// `why` for anything else.
bool parse_scene_change(const nlohmann::json& request, SceneChange& change, std::string& why);

}  // namespace tarnix::view
