// SPDX-License-Identifier: MIT
// --remote ADDR: the command line goes whole to the served board, which runs it as this
// process would and sends back what it printed and its exit status. One request, one
// reply: POST /api/run {"argv": [...], "input": "..."}; the reply is lines of JSON,
// {"stdout": "..."} and {"stderr": "..."} as the command prints, then {"exit": N}.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "live.h"
#include "view_hook_api.h"

namespace tarnix::tool {

namespace {

struct Reply {
  int exit = -1;
  std::string error;
};

void on_line(void* ctx, const char* line, size_t n) {
  auto* reply = static_cast<Reply*>(ctx);
  auto j = nlohmann::json::parse(line, line + n, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  auto text = [&j](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  if (const std::string* out = text("stdout")) {
    std::fwrite(out->data(), 1, out->size(), stdout);
    std::fflush(stdout);
  } else if (const std::string* err = text("stderr")) {
    std::fwrite(err->data(), 1, err->size(), stderr);
  } else if (const std::string* error = text("error")) {
    reply->error = *error;
  } else if (auto it = j.find("exit"); it != j.end() && it->is_number_integer()) {
    reply->exit = it->get<int>();
  }
}

// The script of a shell is read here, where its name means something, and sent along.
bool shell_input(const std::vector<std::string>& words, std::string& input, int& rc) {
  size_t at = 0;
  while (at < words.size() && words[at] != "shell") ++at;
  if (at == words.size()) return true;
  std::string script;
  for (size_t i = at + 1; i < words.size(); ++i)
    if (!words[i].empty() && words[i][0] != '-') {
      script = words[i];
      break;
    }
  std::ifstream file;
  std::istream* in = &std::cin;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      std::cerr << "tarnix shell: cannot open " << script << "\n";
      rc = kExitUsage;
      return false;
    }
    in = &file;
  }
  input.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

void* load_view_module(const Library& lib) {
  std::string dir;
  char real[PATH_MAX];
  if (!lib.path.empty() && ::realpath(lib.path.c_str(), real) != nullptr) {
    dir = real;
    dir = dir.substr(0, dir.rfind('/') + 1);
  }
  // Beside the simulator library in the build tree, below it installed.
  std::string path;
  for (const std::string& candidate :
       {dir + TARNIX_VIEW_MODULE, dir + TARNIX_VIEW_MODULE_DIR "/" TARNIX_VIEW_MODULE}) {
    path = candidate;
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  }
  const char* e = ::dlerror();
  throw ToolFailure("cannot load the live view module " + path + " (" + (e != nullptr ? e : "?") +
                    ")");
}

bool take_remote(std::vector<std::string>& words, std::string& address, std::string& token) {
  if (const char* env = std::getenv("TARNIX_REMOTE")) address = env;
  if (const char* env = std::getenv("TARNIX_TOKEN")) token = env;
  bool named = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--remote" && i + 1 < words.size()) {
      address = words[++i];
      named = true;
    } else if (w.rfind("--remote=", 0) == 0) {
      address = w.substr(9);
      named = true;
    } else {
      rest.push_back(w);
    }
  }
  if (address.empty()) return named;
  // The token stays in the words for `serve`; a client takes it for itself.
  std::vector<std::string> out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--token" && i + 1 < rest.size()) {
      token = rest[++i];
    } else if (rest[i].rfind("--token=", 0) == 0) {
      token = rest[i].substr(8);
    } else {
      out.push_back(rest[i]);
    }
  }
  words = out;
  return true;
}

int run_remote(const std::vector<std::string>& words, const std::string& address,
               const std::string& token) {
  if (address.empty()) {
    std::cerr << "tarnix: --remote needs an address (HOST:PORT)\n";
    return kExitUsage;
  }
  std::string input;
  int rc = 0;
  if (!shell_input(words, input, rc)) return rc;
  // The view module comes with the simulator library; this process builds no board.
  ::unsetenv("TARNIX_SIM_VIEW");
  Library lib;
  std::string why;
  void* module = nullptr;
  try {
    if (!load_library(true, lib, why)) throw ToolFailure(why);
    module = load_view_module(lib);
  } catch (const std::exception& e) {
    std::cerr << "tarnix: " << e.what() << "\n";
    return kExitFailure;
  }
  auto request =
      reinterpret_cast<decltype(&tarnix_view_Request)>(::dlsym(module, "tarnix_view_Request"));
  if (request == nullptr) {
    std::cerr << "tarnix: the live view module lacks tarnix_view_Request\n";
    return kExitFailure;
  }
  nlohmann::json body = {{"argv", words}};
  if (!input.empty()) body["input"] = input;
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Reply reply;
  char reason[256] = "";
  int status = request(address.c_str(), token.c_str(), "/api/run", text.data(), text.size(),
                       on_line, &reply, reason, sizeof reason);
  if (status < 0) {
    std::cerr << "tarnix: cannot reach the served board at " << address << ": " << reason << "\n";
    return kExitFailure;
  }
  if (status != 200 || reply.exit < 0) {
    std::cerr << "tarnix: the served board at " << address << " refused the command: "
              << (reply.error.empty() ? "HTTP status " + std::to_string(status) : reply.error)
              << "\n";
    return status == 400 ? kExitUsage : kExitFailure;
  }
  return reply.exit;
}

}  // namespace tarnix::tool
