// SPDX-License-Identifier: MIT
// The platform layer: everything the library needs from the machine it runs on.
//
// Modules in src/ reach ports, clocks, threads and serial drivers only through these
// functions. Two implementations exist: platform/linux (the real board) and sim/platform
// (the built-in simulated board). A program picks one by the library variant it links.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// The port and clock functions are the library's own: nothing outside the library calls
// them. Said to the compiler (hidden), a call to one is a direct call, so a function that
// only hands its call on (the exported port and clock functions) jumps on even in
// position-independent 32-bit code, and the simulated platform sees the program's own
// call site.
#if defined(__ELF__)
#define TARNIX_PLATFORM_OWN __attribute__((visibility("hidden")))
#else
#define TARNIX_PLATFORM_OWN
#endif

namespace tarnix::platform {

// --- Port I/O -------------------------------------------------------------------------
TARNIX_PLATFORM_OWN uint8_t port_in8(uint16_t port);
TARNIX_PLATFORM_OWN uint16_t port_in16(uint16_t port);
TARNIX_PLATFORM_OWN uint32_t port_in32(uint16_t port);
TARNIX_PLATFORM_OWN void port_out8(uint16_t port, uint8_t value);
TARNIX_PLATFORM_OWN void port_out16(uint16_t port, uint16_t value);
TARNIX_PLATFORM_OWN void port_out32(uint16_t port, uint32_t value);

// --- PCI configuration space ----------------------------------------------------------
// `addr` is a mechanism #1 address with bits 1..0 clear. pci_write replaces only the bits
// set in `mask` of the doubleword, in one address cycle; the other bits keep the values
// the device holds. `mask` covers whole, consecutive bytes (a byte, a word or the
// doubleword), the only writes configuration cycles make.
uint32_t pci_read(uint32_t addr);
void pci_write(uint32_t addr, uint32_t value, uint32_t mask);
// True once the system has shown this process only part of a device's configuration
// space (Linux shows a process without CAP_SYS_ADMIN the first 64 bytes): reads beyond
// it came back as all ones, not from the device.
bool pci_hidden();

// --- Processor interrupts ---------------------------------------------------------------
// User-space builds cannot mask interrupts; there these do nothing and the library only
// counts the nesting.
void irq_mask();
void irq_unmask();

// --- Port permission --------------------------------------------------------------------
// io_acquire: the first opening of an I/O section, once the processor was identified as
// the board's. False: the system refused. io_release: the last closing; hardware access
// is unopened again.
// A platform that needs permission or a known machine for a port instruction or a
// configuration write made outside these (a register call before any opening) gets both
// on demand: it has the processor identified by the hook hardware access handed it
// (AccessHooks) and on another machine makes no access at all.
bool io_acquire();
void io_release();

// What a platform that must not touch a machine it does not know may ask of hardware
// access, handed down to it so that the platform calls nothing above it. Hardware access
// hands them over once, when the library is loaded, before any call can come in: a
// register call made before any opening may already need them. They are for the cold
// paths (an access the platform has not yet permitted, a refusal), never the port path
// itself. A platform that needs none keeps none.
struct AccessHooks {
  // Identifies the processor as the first opening does. True for a processor the library
  // drives; otherwise the reason is recorded (102, or 103 when the system hides
  // configuration space) and the access must not be made.
  bool (*identify)();
  // The platform refused an access: these record 103 "no permission to access I/O ports"
  // and 103 "no permission to write PCI configuration space".
  void (*ports_refused)();
  void (*config_write_refused)();
};
void set_access_hooks(const AccessHooks& hooks);

// --- Time -------------------------------------------------------------------------------
TARNIX_PLATFORM_OWN uint32_t clock_ms();  // milliseconds, arbitrary origin; only differences count
TARNIX_PLATFORM_OWN uint32_t tsc_low();   // low 32 bits of the time-stamp counter
// Returns once the time-stamp counter has moved on by `ticks` from its first reading: a
// busy wait on the counter. The simulated board ends it at once, at the instant of the
// reading that would have ended the spin.
TARNIX_PLATFORM_OWN void spin_ticks(uint64_t ticks);

// The spin as a processor makes it, on `read` (the low 32 bits of its counter). The wait
// is counted in 64 bits from the differences of successive readings: each difference
// spans one pass, far less than the counter's wrap, so waits longer than 2^32 ticks
// (4.29 s at 1000 MHz) end on time as well.
template <class Read>
inline void spin_on_counter(uint64_t ticks, Read read) {
  uint64_t elapsed = 0;
  uint32_t last = read();
  while (elapsed < ticks) {
    uint32_t now = read();
    elapsed += static_cast<uint32_t>(now - last);
    last = now;
  }
}

// --- Board version ----------------------------------------------------------------------
// The board version the machine announced since the last call, taken once: true with
// *version set. A simulated board announces the version its scene names; the real board
// announces none (its version is the program's to say, tarnix_SetVTVer).
bool take_board_version(int* version);

// --- Thread priority --------------------------------------------------------------------
inline constexpr int kPriorityError = INT_MIN;  // thread_priority() could not read it
int thread_priority();
bool set_thread_priority(int priority);
int highest_priority();

// --- Heap and process end ---------------------------------------------------------------
void* heap_alloc(std::size_t size);
void* heap_realloc(void* ptr, std::size_t size);
[[noreturn]] void process_exit(int status);

// --- Serial driver ----------------------------------------------------------------------
// Ports are numbered 0..3 (COM1..COM4). A handle is a small non-negative int, -1 none.
inline constexpr int kSerialPorts = 4;

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneHalf, Two };

struct SerialLine {
  uint32_t baud;
  uint8_t data_bits;  // 5..8
  Parity parity;
  StopBits stop_bits;
};

// Read time-outs follow the usual interval/multiplier/constant model, in milliseconds.
// All zero: a read returns at once with what is waiting.
struct SerialTimeouts {
  uint32_t read_interval;
  uint32_t read_multiplier;
  uint32_t read_constant;
  uint32_t write_multiplier;
  uint32_t write_constant;
};

// Points a port at another device before it is opened (a USB adapter, a pty); a null
// path gives the port its default device back. False for a port out of range, a path
// that does not fit, or a port that is open now.
bool serial_set_device(int port, const char* path);

int serial_open(int port);
void serial_close(int handle);
bool serial_get_line(int handle, SerialLine* line);
bool serial_set_line(int handle, const SerialLine& line);
bool serial_get_timeouts(int handle, SerialTimeouts* timeouts);
bool serial_set_timeouts(int handle, const SerialTimeouts& timeouts);
bool serial_purge(int handle, bool rx, bool tx);
int serial_waiting(int handle);  // bytes waiting to be read, -1 on failure
bool serial_read(int handle, void* buf, std::size_t size, std::size_t* done);
bool serial_write(int handle, const void* buf, std::size_t size, std::size_t* done);
// Returns once the driver has handed every written byte to the UART. The last of them
// may still be in the UART's FIFO and shifter; its line status register tells when the
// transmitter is empty. (A driver that waits for the line itself is as good.)
bool serial_drain(int handle);
bool serial_set_rts(int handle, bool active);
// A break holds the transmit line at space for as long as it is on.
bool serial_set_break(int handle, bool on);

// Line errors the driver has seen since they were last cleared, as a mask of kLine*.
inline constexpr unsigned kLineOverrun = 0x1;  // a byte came with the receive queue full
inline constexpr unsigned kLineParity = 0x2;
inline constexpr unsigned kLineFraming = 0x4;  // a stop bit read as space
inline constexpr unsigned kLineBreak = 0x8;    // the line was held at space for a frame
// Hands back the pending errors (when `errors` is not null) and clears them.
bool serial_clear_errors(int handle, unsigned* errors);
// Asks for receive and send queues of these sizes in bytes. A driver whose queues have
// a size of their own may keep it; false only when the call itself fails.
bool serial_set_queues(int handle, std::size_t rx, std::size_t tx);

}  // namespace tarnix::platform
