// SPDX-License-Identifier: MIT
// What the tool shows the user: JSON lines, the question before a bus is touched, and
// whether progress lines have a terminal to go to.
#include <unistd.h>

#include <iostream>
#include <string>

#include "tool.h"

namespace tarnix::tool {

void print_json(const nlohmann::json& value) {
  std::cout << value.dump() << std::endl;
}

bool confirm(bool yes, const std::string& plan) {
  if (yes) return true;
  if (session().in_shell)
    throw UsageError("add -y: in a shell run the question would take the next line as its answer");
  std::cerr << "WARNING! This can confuse the I2C bus, cause data loss and worse!\n"
            << plan << "\nContinue? [Y/n] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer.empty() || answer == "y" || answer == "Y" || answer == "yes";
}

bool show_progress() {
  return ::isatty(STDERR_FILENO) != 0;
}

}  // namespace tarnix::tool
