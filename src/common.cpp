// SPDX-License-Identifier: MIT
// Core services, the library's ground floor: the error slot, the log stream, allocation
// that ends the process instead of failing, and the board version the program set or the
// machine announced. Every other module calls these; they call nothing of the library but
// the platform layer.
#include "common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common_state.h"
#include "export.h"
#include "platform/platform.h"

namespace {

constexpr int kExitNoMemory = 2;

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

namespace {
// The stream a freshly loaded library logs to, which a reset gives back.
#ifdef TARNIX_LOG_STREAM_SET_AT_LOAD
FILE* g_load_stream = nullptr;
#else
FILE* g_load_stream = stderr;
#endif
}  // namespace

void tarnix::common::set_load_stream(FILE* stream) {
  g_load_stream = stream;
  ERR_outputDevice = stream;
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

// --- Board version -------------------------------------------------------------------------
namespace {

constexpr int kErrUnknownVersion = 801;
constexpr int kBoardVersions[] = {VTVER_50,  VTVER_97,  VTVER_98, VTVER_99,
                                  VTVER_100, VTVER_101, VTVER_110};

// The machine's announcement (a simulated board's scene) takes effect where the version is
// next looked at; a version the program sets afterwards holds over it.
void take_announced_version() {
  int announced = 0;
  if (tarnix::platform::take_board_version(&announced)) VTVer = announced;
}

}  // namespace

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

void tarnix::common::reset_state() {
  ERR_Type = 0;
  std::memset(ERR_MsgBuf, 0, sizeof ERR_MsgBuf);
  ERR_outputDevice = g_load_stream;
  VTVer = VTVER_100;
}
