// SPDX-License-Identifier: MIT
// What every subcommand of the tarnix tool shares: the session (the library loaded and
// the board it drives), the two kinds of failure and how they are reported, number
// parsing and traces.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library.h"

namespace tarnix::tool {

// Exit statuses: 0 done, 1 the board or the library failed, 2 the command line was wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The command line asks for something that cannot be done; nothing was touched.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A library call failed; carries the library's error code and text.
struct LibraryError : std::runtime_error {
  LibraryError(std::string what, int error_code, std::string error_text)
      : std::runtime_error(std::move(what)), code(error_code), text(std::move(error_text)) {}
  int code;
  std::string text;
};

// A failure of the tool's own that is neither (a time-out it measures, a refused answer).
struct ToolFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options of the whole program, on the command line before or after the subcommand.
struct GlobalOptions {
  bool sim = false;
  std::string scene;
  std::optional<int> board;  // board version; none keeps the library's (or the scene's)
  bool json = false;
  std::string trace;
  std::string remote;  // --remote: the served board to run on (taken before parsing)
  std::string token;   // --token: what a served board asks of every request
};

struct Session {
  Library lib;
  bool loaded = false;
  bool in_shell = false;
  bool shell_trace = false;            // a trace of the whole shell run is being written
  bool remote = false;                 // running a command a client sent to the served board
  std::set<std::string> traced_names;  // VCD names given to simtrace_Add so far
  GlobalOptions global;                // of the program's own command line
};

Session& session();
// The library table; the library is loaded and the board set up on first use.
Library& lib();
// Loads the library and builds the board the options ask for. Throws UsageError or
// ToolFailure.
void open_session(const GlobalOptions& opts);

// Empties the library's error slot, which no success clears: a failure reported after
// this carries its own error, not one left from an earlier call that went on anyway.
void clear_error();
// Throws LibraryError for `what` with the library's present error code and text.
[[noreturn]] void library_failed(const std::string& what);
// After operations that reported success: throws LibraryError for `what` when the error
// slot holds a code all the same, or when the library wrote a warning (its way of refusing
// a value it was given, such as a servo width out of range). Other log lines are passed on
// to standard error.
void check_library(const std::string& what);
// The same for the log alone, after an opening: the PWM service's opening resets every
// channel slot of the controller and records "channel doesn't exist" for those a
// 24-channel board lacks, while the opening itself succeeds; the slot is cleared after it.
void check_library_log(const std::string& what);
// What the library wrote to its log since the last look.
std::string take_library_log();
// Passes what the library wrote since the last look on to standard error.
void relay_library_log();

// A value typed by the user, as error messages show it: long ones cut.
std::string shown(const std::string& value);
// Numbers as users write them: decimal, 0x hexadecimal.
uint64_t parse_number(const std::string& text, uint64_t max, const std::string& what);
// A time in milliseconds, whole or with a fraction ("0.5"), as microseconds.
uint64_t parse_time_us(const std::string& text, uint64_t max_ms, const std::string& what);
// Checks of an option's text in the same syntax, for the command line: a number in
// min..max (handed on in decimal), a time in ms up to max_ms (with a fraction only when
// `fraction`: where the library counts whole milliseconds, a fraction would be dropped).
CLI::Validator number_in(uint64_t min, uint64_t max);
CLI::Validator time_in(uint64_t max_ms, bool fraction);
// Channel lists: "3", "0-3", "0,2,5-7".
std::vector<int> parse_channels(const std::string& text, int count, const std::string& what);
// The same over several words: "0 1 4-7".
std::vector<int> parse_channels(const std::vector<std::string>& words, int count,
                                const std::string& what);
// Bytes in the tool's number syntax ("255 0x01"), or with `hex` as bare hex pairs ("FF 01").
std::vector<uint8_t> parse_bytes(const std::vector<std::string>& words, bool hex);

// Writes the wires a command touches into a VCD file while it lives (simulated board
// only): nothing when `path` is empty.
class CommandTrace {
 public:
  CommandTrace(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& wires,
               uint64_t timescale_ns);
  ~CommandTrace();
  CommandTrace(const CommandTrace&) = delete;
  CommandTrace& operator=(const CommandTrace&) = delete;

 private:
  bool running_ = false;
};
// Starts the trace into `path`, a regular file or a new one. Throws ToolFailure.
void start_trace(const std::string& path);
// Adds the wires to the trace, once each. Throws ToolFailure.
void trace_add(const std::vector<std::pair<std::string, std::string>>& wires);

// The wires of I2C bus 0 or 1, of the software SPI, of servo channel pins and of a COM port.
std::vector<std::pair<std::string, std::string>> i2c_wires(int bus);
std::vector<std::pair<std::string, std::string>> spi_wires();
std::vector<std::pair<std::string, std::string>> servo_wires(const std::vector<int>& channels);
std::vector<std::pair<std::string, std::string>> com_wires(int port);

// Prints a JSON value on one line.
void print_json(const nlohmann::json& value);
// Asks before touching a bus (unless `yes`): true when the user agrees. In a shell run
// the question would eat the next line, so there it is a usage error to leave out -y.
bool confirm(bool yes, const std::string& plan);
// True when stderr is a terminal: progress lines go there.
bool show_progress();
// Set by SIGINT: repeating commands stop at the next round.
bool interrupted();
// While on, SIGINT only sets the flag above (cleared when switched on); while off, it ends
// the program as usual (a shell waiting at its prompt).
void catch_interrupts(bool on);

// Subcommands, each added to `app`; `global` holds the options they share.
void add_info(CLI::App& app, const GlobalOptions& global);
void add_i2c(CLI::App& app, const GlobalOptions& global);
void add_adc(CLI::App& app, const GlobalOptions& global);
void add_pwm(CLI::App& app, const GlobalOptions& global);
void add_servo(CLI::App& app, const GlobalOptions& global);
void add_gpio(CLI::App& app, const GlobalOptions& global);
void add_com(CLI::App& app, const GlobalOptions& global);
// The shell subcommand; `script` receives its file argument.
CLI::App* add_shell(CLI::App& app, std::string& script);

// Prints a failure: on stderr after `where`, with the library's code and text when it
// carries them, or with `json` as {"error": {"code": ..., "message": ...}} on stdout.
void report(const std::string& where, const std::exception& e, bool json);
void report_text(const std::string& where, const std::string& message, int code, bool json);
// Runs the words of one command; the exit status it earns. `where` starts each error line.
// A shell line (`shell_line`) runs on the shell's board; the program's own command line
// opens the session, or, when it names the shell, sets `is_shell` and `script_out`.
int run_words(const std::vector<std::string>& words, const std::string& where, bool shell_line,
              std::string* script_out, bool* is_shell);
// The top-level commands and what each does, as the command line offers them.
std::vector<std::pair<std::string, std::string>> command_table();
// Runs the shell on the session's board: commands from `script`, or from standard input
// when it is empty. The exit status of the run.
int run_shell(const std::string& script);

}  // namespace tarnix::tool
