// SPDX-License-Identifier: MIT
// The C runtime the modules are compiled against, on the system library's. The
// toolchain's C headers turn a few standard names into functions of their own runtime,
// which the library does not carry: the standard streams become __acrt_iob_func(n), and
// vfprintf and vsnprintf its C99 forms. These are those functions, on COREDLL.dll. Every
// other C function the modules call (fopen, fclose, fflush, malloc, memcpy, ...) keeps
// its name and is the system library's own.
#include <cstdarg>
#include <cstddef>

#include "coredll.h"

namespace {

_iobuf* __cdecl standard_stream(unsigned which) {
  return tarnix::wince::_getstdfilex(static_cast<int>(which));
}

}  // namespace

extern "C" {

// The headers call the stream function through an import pointer.
_iobuf* (*__cdecl standard_stream_pointer)(unsigned)__asm__("__imp____acrt_iob_func") =
    standard_stream;

int __cdecl __mingw_vfprintf(_iobuf* stream, const char* fmt, va_list ap) {
  return tarnix::wince::coredll_vfprintf(stream, fmt, ap);
}

// The system's _vsnprintf neither terminates a text that fills the buffer nor tells the
// length of one that does not fit (it returns -1). One byte is kept for the terminator,
// and a cut text reports the buffer's size: at least as long as what was written, so a
// caller that caps the result at the buffer sees a full buffer.
int __cdecl __mingw_vsnprintf(char* buf, std::size_t size, const char* fmt, va_list ap) {
  if (size == 0) return 0;
  int n = tarnix::wince::coredll_vsnprintf(buf, size - 1, fmt, ap);
  buf[size - 1] = '\0';
  return n < 0 ? static_cast<int>(size) : n;
}

}  // extern "C"
