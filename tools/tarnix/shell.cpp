// SPDX-License-Identifier: MIT
// tarnix shell: subcommands line by line on one board, from a script, standard input or
// the terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#if TARNIX_TOOL_LIBEDIT
#include <editline/readline.h>
#endif

#include "live.h"

namespace tarnix::tool {

namespace {

// Words of a shell line: blanks separate, quotes group, '#' outside quotes ends it.
bool split_line(const std::string& line, std::vector<std::string>& words, std::string& why) {
  // Cleared first because the caller may pass a used vector. On a false return it can still hold
  // the words found before the open quote, so they must not be run.
  words.clear();
  std::string cur;
  // Tracked apart from cur so that an empty quoted word counts: '' pushes an empty string, while a
  // run of blanks pushes nothing.
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      // Only the quote character that opened the group closes it; blanks, '#' and the other quote
      // are taken literally, and there is no backslash escape. Closing does not end the word: a"b
      // c"d gives the single word ab cd.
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
      // This also cuts in the middle of a word: a#b yields a, which is pushed after the loop.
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

// Names the wires and sets the time unit before the trace starts, the same order as CommandTrace.
// Without a trace path it does nothing.
void start_shell_trace() {
  Session& s = session();
  if (s.global.trace.empty()) return;
  std::vector<std::pair<std::string, std::string>> wires = i2c_wires(0);
  for (const auto& w : spi_wires()) wires.push_back(w);
  for (const auto& w : servo_wires({0, 1, 2, 3, 4, 5, 6, 7})) wires.push_back(w);
  for (int p = 0; p < 4; ++p)
    for (const auto& w : com_wires(p)) wires.push_back(w);
  constexpr uint64_t kShellTraceUnitNs = 10;
  if (!s.lib.simtrace_SetTimescale(kShellTraceUnitNs))
    throw ToolFailure("cannot set the trace's time unit");
  trace_add(wires);
  start_trace(s.global.trace);
  // Set last, so a throw above leaves it false. While it is set, CommandTrace refuses a --trace on
  // a single line, and run_shell_on knows to stop the trace at the end.
  s.shell_trace = true;
}

constexpr const char* kPrompt = "tarnix> ";

// One line of input; at the terminal with line editing and a history of the run's lines.
bool read_line(std::istream& in, bool interactive, std::string& line) {
#if TARNIX_TOOL_LIBEDIT
  if (interactive) {
    char* got = ::readline(kPrompt);
    // A null pointer is the end of the input. Otherwise the buffer is malloc'd by readline and
    // belongs to this function, hence the copy and the free.
    if (got == nullptr) return false;
    line = got;
    std::free(got);
    if (line.find_first_not_of(" \t") != std::string::npos) ::add_history(line.c_str());
    return true;
  }
#endif
  if (interactive) std::cout << kPrompt << std::flush;
  // A last line without a newline still counts; the result is false only when nothing more could
  // be read.
  return static_cast<bool>(std::getline(in, line));
}

// 'help': the shell's own words and the board commands, or one command's help.
int shell_help(const std::vector<std::string>& words, const std::string& where) {
  if (words.size() > 1) {
    bool known = false;
    for (const auto& [name, what] : command_table()) known = known || name == words[1];
    if (!known || words[1] == "shell") {
      report_text(where, "unknown command '" + shown(words[1]) + "'", 0, session().global.json);
      return kExitUsage;
    }
    // Turns "help i2c detect" into "i2c detect --help". Only the first word was checked against
    // the table; run_words judges the rest.
    std::vector<std::string> asked(words.begin() + 1, words.end());
    asked.push_back("--help");
    return run_words(asked, where, true, nullptr, nullptr);
  }
  std::string out =
      "Shell commands:\n"
      "  help [COMMAND...]  this list, or a command's help: help i2c detect\n"
      "  sleep MS           wait MS milliseconds, a fraction allowed: sleep 0.5\n"
      "  exit, quit         end the run (so does the end of the input)\n"
      "Board commands, each with --help:\n";
  for (const auto& [name, what] : command_table()) {
    if (name == "shell") continue;
    // Pads names to 19 columns: i2c gets 16 blanks, and a name of 19 or more letters still gets
    // one.
    out += "  " + name + std::string(name.size() < 19 ? 19 - name.size() : 1, ' ') + what + "\n";
  }
  std::cout << out << std::flush;
  return 0;
}

}  // namespace

// Picks the input and leaves the run to run_shell_on. A script that cannot be read returns
// kExitUsage before the session is opened.
int run_shell(const std::string& script) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (!script.empty()) {
    // A directory opens as a stream and reads as no lines: a run of nothing that succeeds.
    struct stat st {};
    // A failing stat is not reported here; the open below then fails and gives the message.
    if (::stat(script.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::cerr << "tarnix shell: cannot read " << shown(script) << ": it is a directory\n";
      return kExitUsage;
    }
    file.open(script);
    if (!file) {
      std::cerr << "tarnix shell: cannot open " << shown(script) << "\n";
      return kExitUsage;
    }
    in = &file;
  }
  // Piped or redirected input is treated like a script: no prompt, and the first failing line ends
  // the run.
  const bool interactive = script.empty() && ::isatty(STDIN_FILENO) != 0;
  return run_shell_on(*in, script.empty() ? "<stdin>" : script, interactive);
}

// The stream must outlive the call. Failures to open the session or the trace are reported here
// and become exit statuses.
int run_shell_on(std::istream& input, const std::string& name, bool interactive) {
  Session& s = session();
  std::istream* in = &input;
  try {
    open_session(s.global);
    start_shell_trace();
  } catch (const UsageError& e) {
    report("tarnix shell: ", e, s.global.json);
    return kExitUsage;
  } catch (const std::exception& e) {
    report("tarnix shell: ", e, s.global.json);
    return kExitFailure;
  }
  s.in_shell = true;
  int status = 0;
  std::string line;
  // Blank and comment lines are counted too, so the number in an error message matches the line in
  // the script.
  for (size_t number = 1;; ++number) {
    // Ctrl-C at the prompt ends the program. Once a line is read, catching is switched on again,
    // which also clears a flag left by the line before.
    if (interactive) catch_interrupts(false);
    if (!read_line(*in, interactive, line)) break;
    catch_interrupts(true);
    const std::string where = interactive ? "" : name + ":" + std::to_string(number) + ": ";
    std::vector<std::string> words;
    std::string why;
    int rc = 0;
    if (!split_line(line, words, why)) {
      report_text(where, why, 0, s.global.json);
      rc = kExitUsage;
    } else if (words.empty()) {
      continue;
    } else if (words[0] == "exit" || words[0] == "quit") {
      break;
    } else if (words[0] == "help") {
      rc = shell_help(words, where);
    } else if (words[0] == "sleep") {
      try {
        if (words.size() != 2) throw UsageError("sleep takes one number of milliseconds");
        // The limit of 3600000 ms is 3600000000 us, which still fits the 32-bit argument; "0.5"
        // becomes 500.
        s.lib.delay_us(static_cast<uint32_t>(parse_time_us(words[1], 3600000, "sleep time")));
      } catch (const UsageError& e) {
        report(where, e, s.global.json);
        rc = kExitUsage;
      }
    } else {
      rc = run_words(words, where, true, nullptr, nullptr);
    }
    // A script stops at its first failing line; at the terminal the user goes on.
    if (rc != 0 && !interactive) {
      // Assigned only here, so a terminal run returns 0 even after failed lines, as does a run
      // ended by exit.
      status = rc;
      break;
    }
  }
  if (interactive) std::cout << "\n";
  if (s.shell_trace) s.lib.simtrace_Stop();
  return status;
}

// The option is bound to script by reference, so the string must live until parsing is done.
// Without the argument it stays as the caller set it, and run_shell takes an empty one as standard
// input. The returned subcommand belongs to app.
CLI::App* add_shell(CLI::App& app, std::string& script) {
  CLI::App* shell = app.add_subcommand("shell", "run subcommands line by line on one board");
  shell->add_option("SCRIPT", script, "file of commands (default: the terminal or standard input)");
  shell->footer(
      "Each line is a subcommand without 'tarnix' and the board options: 'i2c detect -y 0'.\n"
      "'sleep MS' waits (on the simulated board in its virtual time; 0.5 for half a ms),\n"
      "'help' lists the commands, '#' starts a comment, 'exit' ends. The board lives as long as "
      "the run, so a ranging started or a servo\n"
      "moved is still there for the next line. In a script an error stops the run with its\n"
      "line number; at the terminal the next line is read, with line editing and a history\n"
      "of the run's lines. With --trace the whole run is\n"
      "recorded: I2C bus 0, the software SPI pins, servo pins 0..7 and COM1..COM4.\n\n"
      "A script, ranging.txt:\n"
      "  i2c transfer -y 0 w2@0x70 0x00 0x51   # start ranging, result in cm\n"
      "  sleep 70\n"
      "  i2c transfer -y 0 w1@0x70 0x02 r2@0x70\n\n"
      "Examples:\n  tarnix --sim shell ranging.txt\n  tarnix --sim shell < ranging.txt\n  tarnix "
      "--sim shell");
  return shell;
}

}  // namespace tarnix::tool
