// SPDX-License-Identifier: MIT
// tarnix gpio: the servo pins the servo library does not use, as plain inputs and outputs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "servos.h"
#include "tool.h"

namespace tarnix::tool {

// Registers the gpio group, whose read and write callbacks take the same route: parse the words,
// call lib(), start a trace, hold a Servos object with no channels, check the pins against the
// board, then handle them one by one. Bad words and pins the board lacks are refused before any
// pin changes direction or level. Both callbacks keep a reference to `global`, so it has to
// outlive the app.
void add_gpio(CLI::App& app, const GlobalOptions& global) {
  CLI::App* gpio = app.add_subcommand("gpio", "free servo pins as plain inputs and outputs");
  gpio->require_subcommand(1);
  gpio->footer(
      "Pins are those of the PWM channels the servo library does not use.\n\n"
      "Examples:\n  tarnix --sim gpio write 5=1\n  tarnix --sim gpio read 0-7");
  // Parsing only bounds a pin by kServoChannels; this compares it with the count the library
  // reports, so it has to run while a Servos object is alive.
  auto pins_checked = [](const std::vector<int>& pins) {
    int n = lib().pwm_NumCh();
    for (int p : pins)
      if (p >= n)
        throw UsageError("pin " + std::to_string(p) + ": this board has servo pins 0.." +
                         std::to_string(n - 1));
  };
  {
    // CLI11 fills this vector during parsing, after add_gpio has returned; the callback's copy of
    // the pointer keeps it alive until then.
    auto pins = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = gpio->add_subcommand("read", "make pins inputs and read them");
    cmd->add_option("PINS", *pins, "pins: 4 5, a range 0-7 or a list 4,5")->required();
    cmd->footer(
        "Reading makes a pin an input: a pin driven by 'gpio write' is let go and reads what\n"
        "the line carries (its pull-up when nothing else drives it).\n\n"
        "Examples:\n  tarnix --sim gpio read 8-15\n  tarnix --sim --json gpio read 5");
    cmd->callback([pins, pins_checked, &global] {
      std::vector<int> list = parse_channels(*pins, kServoChannels, "pin");
      lib();
      CommandTrace trace(global.trace, servo_wires(list), kServoTraceUnitNs);
      Servos none({}, 0);  // holds the PWM service, which knows the board's pins
      pins_checked(list);
      nlohmann::json values = nlohmann::json::array();
      for (int p : list) {
        // Cleared for each pin, so that an error found by check_library belongs to the pin it
        // names.
        clear_error();
        int v = lib().rcservo_InPin(p);
        check_library("reading pin " + std::to_string(p));
        if (global.json)
          values.push_back({{"pin", p}, {"value", v}});
        else
          std::printf("pin %d: %d\n", p, v);
      }
      if (global.json) print_json({{"pins", values}});
      std::fflush(stdout);
    });
  }
  {
    auto entries = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = gpio->add_subcommand("write", "drive pins high or low");
    cmd->add_option("PIN=VALUE", *entries, "e.g. 5=1 6=0")->required();
    cmd->footer(
        "The pins stay driven after the command: a later read or another program sees them.\n\n"
        "Examples:\n  tarnix --sim gpio write 5=1\n  tarnix --sim shell   # then: gpio write 5=0, "
        "gpio read 5");
    cmd->callback([entries, pins_checked, &global] {
      // Every word is parsed before the library is touched: in "5=1 6=x" the bad second word stops
      // the command with pin 5 still undriven.
      std::vector<std::pair<int, int>> writes;
      std::vector<int> list;
      for (const auto& e : *entries) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) throw UsageError("'" + shown(e) + "' is not PIN=VALUE");
        int p = static_cast<int>(parse_number(e.substr(0, eq), kServoChannels - 1, "pin"));
        int v = static_cast<int>(parse_number(e.substr(eq + 1), 1, "value"));
        writes.emplace_back(p, v);
        list.push_back(p);
      }
      lib();
      CommandTrace trace(global.trace, servo_wires(list), kServoTraceUnitNs);
      Servos none({}, 0);
      pins_checked(list);
      // Writes run in the order typed and duplicates are kept, so "5=1 5=0" drives pin 5 high,
      // then low, and the JSON lists both. Those values are the requested ones, not read back.
      for (auto [p, v] : writes) {
        clear_error();
        lib().rcservo_OutPin(p, v);
        check_library("driving pin " + std::to_string(p));
      }
      if (global.json) {
        nlohmann::json values = nlohmann::json::array();
        for (auto [p, v] : writes) values.push_back({{"pin", p}, {"value", v}});
        print_json({{"pins", values}});
      }
    });
  }
}

}  // namespace tarnix::tool
