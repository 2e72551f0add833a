// SPDX-License-Identifier: MIT
// What the library's test twin takes from the simulated board in place of the
// processor's instructions: port input and output (configuration cycles are made over
// them) and the time-stamp counter, as plain C functions of the board DLL.
#pragma once

#include <cstdint>

#ifdef TARNIX_BUILDING_BOARD
#define TARNIX_BOARD_API extern "C" __declspec(dllexport)
#else
#define TARNIX_BOARD_API extern "C" __declspec(dllimport)
#endif

TARNIX_BOARD_API uint32_t board_port_in(uint16_t port, unsigned width);
TARNIX_BOARD_API void board_port_out(uint16_t port, unsigned width, uint32_t value);
TARNIX_BOARD_API uint32_t board_tsc_low(void);
// The board's virtual milliseconds and its thread stand-in, for the system services a test
// gives the stand-in COREDLL.dll.
TARNIX_BOARD_API uint32_t board_clock_ms(void);
TARNIX_BOARD_API bool board_thread_read(int* priority);
TARNIX_BOARD_API bool board_thread_set(int priority);
