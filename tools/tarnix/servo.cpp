// SPDX-License-Identifier: MIT
// tarnix servo: feedback positions read, and motions of one servo or a frame.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "servos.h"
#include "tool.h"

namespace tarnix::tool {

namespace {

void add_servo_type(CLI::App* cmd, int& type, int def) {
  type = def;
  cmd->add_option("--type", type,
                  "servo type of the library's table (0: feedback servo, 1: plain servo)")
      ->capture_default_str()
      ->check(CLI::Range(0, 0xFFFF));
}

// One line per channel, or one JSON object.
void print_positions(const std::vector<int>& channels, const uint32_t* pos, bool json) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (int ch : channels)
      list.push_back({{"channel", ch},
                      {"position_us", pos[ch] == RCSERVO_READ_FAILED ? nlohmann::json(nullptr)
                                                                     : nlohmann::json(pos[ch])}});
    print_json({{"servos", list}});
    return;
  }
  for (int ch : channels) {
    if (pos[ch] == RCSERVO_READ_FAILED)
      std::printf("servo %d: no answer\n", ch);
    else
      std::printf("servo %d: %u us\n", ch, static_cast<unsigned>(pos[ch]));
  }
  std::fflush(stdout);
}

// A motion to `frame` (0 keeps a channel) over `ms`, played from `start` widths.
void play_motion(const std::vector<int>& channels, const uint32_t* frame, uint32_t ms, int type,
                 const GlobalOptions& global) {
  lib();
  CommandTrace trace(global.trace, servo_wires(channels), kServoTraceUnitNs);
  Servos servos(channels, type);
  Library& l = lib();
  uint32_t start[kServoChannels] = {};
  for (int ch : channels) start[ch] = frame[ch];
  // Feedback servos start where they are measured; the others at the target itself.
  l.rcservo_EnterPlayMode_NOFB(start);
  // The motion is played from here rather than by the library's blocking call, so a long
  // one shows how far it is and Ctrl-C stops it where it stands.
  l.rcservo_SetAction(frame, ms);
  const uint32_t t0 = l.timer_nowtime();
  uint32_t shown = t0;
  while (l.rcservo_PlayAction() != RCSERVO_PLAYEND) {
    if (interrupted()) {
      l.rcservo_StopAction();
      l.rcservo_EnterCaptureMode();
      throw ToolFailure("interrupted");
    }
    const uint32_t now = l.timer_nowtime();
    if (show_progress() && now - shown >= 500) {
      std::fprintf(stderr, "\r%u of %u ms", static_cast<unsigned>(now - t0),
                   static_cast<unsigned>(ms));
      shown = now;
    }
  }
  if (show_progress() && shown != t0) std::fputs("\n", stderr);
  // A motion of 0 ms ends before its first period: two more periods carry the target to
  // the servos before capture mode stops the pulses.
  constexpr uint32_t kSettleMs = 40;
  l.delay_ms(kSettleMs);
  uint32_t sent[kServoChannels] = {};
  l.rcservo_GetAction(sent);
  l.rcservo_EnterCaptureMode();
  // A feedback servo whose start position cannot be read is left out of play mode.
  for (int ch : channels)
    if (sent[ch] != frame[ch])
      throw ToolFailure("servo " + std::to_string(ch) +
                        " was not moved: its position could not be read");
  if (global.json) {
    nlohmann::json list = nlohmann::json::array();
    for (int ch : channels) list.push_back({{"channel", ch}, {"width_us", sent[ch]}});
    print_json({{"moved", list}, {"time_ms", ms}});
    return;
  }
  for (int ch : channels) std::printf("servo %d: %u us\n", ch, static_cast<unsigned>(sent[ch]));
  std::fflush(stdout);
}

}  // namespace

void add_servo(CLI::App& app, const GlobalOptions& global) {
  CLI::App* servo =
      app.add_subcommand("servo", "RC servos: read feedback positions, move one servo or a frame");
  servo->require_subcommand(1);
  servo->footer(
      "Examples:\n  tarnix --sim --scene scenes/robot.toml servo read 0-3\n  tarnix --sim servo "
      "move 0 1200 --time 500\n"
      "  tarnix --sim servo frame 0=1000 1=2000 --time 1500");
  {
    struct Options {
      std::vector<std::string> channels;
      int type = 0;
      int cmd = 0;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("read", "read the positions of feedback servos");
    cmd->add_option("CHANNELS", o->channels, "channels: 0 1, a range 0-3 or a list 0,2")
        ->required();
    add_servo_type(cmd, o->type, 0);
    cmd->add_option("--cmd", o->cmd, "the command pulse (0..7) that asks for the position")
        ->capture_default_str()
        ->check(CLI::Range(0, 7));
    cmd->footer(
        "Positions are the widths the servos answer with, in us, as the library measures them\n"
        "(with its type's offset).\n\n"
        "Examples:\n  tarnix --sim --scene scenes/robot.toml servo read 0\n"
        "  tarnix --sim --scene scenes/robot.toml --json servo read 0-3");
    cmd->callback([o, &global] {
      std::vector<int> channels = parse_channels(o->channels, kServoChannels, "channel");
      lib();
      CommandTrace trace(global.trace, servo_wires(channels), kServoTraceUnitNs);
      Servos servos(channels, o->type);
      uint32_t pos[kServoChannels] = {};
      clear_error();
      lib().rcservo_ReadPositions(mask_of(channels), o->cmd, pos);
      print_positions(channels, pos, global.json);
      for (int ch : channels)
        if (pos[ch] == RCSERVO_READ_FAILED) library_failed("reading servo " + std::to_string(ch));
    });
  }
  {
    struct Options {
      int channel = 0;
      uint32_t width = 1500;
      uint32_t time_ms = 0;
      int type = 1;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("move", "move one servo to a width");
    cmd->add_option("CHANNEL", o->channel, "servo channel 0..31")
        ->required()
        ->check(CLI::Range(0, 31));
    cmd->add_option("WIDTH", o->width, "target pulse width in us")
        ->required()
        ->check(CLI::Range(1u, 100000u));
    cmd->add_option("--time", o->time_ms, "how long the motion takes, in ms (0: at once)")
        ->capture_default_str()
        ->check(CLI::Range(0u, 600000u));
    add_servo_type(cmd, o->type, 1);
    cmd->footer(
        "A feedback servo (--type 0) starts from its measured position; a plain one is sent\n"
        "the target from the start.\n\n"
        "Examples:\n  tarnix --sim servo move 3 1200\n  tarnix --sim --scene scenes/robot.toml "
        "servo move 0 1000 --time 500 --type 0");
    cmd->callback([o, &global] {
      uint32_t frame[kServoChannels] = {};
      frame[o->channel] = o->width;
      play_motion({o->channel}, frame, o->time_ms, o->type, global);
    });
  }
  {
    struct Options {
      std::vector<std::string> entries;
      uint32_t time_ms = 0;
      int type = 1;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("frame", "move several servos together");
    cmd->add_option("CHANNEL=WIDTH", o->entries, "a target per servo, e.g. 0=1000 1=2000")
        ->required();
    cmd->add_option("--time", o->time_ms, "how long the motion takes, in ms (0: at once)")
        ->capture_default_str()
        ->check(CLI::Range(0u, 600000u));
    add_servo_type(cmd, o->type, 1);
    cmd->footer("Examples:\n  tarnix --sim servo frame 0=1000 1=2000 2=1200 3=1800 --time 1500");
    cmd->callback([o, &global] {
      uint32_t frame[kServoChannels] = {};
      std::vector<int> channels;
      for (const auto& e : o->entries) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) throw UsageError("'" + e + "' is not CHANNEL=WIDTH");
        int ch = static_cast<int>(parse_number(e.substr(0, eq), kServoChannels - 1, "channel"));
        uint32_t w = static_cast<uint32_t>(parse_number(e.substr(eq + 1), 100000, "width"));
        if (w == 0) throw UsageError("width of channel " + std::to_string(ch) + " is 0");
        if (frame[ch] != 0) throw UsageError("channel " + std::to_string(ch) + " is given twice");
        frame[ch] = w;
        channels.push_back(ch);
      }
      play_motion(channels, frame, o->time_ms, o->type, global);
    });
  }
}

}  // namespace tarnix::tool
