// tarnix: the board from the shell. One program for the real board and, with --sim, for
// the simulated one; subcommands for each service, and a shell that runs many of them
// on one board.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "completion.h"
#include "live.h"
#include "tarnix_version.h"

namespace tarnix::tool {

namespace {

constexpr const char* kDescription =
    "tarnix: the Vantrel board from the command line, on the real board or, with --sim,\n"
    "on the simulated one.";

constexpr const char* kFooter =
    "Errors print the library's error code and text and exit with 1; a wrong command line\n"
    "exits with 2. Every subcommand has --help with examples.\n\n"
    "Examples:\n"
    "  tarnix --sim info\n"
    "  tarnix --sim i2c detect -y 0\n"
    "  tarnix --sim --scene scenes/robot.toml servo read 0-3\n"
    "  tarnix --sim --trace i2c.vcd i2c transfer -y 0 w1@0x70 0x00 r1@0x70\n"
    "  tarnix --sim shell ranging.txt";

void add_global_options(CLI::App& app, GlobalOptions& g) {
  app.add_flag("--sim", g.sim, "run on the simulated board instead of the real one");
  app.add_option("--scene", g.scene,
                 "with --sim: build the board from this scene file (default: the built-in board)")
      ->type_name("FILE");
  app.add_option("--board", g.board,
                 "board version (50, 97, 98, 99, 100, 101, 110) before anything opens")
      ->type_name("VERSION");
  app.add_flag("--json", g.json, "print results as JSON, one object per line");
  app.set_version_flag("--version", std::string("tarnix ") + TARNIX_VERSION_STRING,
                       "print the tool's version and exit");
  app.add_option("--trace", g.trace,
                 "with --sim: record the wires the command touches into a VCD file")
      ->type_name("FILE.vcd");
  app.add_option("--remote", g.remote,
                 "run the command on the board a 'tarnix --sim serve' holds (or TARNIX_REMOTE)")
      ->type_name("ADDR");
  app.add_option("--token", g.token,
                 "the served board's token: serve asks for it, --remote sends it (or TARNIX_TOKEN)")
      ->type_name("TOKEN");
}

// The whole command line of one command, for the program or for one shell line.
void build_app(CLI::App& app, GlobalOptions& g, CLI::App*& shell, std::string& script) {
  app.description(kDescription);
  app.footer(kFooter);
  app.fallthrough();
  app.require_subcommand(1);
  add_global_options(app, g);
  add_info(app, g);
  add_i2c(app, g);
  add_adc(app, g);
  add_pwm(app, g);
  add_servo(app, g);
  add_gpio(app, g);
  add_com(app, g);
  add_serve(app, g);
  // For the build, which writes the completion script installed with the tool.
  app.add_flag_callback("--bash-completion",
                        [&app] {
                          std::cout << bash_completion(app);
                          throw CLI::Success();
                        })
      ->group("");
  shell = app.add_subcommand("shell", "run subcommands line by line on one board");
  shell->add_option("SCRIPT", script, "file of commands (default: the terminal or standard input)");
  shell->footer(
      "Each line is a subcommand without 'tarnix' and the board options: 'i2c detect -y 0'.\n"
      "'sleep MS' waits (on the simulated board in its virtual time), '#' starts a comment,\n"
      "'exit' ends. The board lives as long as the run, so a ranging started or a servo\n"
      "moved is still there for the next line. In a script an error stops the run with its\n"
      "line number; at the terminal the next line is read. With --trace the whole run is\n"
      "recorded: both I2C buses, the software SPI pins, servo pins 0..7 and COM1..COM4.\n\n"
      "A script, ranging.txt:\n"
      "  i2c transfer -y 0 w2@0x70 0x00 0x51   # start ranging, result in cm\n"
      "  sleep 70\n"
      "  i2c transfer -y 0 w1@0x70 0x02 r2@0x70\n\n"
      "Examples:\n  tarnix --sim shell ranging.txt\n  tarnix --sim shell < ranging.txt\n  tarnix "
      "--sim shell");
}

void report(const std::string& where, const std::exception& e) {
  if (const auto* lib_error = dynamic_cast<const LibraryError*>(&e)) {
    if (lib_error->code == 0)
      std::cerr << where << lib_error->what() << ": " << lib_error->text << "\n";
    else
      std::cerr << where << lib_error->what() << ": error " << lib_error->code << ": "
                << lib_error->text << "\n";
  } else {
    std::cerr << where << e.what() << "\n";
  }
}

}  // namespace

int run_words(const std::vector<std::string>& words, const std::string& where, RunMode mode,
              std::string* script_out, bool* is_shell) {
  const bool shell_line = mode == RunMode::shell_line;
  GlobalOptions g;
  CLI::App app{kDescription, "tarnix"};
  CLI::App* shell = nullptr;
  std::string script;
  build_app(app, g, shell, script);
  try {
    std::vector<std::string> args(words.rbegin(), words.rend());  // CLI11 takes them reversed
    if (shell_line) {
      // The board was chosen when the shell started.
      app.parse_complete_callback([&] {
        if (g.sim || !g.scene.empty() || g.board != 0)
          throw UsageError(
              "--sim, --scene and --board belong on the tarnix command line, not on a shell line");
        if (shell->parsed()) throw UsageError("a shell cannot start another shell");
        g.json = g.json || session().global.json;
        if (!session().global.trace.empty() && !g.trace.empty())
          throw UsageError(
              "this shell run is already traced as a whole; drop --trace from the line");
      });
    } else if (mode == RunMode::remote) {
      // The served board was built when the server started; files named here would be
      // the server's.
      app.parse_complete_callback([&] {
        if (!g.scene.empty() || g.board != 0)
          throw UsageError(
              "--scene and --board belong on the serve command line; the served board is built");
        if (!g.trace.empty())
          throw UsageError(
              "--trace is not available with --remote: the served board's files are the server's");
        if (app.got_subcommand("serve")) throw UsageError("a served board cannot serve another");
        if (shell->parsed()) {
          if (is_shell != nullptr) *is_shell = true;
          if (script_out != nullptr) *script_out = script;
        }
      });
    } else {
      app.parse_complete_callback([&] {
        // The real board is never served: only the simulated one can be shared safely.
        if (app.got_subcommand("serve") && !g.sim)
          throw UsageError("serve needs --sim: only the simulated board is served");
        // The served board's page is the server's own, at --listen.
        if (app.got_subcommand("serve")) ::unsetenv("TARNIX_SIM_VIEW");
        session().global = g;
        if (shell->parsed()) {
          // The shell itself is run by the caller once parsing is done.
          if (is_shell != nullptr) *is_shell = true;
          if (script_out != nullptr) *script_out = script;
        } else {
          open_session(g);
        }
      });
    }
    app.parse(args);
    return 0;
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::Success&) {
    return 0;
  } catch (const CLI::ParseError& e) {
    // A mistyped command is left over as an argument; name it rather than ask for one.
    if (app.get_subcommands().empty() && !app.remaining().empty())
      std::cerr << where << "unknown command '" << app.remaining().front() << "'\n";
    else
      std::cerr << where << e.what() << "\n";
    if (!shell_line) std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    report(where, e);
    return kExitUsage;
  } catch (const std::exception& e) {
    report(where, e);
    return kExitFailure;
  }
}

namespace {

// Words of a shell line: blanks separate, quotes group, '#' outside quotes ends it.
bool split_line(const std::string& line, std::vector<std::string>& words, std::string& why) {
  words.clear();
  std::string cur;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        cur += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (quote != 0) {
    why = "unterminated quote";
    return false;
  }
  if (in_word) words.push_back(cur);
  return true;
}

void start_shell_trace() {
  Session& s = session();
  if (s.global.trace.empty()) return;
  std::vector<std::pair<std::string, std::string>> wires = i2c_wires(0);
  for (const auto& w : i2c_wires(1)) wires.push_back(w);
  for (const auto& w : spi_wires()) wires.push_back(w);
  for (const auto& w : servo_wires({0, 1, 2, 3, 4, 5, 6, 7})) wires.push_back(w);
  for (int p = 0; p < 4; ++p)
    for (const auto& w : com_wires(p)) wires.push_back(w);
  constexpr uint64_t kShellTraceUnitNs = 10;
  if (!s.lib.simtrace_SetTimescale(kShellTraceUnitNs))
    throw ToolFailure("cannot set the trace's time unit");
  trace_add(wires);
  if (!s.lib.simtrace_Start(s.global.trace.c_str()))
    throw ToolFailure("cannot create the trace file " + s.global.trace);
  s.shell_trace = true;
}

int run_shell(const std::string& script) {
  std::ifstream file;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      std::cerr << "tarnix shell: cannot open " << script << "\n";
      return kExitUsage;
    }
    return run_shell_on(file, script, false);
  }
  return run_shell_on(std::cin, "<stdin>", ::isatty(STDIN_FILENO) != 0);
}

}  // namespace

int run_shell_on(std::istream& input, const std::string& name, bool interactive) {
  Session& s = session();
  std::istream* in = &input;
  try {
    open_session(s.global);
    start_shell_trace();
  } catch (const UsageError& e) {
    report("tarnix shell: ", e);
    return kExitUsage;
  } catch (const std::exception& e) {
    report("tarnix shell: ", e);
    return kExitFailure;
  }
  s.in_shell = true;
  int status = 0;
  std::string line;
  for (size_t number = 1;; ++number) {
    if (interactive) std::cout << "tarnix> " << std::flush;
    if (interactive) catch_interrupts(false);
    if (!std::getline(*in, line)) break;
    catch_interrupts(true);
    const std::string where = interactive ? "" : name + ":" + std::to_string(number) + ": ";
    std::vector<std::string> words;
    std::string why;
    int rc = 0;
    if (!split_line(line, words, why)) {
      std::cerr << where << why << "\n";
      rc = kExitUsage;
    } else if (words.empty()) {
      continue;
    } else if (words[0] == "exit" || words[0] == "quit") {
      break;
    } else if (words[0] == "sleep") {
      try {
        if (words.size() != 2) throw UsageError("sleep takes one number of milliseconds");
        s.lib.delay_ms(static_cast<uint32_t>(parse_number(words[1], 3600000, "sleep time")));
      } catch (const UsageError& e) {
        report(where, e);
        rc = kExitUsage;
      }
    } else {
      rc = run_words(words, where, RunMode::shell_line, nullptr, nullptr);
    }
    // A script stops at its first failing line; at the terminal the user goes on.
    if (rc != 0 && !interactive) {
      status = rc;
      break;
    }
  }
  if (interactive) std::cout << "\n";
  if (s.shell_trace) s.lib.simtrace_Stop();
  return status;
}

}  // namespace tarnix::tool

int main(int argc, char** argv) {
  using namespace tarnix::tool;
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string address, token;
  if (take_remote(words, address, token)) return run_remote(words, address, token);
  std::string script;
  bool is_shell = false;
  int rc = run_words(words, "tarnix: ", RunMode::program, &script, &is_shell);
  if (rc != 0 || !is_shell) return rc;
  return run_shell(script);
}
