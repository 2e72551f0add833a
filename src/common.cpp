// SPDX-License-Identifier: MIT
// Core services: the error slot, the log stream, the board version, the millisecond time
// base, busy-wait delays and allocation that ends the process instead of failing.
#include "common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common_state.h"
#include "export.h"
#include "io.h"
#include "platform/platform.h"

namespace {

constexpr int kErrUnmatchedVersion = 800;
constexpr int kErrUnknownVersion = 801;
constexpr int kExitNoMemory = 2;

constexpr int kBoardVersions[] = {VTVER_50,  VTVER_97,  VTVER_98, VTVER_99,
                                  VTVER_100, VTVER_101, VTVER_110};

// Versions 50, 101 and 110 carry the V3 processor; the older boards carry the V1.
int required_cpu(int version) {
  return (version == VTVER_50 || version == VTVER_101 || version == VTVER_110) ? CPU_QZR2_V3
                                                                               : CPU_QZR2_V1;
}

// A null format prints nothing: there is no text to write.
void vlog(const char* fmt, va_list ap) {
  if (ERR_outputDevice == nullptr || fmt == nullptr) return;
  std::vfprintf(ERR_outputDevice, fmt, ap);
  std::fflush(ERR_outputDevice);
}

}  // namespace

extern "C" {
int ERR_Type = 0;
char ERR_MsgBuf[512] = "";
#ifdef TARNIX_LOG_STREAM_SET_AT_LOAD
// The Windows CE library's standard error stream exists only at run time: its entry
// point sets the log stream to it when the library is loaded.
FILE* ERR_outputDevice = nullptr;
#else
FILE* ERR_outputDevice = stderr;
#endif
int VTVer = VTVER_100;
}

TARNIX_API void err_SetMsg(int code, const char* fmt, ...) {
  // Formatted with a bounded call: a long message is cut at 511 characters instead of
  // running past the buffer. The text is formed apart from the slot, so a message that
  // quotes the current one (an argument of tarnix_GetErrMsg()) reads it intact. A null
  // format records the code with an empty text.
  char text[sizeof ERR_MsgBuf] = "";
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) text[0] = '\0';
  }
  std::memcpy(ERR_MsgBuf, text, sizeof text);
  ERR_Type = code;
}

TARNIX_API int tarnix_GetErrCode(void) {
  return ERR_Type;
}
TARNIX_API const char* tarnix_GetErrMsg(void) {
  return ERR_MsgBuf;
}

TARNIX_API void errmsg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(fmt, ap);
  va_end(ap);
}

TARNIX_API void errmsg_exit(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(fmt, ap);
  va_end(ap);
  tarnix::platform::process_exit(kExitNoMemory);
}

TARNIX_API void err_CloseLogFile(void) {
  if (ERR_outputDevice != nullptr && ERR_outputDevice != stderr) std::fclose(ERR_outputDevice);
  ERR_outputDevice = stderr;
}

TARNIX_API bool err_SetLogFile(const char* path) {
  err_CloseLogFile();
  if (path == nullptr) {
    ERR_outputDevice = nullptr;
    return true;
  }
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;  // the stream stays standard error
  ERR_outputDevice = f;
  return true;
}

// The machine's announcement (a simulated board's scene) takes effect where the version is
// next looked at; a version the program sets afterwards holds over it.
static void take_announced_version() {
  int announced = 0;
  if (tarnix::platform::take_board_version(&announced)) VTVer = announced;
}

TARNIX_API bool tarnix_SetVTVer(int ver) {
  take_announced_version();
  for (int v : kBoardVersions) {
    if (v == ver) {
      VTVer = ver;
      return true;
    }
  }
  err_SetMsg(kErrUnknownVersion, "unknown Vantrel version");
  return false;
}

TARNIX_API int tarnix_GetVTVer(void) {
  take_announced_version();
  return VTVer;
}

TARNIX_API bool tarnix_CheckVTVer(void) {
  take_announced_version();
  int cpu = io_CpuID();
  if (cpu == required_cpu(VTVer)) return true;
  err_SetMsg(kErrUnmatchedVersion, "unmatched Vantrel version");
  return false;
}

TARNIX_API uint32_t timer_nowtime(void) {
  return tarnix::platform::clock_ms();
}

TARNIX_API void delay_ms(uint32_t ms) {
  uint32_t start = timer_nowtime();
  while (static_cast<uint32_t>(timer_nowtime() - start) < ms) {
  }
}

TARNIX_API void delay_us(uint32_t us) {
  tarnix::platform::spin_ticks(uint64_t{us} * io_GetCPUCLK());
}

TARNIX_API void* mem_alloc(size_t size) {
  // malloc(0) may legitimately return null; ask for one byte so null always means
  // exhausted memory.
  void* p = tarnix::platform::heap_alloc(size != 0 ? size : 1);
  if (p == nullptr) errmsg_exit("ERROR: no enough memory to allocate %zu bytes!", size);
  return p;
}

TARNIX_API void* mem_realloc(void* ptr, size_t size) {
  void* p = tarnix::platform::heap_realloc(ptr, size != 0 ? size : 1);
  if (p == nullptr) errmsg_exit("ERROR: no enough memory to reallocate %zu bytes!", size);
  return p;
}

void tarnix::common::reset_state() {
  ERR_Type = 0;
  std::memset(ERR_MsgBuf, 0, sizeof ERR_MsgBuf);
#ifdef TARNIX_LOG_STREAM_SET_AT_LOAD
  ERR_outputDevice = nullptr;
#else
  ERR_outputDevice = stderr;
#endif
  VTVer = VTVER_100;
}
