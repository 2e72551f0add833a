// SPDX-License-Identifier: MIT
// The library's entry point, called by the system's loader with the C convention as every
// system callback is. Loading runs no library code but this: the standard error stream
// exists only at run time, so the log stream is set to it when the process attaches,
// before any call can come in. Attaching and detaching threads, and the process's
// detaching, change nothing.
#include "common_state.h"
#include "coredll.h"

namespace {
constexpr int kStandardError = 2;
}

extern "C" tarnix::wince::BOOL __cdecl DllMain(tarnix::wince::HANDLE, tarnix::wince::DWORD reason,
                                               void*) {
  if (reason == tarnix::wince::DLL_PROCESS_ATTACH)
    tarnix::common::set_load_stream(tarnix::wince::_getstdfilex(kStandardError));
  return 1;
}
