// SPDX-License-Identifier: MIT
// What the library's test twin takes from the simulated board in place of the machine:
// port input and output (configuration cycles are made over them), the time-stamp counter
// and the spin on it, and the board version the scene announces, as plain C functions of
// the board DLL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

#ifdef TARNIX_BUILDING_BOARD
#define TARNIX_BOARD_API extern "C" __declspec(dllexport)
#else
#define TARNIX_BOARD_API extern "C" __declspec(dllimport)
#endif

// `site`: where in the program the read was made (the twin's port function's return
// address), which the board's idle skip tells loops by, as the simulator's own platform
// layer does.
TARNIX_BOARD_API uint32_t board_port_in(uint16_t port, unsigned width, const void* site);
TARNIX_BOARD_API void board_port_out(uint16_t port, unsigned width, uint32_t value);
TARNIX_BOARD_API uint32_t board_tsc_low(void);
TARNIX_BOARD_API void board_spin_ticks(uint64_t ticks);
TARNIX_BOARD_API bool board_take_board_version(int* version);
// The board's virtual milliseconds, its thread stand-in, its refusing heap and its serial
// driver, for the system services a test gives the stand-in COREDLL.dll.
TARNIX_BOARD_API uint32_t board_clock_ms(void);
TARNIX_BOARD_API bool board_thread_read(int* priority);
TARNIX_BOARD_API bool board_thread_set(int priority);
// True while the board is told to refuse allocations (simboard_FailAllocations).
TARNIX_BOARD_API bool board_allocations_fail(void);
// The board's serial driver, the one the simulator's platform layer offers.
namespace tarnix::board {
using SerialLine = tarnix::platform::SerialLine;
using SerialTimeouts = tarnix::platform::SerialTimeouts;
}  // namespace tarnix::board
TARNIX_BOARD_API int board_serial_open(int port);
TARNIX_BOARD_API void board_serial_close(int handle);
TARNIX_BOARD_API bool board_serial_get_line(int handle, tarnix::board::SerialLine* line);
TARNIX_BOARD_API bool board_serial_set_line(int handle, const tarnix::board::SerialLine* line);
TARNIX_BOARD_API bool board_serial_get_timeouts(int handle, tarnix::board::SerialTimeouts* t);
TARNIX_BOARD_API bool board_serial_set_timeouts(int handle, const tarnix::board::SerialTimeouts* t);
TARNIX_BOARD_API bool board_serial_purge(int handle, bool rx, bool tx);
TARNIX_BOARD_API int board_serial_waiting(int handle);
TARNIX_BOARD_API bool board_serial_read(int handle, void* buf, size_t size, size_t* done);
TARNIX_BOARD_API bool board_serial_write(int handle, const void* buf, size_t size, size_t* done);
TARNIX_BOARD_API bool board_serial_drain(int handle);
TARNIX_BOARD_API bool board_serial_set_rts(int handle, bool active);
TARNIX_BOARD_API bool board_serial_set_break(int handle, bool on);
TARNIX_BOARD_API bool board_serial_clear_errors(int handle, unsigned* errors);
TARNIX_BOARD_API bool board_serial_set_queues(int handle, size_t rx, size_t tx);
