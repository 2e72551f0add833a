// SPDX-License-Identifier: MIT
// The bash completion script of the tool, written from its own command table so that a
// new subcommand or option completes without anyone editing a second list.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace tarnix::tool {

// The script for `complete -F`: subcommands, subcommand groups and options at every
// level, file names after options that take a file.
std::string bash_completion(const CLI::App& app);

}  // namespace tarnix::tool
