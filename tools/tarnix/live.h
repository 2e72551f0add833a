// SPDX-License-Identifier: MIT
// The served board: `tarnix serve` holds one, `--remote` runs a command on it. Both go
// through the live view module (libtarnix_simview), which holds the HTTP side, so the
// tool itself links no network code.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "tool.h"

namespace tarnix::tool {

// How a command line is run: the program's own, a line of a shell run, or a command a
// client sent to the served board (on the board it was built for, no board options).
enum class RunMode { program, shell_line, remote };

// run_words (tool.h) with the mode told: the exit status it earns. A shell is not run:
// its script name is handed back with *is_shell set.
int run_words_as(const std::vector<std::string>& words, const std::string& where, RunMode mode,
                 std::string* script_out, bool* is_shell);
// Runs a shell over `in`; `name` stands for the script in messages.
int run_shell_on(std::istream& in, const std::string& name, bool interactive);

// While set, interrupted() is also true when `cancelled` says so (a served command whose
// client has gone). Set and cleared on the board's thread.
void set_cancel_source(std::function<bool()> cancelled);
// Makes interrupted() true, as Ctrl-C does; safe in a signal handler and from any thread.
void request_interrupt();

// The live view module beside the simulator library `lib` was loaded from. Throws
// ToolFailure.
void* load_view_module(const Library& lib);

// `tarnix serve`.
void add_serve(CLI::App& app, GlobalOptions& global);

// The address and token of --remote in `words` (taken out of them) or of TARNIX_REMOTE
// and TARNIX_TOKEN; false when the command is for this process.
bool take_remote(std::vector<std::string>& words, std::string& address, std::string& token);
// Runs `words` on the served board at `address`: its output here, its exit status.
int run_remote(const std::vector<std::string>& words, const std::string& address,
               const std::string& token);

}  // namespace tarnix::tool
