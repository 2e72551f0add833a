// SPDX-License-Identifier: MIT
// tarnix servo: feedback positions read, and motions of one servo or a frame.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "servos.h"
#include "tool.h"

namespace tarnix::tool {

namespace {

// One default for every servo command: the feedback servo, which a motion starts from where
// it stands rather than jumping it to the target.
constexpr int kDefaultServoType = RCSERVO_TYPE_FEEDBACK;

void add_servo_type(CLI::App* cmd, int& type) {
  type = kDefaultServoType;
  cmd->add_option("--type", type,
                  "servo type of the library's table (0: feedback servo, 1: plain servo)")
      ->capture_default_str()
      ->transform(number_in(0, 0xFFFF));
}

// How long a motion of one servo or of a frame takes.
void add_motion_time(CLI::App* cmd, uint32_t& time_ms) {
  cmd->add_option("--time", time_ms, "how long the motion takes, in whole ms (0: at once)")
      ->capture_default_str()
      ->transform(time_in(600000, false));
}

std::string channel_list(const std::vector<int>& channels) {
  std::string out;
  for (int ch : channels) out += (out.empty() ? "" : " ") + std::to_string(ch);
  return out;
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
  std::string targets;
  for (int ch : channels)
    targets += (targets.empty() ? "" : ", ") + std::to_string(ch) + " to " +
               std::to_string(frame[ch]) + " us";
  const std::string what = (channels.size() == 1 ? "moving servo " : "moving servos ") + targets;
  // A width the library refuses stops the motion at once: the servo would be left without
  // pulses, or (for a feedback servo) stepped through the frames that happen to be in range.
  auto checked = [&] {
    try {
      check_library(what);
    } catch (const LibraryError&) {
      l.rcservo_StopAction();
      l.rcservo_EnterCaptureMode();
      take_library_log();  // the same refusal again, for the frames of the stop
      throw;
    }
  };
  uint32_t start[kServoChannels] = {};
  for (int ch : channels) start[ch] = frame[ch];
  clear_error();
  // Feedback servos start where they are measured; the others at the target itself.
  l.rcservo_EnterPlayMode_NOFB(start);
  try {
    checked();
  } catch (const LibraryError& e) {
    // A feedback servo whose start position cannot be read is left out of play mode.
    const std::string unread = "fails to read channel ";
    const size_t at = e.text.find(unread);
    if (at == std::string::npos) throw;
    throw ToolFailure("servo " + std::to_string(std::atoi(e.text.c_str() + at + unread.size())) +
                      " was not moved: its position could not be read (a servo without "
                      "feedback needs --type 1)");
  }
  // The motion is played from here rather than by the library's blocking call, so a long
  // one shows how far it is and Ctrl-C stops it where it stands.
  l.rcservo_SetAction(frame, ms);
  checked();
  const uint32_t t0 = l.timer_nowtime();
  uint32_t shown_at = t0;
  while (l.rcservo_PlayAction() != RCSERVO_PLAYEND) {
    checked();
    if (interrupted()) {
      l.rcservo_StopAction();
      l.rcservo_EnterCaptureMode();
      throw ToolFailure("interrupted");
    }
    const uint32_t now = l.timer_nowtime();
    if (show_progress() && now - shown_at >= 500) {
      std::fprintf(stderr, "\r%u of %u ms", static_cast<unsigned>(now - t0),
                   static_cast<unsigned>(ms));
      shown_at = now;
    }
  }
  checked();
  if (show_progress() && shown_at != t0) std::fputs("\n", stderr);
  // A motion of 0 ms ends before its first period: two more periods carry the target to
  // the servos before capture mode stops the pulses.
  constexpr uint32_t kSettleMs = 40;
  l.delay_ms(kSettleMs);
  uint32_t sent[kServoChannels] = {};
  l.rcservo_GetAction(sent);
  l.rcservo_EnterCaptureMode();
  check_library(what);
  // A feedback servo whose start position cannot be read is left out of play mode.
  for (int ch : channels)
    if (sent[ch] != frame[ch])
      throw ToolFailure("servo " + std::to_string(ch) +
                        " was not moved: its position could not be read (a servo without "
                        "feedback needs --type 1)");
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
      "Servo type 0 (feedback servo) is the default of every servo subcommand; the default\n"
      "board's servos are plain ones: give them --type 1.\n\n"
      "Examples:\n  tarnix --sim --scene scenes/robot.toml servo read 0-3\n"
      "  tarnix --sim servo move 0 1200 --time 500 --type 1\n"
      "  tarnix --sim servo frame 0=1000 1=2000 --time 1500 --type 1");
  {
    struct Options {
      std::vector<std::string> channels;
      int type = kDefaultServoType;
      int cmd = 0;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("read", "read the positions of feedback servos");
    cmd->add_option("CHANNELS", o->channels, "channels: 0 1, a range 0-3 or a list 0,2")
        ->required();
    add_servo_type(cmd, o->type);
    cmd->add_option("--cmd", o->cmd, "the command pulse (0..7) that asks for the position")
        ->capture_default_str()
        ->transform(number_in(0, 7));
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
      // The library gives a servo type without feedback 0 and reads nothing: no position.
      for (int ch : channels)
        if (pos[ch] == 0) pos[ch] = RCSERVO_READ_FAILED;
      print_positions(channels, pos, global.json);
      check_library("reading servo " + channel_list(channels));
      for (int ch : channels) {
        if (pos[ch] != RCSERVO_READ_FAILED) continue;
        const std::string which = "servo " + std::to_string(ch);
        if (lib().tarnix_GetErrCode() != 0) library_failed("reading " + which);
        throw ToolFailure(which + " gave no position: " +
                          (o->type == RCSERVO_TYPE_PLAIN
                               ? std::string("type 1 is a servo without feedback, read with "
                                             "--type 0")
                               : "no answer to the command pulse (a servo without feedback, "
                                 "or none on the pin)"));
      }
    });
  }
  {
    struct Options {
      int channel = 0;
      uint32_t width = 1500;
      uint32_t time_ms = 0;
      int type = kDefaultServoType;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("move", "move one servo to a width");
    cmd->add_option("CHANNEL", o->channel, "servo channel 0..31")
        ->required()
        ->transform(number_in(0, 31));
    cmd->add_option("WIDTH", o->width, "target pulse width in us")
        ->required()
        ->transform(number_in(1, 100000));
    add_motion_time(cmd, o->time_ms);
    add_servo_type(cmd, o->type);
    cmd->footer(
        "A feedback servo (--type 0, the default) starts from its measured position; a plain\n"
        "one (--type 1) is sent the target from the start. A width the servo's type refuses\n"
        "is an error.\n\n"
        "Examples:\n  tarnix --sim servo move 3 1200 --type 1\n"
        "  tarnix --sim --scene scenes/robot.toml servo move 0 1000 --time 500");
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
      int type = kDefaultServoType;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = servo->add_subcommand("frame", "move several servos together");
    cmd->add_option("CHANNEL=WIDTH", o->entries, "a target per servo, e.g. 0=1000 1=2000")
        ->required();
    add_motion_time(cmd, o->time_ms);
    add_servo_type(cmd, o->type);
    cmd->footer(
        "Examples:\n  tarnix --sim servo frame 0=1000 1=2000 2=1200 3=1800 --time 1500 --type 1\n"
        "  tarnix --sim --scene scenes/robot.toml servo frame 0=1200 1=1200 --time 500");
    cmd->callback([o, &global] {
      uint32_t frame[kServoChannels] = {};
      std::vector<int> channels;
      for (const auto& e : o->entries) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) throw UsageError("'" + shown(e) + "' is not CHANNEL=WIDTH");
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
