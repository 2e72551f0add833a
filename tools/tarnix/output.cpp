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
  if (session().remote && !session().in_shell)
    throw UsageError("add -y: a command on a served board cannot ask its question");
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

namespace {

// The text of a failure, and the library's code in it (0 for the tool's own).
std::string failure_text(const std::exception& e, int& code) {
  code = 0;
  if (const auto* lib_error = dynamic_cast<const LibraryError*>(&e)) {
    code = lib_error->code;
    if (lib_error->code == 0) return std::string(lib_error->what()) + ": " + lib_error->text;
    return std::string(lib_error->what()) + ": error " + std::to_string(lib_error->code) + ": " +
           lib_error->text;
  }
  return e.what();
}

}  // namespace

void report_text(const std::string& where, const std::string& message, int code, bool json) {
  if (json)
    print_json({{"error", {{"code", code}, {"message", message}}}});
  else
    std::cerr << where << message << "\n";
}

void report(const std::string& where, const std::exception& e, bool json) {
  int code = 0;
  const std::string message = failure_text(e, code);
  report_text(where, message, code, json);
}

}  // namespace tarnix::tool
