// SPDX-License-Identifier: MIT
// The stack pointer around a call into the library, for the tests of the calling
// convention on the Windows CE build's test twin.
#pragma once

#include <cstdint>

namespace tarnix::test {

// Calls `fn(a, b, c)` from assembly, as a caller of a C function does, and returns how far
// the stack pointer moved: -12 when the callee left the three arguments to the caller.
inline int32_t stack_change_of_call(void* fn, uint32_t a, uint32_t b, uint32_t c) {
  struct {
    void* fn;
    uint32_t args[3];
  } call{fn, {a, b, c}};
  int32_t change;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 12(%%edi)\n\t"
      "pushl 8(%%edi)\n\t"
      "pushl 4(%%edi)\n\t"
      "call *(%%edi)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(change)
      : "D"(&call)
      : "ecx", "edx", "esi", "memory", "cc");
  return change;
}

}  // namespace tarnix::test
