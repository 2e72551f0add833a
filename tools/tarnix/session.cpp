// SPDX-License-Identifier: MIT
// The tool's session: the library loaded, the board it drives, the error slot and Ctrl-C.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>

#include "live.h"

namespace tarnix::tool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// Set from other threads (and signal handlers) of a served board.
std::atomic<bool> g_interrupt_requested{false};
std::function<bool()> g_cancel_source;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

// The library's log stream goes into this in-memory file while the session lives, so that
// a command can tell whether the library refused part of what it was asked (its warnings
// are its only word for that) and pass every line on to the user.
int g_log_fd = -1;
off_t g_log_read = 0;

void capture_library_log(Library& l) {
  g_log_fd = ::memfd_create("tarnix-library-log", 0);
  if (g_log_fd < 0) return;  // the log stays on standard error, unchecked
  const std::string path = "/proc/self/fd/" + std::to_string(g_log_fd);
  if (!l.err_SetLogFile(path.c_str())) {
    ::close(g_log_fd);
    g_log_fd = -1;
  }
}

}  // namespace

Session& session() {
  static Session s;
  return s;
}

// Opens with the options stored in the session, so `global` must be filled in before the first
// call.
Library& lib() {
  Session& s = session();
  if (!s.loaded) open_session(s.global);
  return s.lib;
}

void open_session(const GlobalOptions& opts) {
  Session& s = session();
  if (s.loaded) return;
  if (!opts.sim && !opts.scene.empty()) throw UsageError("--scene needs --sim");
  if (!opts.sim && !opts.trace.empty())
    throw UsageError("--trace needs --sim: only the simulated board can record its wires");
  std::string why;
  if (!load_library(opts.sim, s.lib, why)) throw ToolFailure(why);
  s.loaded = true;
  capture_library_log(s.lib);
  if (opts.sim) {
    bool built =
        opts.scene.empty() ? s.lib.simscene_LoadDefault() : s.lib.simscene_Load(opts.scene.c_str());
    if (!built) {
      std::string text = s.lib.simscene_Error();
      throw ToolFailure(text.empty() ? "cannot build the simulated board" : text);
    }
  }
  if (opts.board && !s.lib.tarnix_SetVTVer(*opts.board))
    library_failed("board version " + std::to_string(*opts.board));
  // Stop a long repetition (adc --every, a pulse train) cleanly: the modules it opened
  // are closed on the way out.
  catch_interrupts(true);
}

bool interrupted() {
  return g_interrupted != 0 || g_interrupt_requested.load() ||
         (g_cancel_source && g_cancel_source());
}

void request_interrupt() {
  g_interrupt_requested.store(true);
}

void set_cancel_source(std::function<bool()> cancelled) {
  g_cancel_source = std::move(cancelled);
}

void catch_interrupts(bool on) {
  g_interrupted = 0;
  g_interrupt_requested.store(false);
  std::signal(SIGINT, on ? on_interrupt : SIG_DFL);
}

void clear_error() {
  lib().err_SetMsg(0, nullptr);
}

void library_failed(const std::string& what) {
  // Takes the table straight from the session, not through lib(), so reporting a failure never
  // starts a load; hence the null checks on both entries.
  Library& l = session().lib;
  int code = l.tarnix_GetErrCode != nullptr ? l.tarnix_GetErrCode() : 0;
  std::string text = l.tarnix_GetErrMsg != nullptr ? l.tarnix_GetErrMsg() : "";
  if (code == 0 && text.empty()) text = "the library recorded no error";
  throw LibraryError(what, code, text);
}

std::string take_library_log() {
  std::string text;
  if (g_log_fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::pread(g_log_fd, buf, sizeof buf, g_log_read);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    g_log_read += n;
  }
  return text;
}

void relay_library_log() {
  const std::string text = take_library_log();
  if (!text.empty()) std::cerr << text << std::flush;
}

void check_library(const std::string& what) {
  Library& l = session().lib;
  if (l.tarnix_GetErrCode != nullptr && l.tarnix_GetErrCode() != 0) library_failed(what);
  check_library_log(what);
}

void check_library_log(const std::string& what) {
  const std::string log = take_library_log();
  const size_t at = log.find("WARNING: ");
  if (at == std::string::npos) {
    if (!log.empty()) std::cerr << log << std::flush;
    return;
  }
  // What came before the refusal is passed on; the refusal itself is the failure's text.
  std::cerr << log.substr(0, at) << std::flush;
  const size_t end = log.find('\n', at);
  throw LibraryError(what, 0, log.substr(at, end == std::string::npos ? end : end - at));
}

}  // namespace tarnix::tool
