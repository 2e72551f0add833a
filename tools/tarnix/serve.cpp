// SPDX-License-Identifier: MIT
// tarnix serve: one simulated board held by one process, paced to real time, for the
// tool's commands (--remote) and the live page. The commands run here, on the board's
// thread, through the same code as on the command line; their output is captured at the
// file descriptors, so whatever a subcommand prints reaches its client unchanged.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "live.h"
#include "view_hook_api.h"

namespace tarnix::tool {

namespace {

constexpr const char* kDefaultListen = "127.0.0.1:8765";

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop(int) {
  g_stop.store(true);
  request_interrupt();
}

// While it lives, file descriptors 1 and 2 write into pipes that a thread of its own
// reads and hands on to the command's client.
class CapturedOutput {
 public:
  explicit CapturedOutput(const SIMVIEW_Output* out) : out_(out) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int o[2], e[2];
    if (::pipe2(o, O_CLOEXEC) != 0) throw ToolFailure("cannot capture a command's output");
    if (::pipe2(e, O_CLOEXEC) != 0) {
      ::close(o[0]);
      ::close(o[1]);
      throw ToolFailure("cannot capture a command's output");
    }
    saved_[0] = ::dup(1);
    saved_[1] = ::dup(2);
    ::dup2(o[1], 1);
    ::dup2(e[1], 2);
    ::close(o[1]);
    ::close(e[1]);
    reader_ = std::thread([this, r1 = o[0], r2 = e[0]] { read(r1, r2); });
  }
  ~CapturedOutput() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::dup2(saved_[0], 1);
    ::dup2(saved_[1], 2);
    ::close(saved_[0]);
    ::close(saved_[1]);
    reader_.join();  // the pipes' last writers are gone: the reader sees both ends close
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

 private:
  void read(int r1, int r2) {
    pollfd fds[2] = {{r1, POLLIN, 0}, {r2, POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          out_->write(out_->sink, i + 1, buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }

  const SIMVIEW_Output* out_;
  int saved_[2] = {-1, -1};
  std::thread reader_;
};

int run_one(void*, const char* const* argv, size_t argc, const char* input, size_t input_len,
            const SIMVIEW_Output* out) {
  std::vector<std::string> words(argv, argv + argc);
  std::istringstream in(std::string(input, input_len));
  std::streambuf* cin_buf = std::cin.rdbuf(in.rdbuf());
  Session& s = session();
  int rc = kExitFailure;
  s.remote = true;
  {
    CapturedOutput captured(out);
    set_cancel_source([out] { return out->cancelled(out->sink); });
    std::string script;
    bool is_shell = false;
    rc = run_words_as(words, "tarnix: ", RunMode::remote, &script, &is_shell);
    if (rc == 0 && is_shell) rc = run_shell_on(in, script.empty() ? "<stdin>" : script, false);
    set_cancel_source(nullptr);
  }
  std::cin.rdbuf(cin_buf);
  std::cin.clear();
  s.in_shell = false;
  s.shell_trace = false;
  s.remote = false;
  return rc;
}

bool should_stop(void*) {
  return g_stop.load();
}

void serve(const std::string& listen, const GlobalOptions& g) {
  Session& s = session();
  if (!s.lib.simview_Start(listen.c_str(), g.token.c_str()))
    throw ToolFailure(std::string("serve: ") + s.lib.simview_Error());
  // The module simview_Start loaded, for the board's side.
  void* module = load_view_module(s.lib);
  auto run_board =
      reinterpret_cast<decltype(&tarnix_view_RunBoard)>(::dlsym(module, "tarnix_view_RunBoard"));
  if (run_board == nullptr) {
    s.lib.simview_Stop();
    throw ToolFailure("the live view module lacks tarnix_view_RunBoard");
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  std::cerr << "tarnix: serving the simulated board at http://" << listen << "/ (Ctrl-C ends)\n"
            << std::flush;
  SIMVIEW_Board board{run_one, should_stop, nullptr};
  run_board(&board);
  s.lib.simview_Stop();
  std::cerr << "tarnix: served board closed\n";
}

}  // namespace

void add_serve(CLI::App& app, GlobalOptions& global) {
  // Parsed into while the command line is read, used by the callback during parsing;
  // one command line is read at a time, on the board's thread.
  static std::string listen_address;
  listen_address = kDefaultListen;
  std::string* listen = &listen_address;
  CLI::App* sub = app.add_subcommand(
      "serve", "hold one simulated board for --remote commands and its live page");
  sub->add_option("--listen", *listen, "HOST:PORT to serve at (default 127.0.0.1:8765)")
      ->type_name("ADDR");
  sub->footer(
      "Holds one simulated board, paced to real time, until Ctrl-C or SIGTERM. Other tarnix\n"
      "commands run on it with --remote ADDR (or TARNIX_REMOTE=ADDR), so they share its\n"
      "state; a browser at http://ADDR/ shows it live. Only loopback unless --listen names\n"
      "another address, which needs --token; every request must then carry the token.\n\n"
      "Examples:\n"
      "  tarnix --sim serve\n"
      "  tarnix --sim --scene scenes/robot.toml serve --listen 127.0.0.1:9000\n"
      "  tarnix --remote 127.0.0.1:8765 i2c set -y 0 0x50 0x10 0xab");
  sub->callback([listen, &global] { serve(*listen, global); });
}

}  // namespace tarnix::tool
