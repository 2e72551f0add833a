// SPDX-License-Identifier: MIT
// Process-wide state of the core services, for the library's own modules and its tests.
#pragma once

#include <cstdio>

extern "C" {
extern int ERR_Type;
extern char ERR_MsgBuf[512];
extern FILE* ERR_outputDevice;
}
