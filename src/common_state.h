// SPDX-License-Identifier: MIT
// Process-wide state of the core services, for the library's own modules and its tests.
#pragma once

#include <cstdio>

namespace tarnix::common {
// Every global of the core services back to its value at load time, as a fresh process
// has it (for tests). A log file still open is not closed: err_CloseLogFile first.
void reset_state();
// Where the log goes from the library's loading on, for a platform whose standard error
// stream exists only at run time (its entry point calls this).
void set_load_stream(FILE* stream);
}  // namespace tarnix::common

extern "C" {
extern int ERR_Type;
extern char ERR_MsgBuf[512];
extern FILE* ERR_outputDevice;
extern int VTVer;  // the board version the program set or the machine announced
}
