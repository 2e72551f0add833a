// SPDX-License-Identifier: MIT
// tarnix pwm: counted pulse trains on one channel, through the servo library's PWM mode.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "servos.h"
#include "tool.h"

namespace tarnix::tool {

// Registers the send command, whose callback checks the pulse shape, starts the train in the
// library and polls until it ends. Bad arguments throw UsageError before the library is touched.
// The trace and the servo object are locals of the callback, so they last through the wait and are
// destroyed on every way out, exceptions included. The result is printed only after the train has
// completed and the last library check has passed.
void add_pwm(CLI::App& app, const GlobalOptions& global) {
  CLI::App* pwm = app.add_subcommand("pwm", "pulse trains on a PWM channel");
  pwm->require_subcommand(1);
  pwm->footer("Examples:\n  tarnix --sim pwm send 5 --period 20000 --duty 1500 --count 50");
  struct Options {
    int channel = 0;
    uint32_t period = 20000;
    uint32_t duty = 1500;
    uint32_t count = 1;
  };
  // The options are bound to these fields and filled after add_pwm has returned, so the callback's
  // copy of the pointer keeps them alive. The global options are held by reference and must
  // outlive the app.
  auto o = std::make_shared<Options>();
  CLI::App* cmd =
      pwm->add_subcommand("send", "send a counted train of pulses and wait for its end");
  cmd->add_option("CHANNEL", o->channel, "PWM channel 0..31")
      ->required()
      ->transform(number_in(0, 31));
  cmd->add_option("--period", o->period, "period in us")
      ->capture_default_str()
      ->transform(number_in(1, UINT32_MAX));
  cmd->add_option("--duty", o->duty, "high time in us, below the period")
      ->capture_default_str()
      ->transform(number_in(1, UINT32_MAX));
  cmd->add_option("--count", o->count, "number of pulses")
      ->capture_default_str()
      ->transform(number_in(1, PWM_MAX_PULSE_COUNT));
  cmd->footer(
      "Examples:\n  tarnix --sim pwm send 5 --period 20000 --duty 1500 --count 50\n"
      "  tarnix --sim --trace pwm.vcd pwm send 0 --period 1000 --duty 250 --count 20");
  cmd->callback([o, &global] {
    // Each validator sees one option alone, so the two are compared here. As --duty is at least 1,
    // both the high and the low time last at least 1 us, and a period of 1 cannot pass.
    if (o->duty >= o->period) throw UsageError("--duty must be below --period");
    // The servo library runs the controller at 50 MHz, and the high and low times are
    // 32-bit tick counts: a longer period would wrap into a short one.
    constexpr uint32_t kTicksPerUs = 50;
    // Rounds down to 85899345 us, about 86 seconds: times 50 that is 4294967250 ticks, and one
    // microsecond more would exceed 32 bits.
    constexpr uint32_t kMaxPeriodUs = UINT32_MAX / kTicksPerUs;
    if (o->period > kMaxPeriodUs)
      throw UsageError("--period " + std::to_string(o->period) +
                       " us does not fit the controller's 32-bit count of 50 MHz ticks: at most " +
                       std::to_string(kMaxPeriodUs) + " us");
    lib();
    CommandTrace trace(global.trace, servo_wires({o->channel}), kServoTraceUnitNs);
    constexpr int kPlainServoType = 1;
    Servos servos({o->channel}, kPlainServoType);
    Library& l = lib();
    l.rcservo_EnterPWMMode();
    clear_error();
    if (!l.rcservo_SendPWM(o->channel, o->period, o->duty, o->count))
      library_failed("cannot send pulses on channel " + std::to_string(o->channel));
    check_library("sending pulses on channel " + std::to_string(o->channel));
    // The train's own length and a second more: a controller whose count stalls must not
    // hold the tool for ever.
    const uint64_t budget_ms = static_cast<uint64_t>(o->period) * o->count / 1000 + 1000;
    const uint32_t t0 = l.timer_nowtime();
    uint32_t shown = t0;
    while (!l.rcservo_IsPWMCompleted(o->channel)) {
      uint32_t now = l.timer_nowtime();
      // Unsigned subtraction gives the elapsed time even if the 32-bit clock wraps once: from
      // 4294967290 to 5 is 11 ms. The train is stopped before the throw, so it does not run on
      // after the command has failed.
      if (now - t0 > budget_ms || interrupted()) {
        l.rcservo_StopPWM(o->channel);
        throw ToolFailure(interrupted() ? "interrupted" : "the pulse train did not end in time");
      }
      // Progress is rewritten in place at most every 500 ms, and on stderr, which leaves stdout to
      // the result.
      if (show_progress() && now - shown >= 500) {
        std::fprintf(stderr, "\r%u of %u pulses sent",
                     static_cast<unsigned>(o->count - l.rcservo_CheckPWM(o->channel)),
                     static_cast<unsigned>(o->count));
        shown = now;
      }
      l.delay_ms(1);
    }
    // The two times differ only once a progress line was written, and that line still needs its
    // newline.
    if (show_progress() && shown != t0) std::fputs("\n", stderr);
    check_library("sending pulses on channel " + std::to_string(o->channel));
    if (global.json) {
      print_json({{"channel", o->channel},
                  {"period_us", o->period},
                  {"duty_us", o->duty},
                  {"pulses", o->count}});
      return;
    }
    std::printf("channel %d: %u pulses of %u us every %u us\n", o->channel,
                static_cast<unsigned>(o->count), static_cast<unsigned>(o->duty),
                static_cast<unsigned>(o->period));
    std::fflush(stdout);
  });
}

}  // namespace tarnix::tool
