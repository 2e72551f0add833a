// SPDX-License-Identifier: MIT
// The DOS extender runtime's operations that the DOS platform layer uses: port
// instructions, interrupt masking and the 1193180 Hz clock. Built for DOS they come from
// the runtime's own headers; anywhere else this header only declares them, and a
// stand-in runtime (the layer's tests) defines them.
#pragma once

#if defined(__DJGPP__)
#include <dos.h>
#include <pc.h>
#include <time.h>
#else
extern "C" {
typedef long long uclock_t;
#define UCLOCKS_PER_SEC 1193180
unsigned char inportb(unsigned short port);
unsigned short inportw(unsigned short port);
unsigned long inportl(unsigned short port);
void outportb(unsigned short port, unsigned char value);
void outportw(unsigned short port, unsigned short value);
void outportl(unsigned short port, unsigned long value);
int disable(void);
int enable(void);
uclock_t uclock(void);
}
#endif
