// SPDX-License-Identifier: MIT
// tarnix: the board from the shell. One program for the real board and, with --sim, for
// the simulated one; subcommands for each service, and a shell that runs many of them
// on one board.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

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
    "exits with 2; with --json a failure is {\"error\": {\"code\": ..., \"message\": ...}}\n"
    "on standard output. Numbers are decimal or 0x hex. Every subcommand has --help with\n"
    "examples.\n\n"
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
      ->type_name("VERSION")
      ->transform(number_in(0, INT32_MAX));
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
  shell = add_shell(app, script);
}

}  // namespace

namespace {

// The innermost subcommand the words reached, and the names it offers.
CLI::App* innermost(CLI::App* app) {
  for (;;) {
    const auto parsed = app->get_subcommands();
    if (parsed.empty()) return app;
    app = parsed.front();
  }
}

std::string command_names(CLI::App* app) {
  std::string out;
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
    out += (out.empty() ? "" : ", ") + sub->get_name();
  return out;
}

// A parse error in words that name the actual problem: a mistyped or missing command is
// told as one, with the commands there are.
std::string parse_failure(CLI::App& app, const CLI::ParseError& e) {
  CLI::App* inner = innermost(&app);
  const bool top = inner == &app;
  const std::string path = top ? "" : inner->get_name() + " ";
  const bool has_commands = !command_names(inner).empty();
  std::vector<std::string> left = inner->remaining();
  if (left.empty()) left = app.remaining();
  if (has_commands && !left.empty() && inner->get_subcommands().empty())
    return "unknown " + path + "command '" + shown(left.front()) + "' (" + command_names(inner) +
           ")";
  if (has_commands && inner->get_subcommands().empty() &&
      dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)
    return (top ? std::string("a subcommand is required")
                : inner->get_name() + " needs a subcommand") +
           ": " + command_names(inner);
  return e.what();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> command_table() {
  GlobalOptions g;
  CLI::App app{kDescription, "tarnix"};
  CLI::App* shell = nullptr;
  std::string script;
  build_app(app, g, shell, script);
  std::vector<std::pair<std::string, std::string>> out;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    out.emplace_back(sub->get_name(), sub->get_description());
  return out;
}

int run_words(const std::vector<std::string>& words, const std::string& where, bool shell_line,
              std::string* script_out, bool* is_shell) {
  return run_words_as(words, where, shell_line ? RunMode::shell_line : RunMode::program, script_out,
                      is_shell);
}

int run_words_as(const std::vector<std::string>& words, const std::string& where, RunMode mode,
                 std::string* script_out, bool* is_shell) {
  const bool shell_line = mode == RunMode::shell_line;
  GlobalOptions g;
  CLI::App app{kDescription, "tarnix"};
  CLI::App* shell = nullptr;
  std::string script;
  build_app(app, g, shell, script);
  // Failures are told as JSON when the line or the shell asked for it.
  auto json = [&] { return g.json || (shell_line && session().global.json); };
  try {
    std::vector<std::string> args(words.rbegin(), words.rend());  // CLI11 takes them reversed
    if (shell_line) {
      // The board was chosen when the shell started.
      app.parse_complete_callback([&] {
        if (g.sim || !g.scene.empty() || g.board)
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
        if (!g.scene.empty() || g.board)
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
    relay_library_log();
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
    relay_library_log();
    report_text(where, parse_failure(app, e), 0, json());
    if (!shell_line && !json()) std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    relay_library_log();
    report(where, e, json());
    return kExitUsage;
  } catch (const std::exception& e) {
    relay_library_log();
    report(where, e, json());
    return kExitFailure;
  }
}

}  // namespace tarnix::tool

int main(int argc, char** argv) {
  using namespace tarnix::tool;
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string address, token;
  if (take_remote(words, address, token)) return run_remote(words, address, token);
  std::string script;
  bool is_shell = false;
  int rc = run_words(words, "tarnix: ", false, &script, &is_shell);
  if (rc != 0 || !is_shell) return rc;
  return run_shell(script);
}
