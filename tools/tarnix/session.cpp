// The tool's session: the library loaded, the board it drives, the error slot and Ctrl-C.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "tool.h"

namespace tarnix::tool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

}  // namespace

Session& session() {
  static Session s;
  return s;
}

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
  if (opts.sim) {
    bool built =
        opts.scene.empty() ? s.lib.simscene_LoadDefault() : s.lib.simscene_Load(opts.scene.c_str());
    if (!built) {
      std::string text = s.lib.simscene_Error();
      throw ToolFailure(text.empty() ? "cannot build the simulated board" : text);
    }
  }
  if (opts.board != 0 && !s.lib.tarnix_SetVTVer(opts.board))
    library_failed("board version " + std::to_string(opts.board));
  // Stop a long repetition (adc --every, a pulse train) cleanly: the modules it opened
  // are closed on the way out.
  catch_interrupts(true);
}

bool interrupted() {
  return g_interrupted != 0;
}

void catch_interrupts(bool on) {
  g_interrupted = 0;
  std::signal(SIGINT, on ? on_interrupt : SIG_DFL);
}

void clear_error() {
  lib().err_SetMsg(0, nullptr);
}

void library_failed(const std::string& what) {
  Library& l = session().lib;
  int code = l.tarnix_GetErrCode != nullptr ? l.tarnix_GetErrCode() : 0;
  std::string text = l.tarnix_GetErrMsg != nullptr ? l.tarnix_GetErrMsg() : "";
  if (code == 0 && text.empty()) text = "the library recorded no error";
  throw LibraryError(what, code, text);
}

}  // namespace tarnix::tool
