// What every subcommand of the tarnix tool shares: the session (the library loaded and
// the board it drives), the two kinds of failure and how they are reported, number
// parsing and traces.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library.h"

namespace CLI {
class App;
}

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
  int board = 0;  // board version; 0 keeps the library's (or the scene's)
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

// Numbers as users write them: decimal, 0x hexadecimal.
uint64_t parse_number(const std::string& text, uint64_t max, const std::string& what);
// Channel lists: "3", "0-3", "0,2,5-7".
std::vector<int> parse_channels(const std::string& text, int count, const std::string& what);
// The same over several words: "0 1 4-7".
std::vector<int> parse_channels(const std::vector<std::string>& words, int count,
                                const std::string& what);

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

}  // namespace tarnix::tool
