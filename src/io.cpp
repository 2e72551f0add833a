// SPDX-License-Identifier: MIT
// Hardware access: port I/O, PCI configuration cycles, bridge-register short forms,
// nestable interrupt masking, I/O sections, CPU identification, clock decoding and the
// board-version check. The check lives here rather than in a file of its own: it
// identifies the processor (io_CpuID) and the first opening calls it, so apart from this
// file it would both call hardware access and be called by it.
#include "io.h"

#include <array>

#include "common.h"
#include "export.h"
#include "io_state.h"
#include "platform/platform.h"
#include "south_bridge.h"

namespace plat = tarnix::platform;

namespace {

constexpr uint32_t kNorthBridge = 0x80000000u;    // bus 0, device 0, function 0
constexpr uint32_t kSouthBridge = 0x80003800u;    // bus 0, device 7, function 0
constexpr uint32_t kIdeController = 0x80006000u;  // bus 0, device 12, function 0

constexpr uint8_t kNbRevision = 0x08;
constexpr uint8_t kSbRevision = tarnix::sb::kRevision;
constexpr uint8_t kNbClocks = 0x60;
constexpr uint8_t kNbSignature = 0x90;

using tarnix::io::kSections;
constexpr int kErrNoSection = 101;
constexpr int kErrUnrecognizedCpu = 102;
constexpr int kErrNoPortPermission = 103;
constexpr int kErrUnmatchedVersion = 800;

// Versions 50, 101 and 110 carry the V3 processor; the older boards carry the V1.
int required_cpu(int version) {
  return (version == VTVER_50 || version == VTVER_101 || version == VTVER_110) ? CPU_QZR2_V3
                                                                               : CPU_QZR2_V1;
}

// Packs the first character into the lowest byte, the order in which a register doubleword holds
// its bytes: "QZR1" becomes 0x31525A51. The array parameter counts the terminator, so only
// four-character literals compile.
constexpr uint32_t signature(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} | uint32_t{static_cast<uint8_t>(s[1])} << 8 |
         uint32_t{static_cast<uint8_t>(s[2])} << 16 | uint32_t{static_cast<uint8_t>(s[3])} << 24;
}
constexpr uint32_t kSigQzr1 = signature("QZR1");
constexpr uint32_t kSigQzr2 = signature("QZR2");
constexpr uint32_t kSigQzr3 = signature("QZR3");
constexpr uint32_t kSigQzr5 = signature("QZR5");
constexpr uint32_t kIdeV1 = 0x101017F3;
constexpr uint32_t kIdeV2 = 0x101117F3;
constexpr uint32_t kIdeV2Alt = 0x24DB8086;

// Indexed by a three-bit code, so the eight entries cover each value the mask lets through; code 3
// gives 266.
constexpr std::array<uint32_t, 8> IO_dramCLKTable{166, 200, 233, 266, 300, 333, 366, 400};
// A zero marks a code without a clock. Entry 1 is never looked up, because decode_clocks handles
// that code first. The five-bit field reaches 31 but the table ends at 27, hence the size check
// before indexing.
constexpr std::array<uint32_t, 28> IO_cpuCLKTable1{
    0,    0,    500,  600,  700,  800,  833,  866,  900,  933,  966,  1000, 1033, 1066,
    1100, 1133, 1166, 1200, 1233, 1266, 1300, 1333, 1366, 1400, 1433, 1466, 1500, 0};
// Differs from the first table only at codes 6 to 12: code 6 means 833 there and 900 here.
constexpr std::array<uint32_t, 28> IO_cpuCLKTable2{
    0,    0,    500,  600,  700,  800,  900,  933,  966,  1000, 1033, 1066, 1066, 1066,
    1100, 1133, 1166, 1200, 1233, 1266, 1300, 1333, 1366, 1400, 1433, 1466, 1500, 0};
// North-bridge register 0x60: the DRAM clock code in bits 10..8, the CPU clock code in
// bits 4..0.
constexpr unsigned kDramFieldShift = 8;
constexpr uint32_t kDramFieldMask = 0x7;
constexpr uint32_t kCpuFieldMask = 0x1F;
constexpr unsigned kCpuFieldEqualsDram = 1;

// Reads the containing doubleword and shifts the addressed byte down to bit 0, filling with zeros
// from above. With 0x11223344 in the register, an address ending in binary 10 yields 0x1122. A
// word read at byte 3 therefore has only its low half from the device.
uint32_t config_read(uint32_t addr) {
  io_DisableIRQ();
  uint32_t d = plat::pci_read(addr & ~3u);
  io_EnableIRQ();
  return d >> (8 * (addr & 3u));
}

// Byte and word writes replace their bits of the containing doubleword; bits shifted
// past bit 31 (a word at byte 3) are dropped.
void config_write(uint32_t addr, uint32_t value, uint32_t width_mask) {
  // A byte at offset 2 gives shift 16, so the mask 0xFF becomes 0xFF0000 and the value moves along
  // with it.
  unsigned shift = 8 * (addr & 3u);
  io_DisableIRQ();
  plat::pci_write(addr & ~3u, value << shift, width_mask << shift);
  io_EnableIRQ();
}

// Example: r = 0x306 gives DRAM code 3, so 266, and CPU code 6, so 833 on CPU_QZR2_V3 and 900 on
// the other driven processors.
void decode_clocks(int cpu) {
  uint32_t r = config_read(kNorthBridge + kNbClocks);
  // Must be set before the CPU field is examined, since the equal-clock case copies it.
  IO_dramClk = IO_dramCLKTable[(r >> kDramFieldShift) & kDramFieldMask];
  unsigned field = r & kCpuFieldMask;
  if (field == kCpuFieldEqualsDram) {
    IO_cpuClk = IO_dramClk;
    return;
  }
  const auto& table = cpu == CPU_QZR2_V3 ? IO_cpuCLKTable1 : IO_cpuCLKTable2;
  // Fields without a clock (0, 27 and beyond the table) keep the last known clock:
  // delay_us counts its ticks by it, so it must never become 0.
  if (field < table.size() && table[field] != 0) IO_cpuClk = table[field];
}

// The gate for opening hardware access. Processors that io_CpuID can name but that are not listed
// here, CPU_QZR2_OTHER among them, are refused like unknown ones.
bool driven(int cpu) {
  return cpu == CPU_QZR2_V1 || cpu == CPU_QZR2_V2 || cpu == CPU_QZR2_V3;
}

// What io_CpuID read is the machine's only if the system showed the whole space: a
// process that may read just the header sees the signature as all ones.
void record_unidentified() {
  // Meaningful only after io_CpuID has run: a platform may learn that space is hidden from the
  // reads themselves, as the Linux backend does.
  if (plat::pci_hidden())
    err_SetMsg(kErrNoPortPermission, "no permission to read PCI configuration space");
  else
    err_SetMsg(kErrUnrecognizedCpu, "unrecognized CPU");
}

void report_no_port_permission() {
  err_SetMsg(kErrNoPortPermission, "no permission to access I/O ports");
}

#ifndef TARNIX_NO_STATIC_CONSTRUCTORS
// What a platform that must not touch an unknown machine asks before a port instruction
// or configuration write made while the processor is not known to be the board's, and
// the refusals it records. They are handed to the platform when the library is loaded: a
// register call made before any opening may already need them. (The Windows CE library
// runs no static constructor, and its platform, which executes port instructions without
// a grant, needs no hooks.)
bool identify_for_access() {
  if (driven(io_CpuID())) return true;
  record_unidentified();
  return false;
}
void report_config_write_refused() {
  err_SetMsg(kErrNoPortPermission, "no permission to write PCI configuration space");
}
[[maybe_unused]] const bool kHooksHanded = [] {
  plat::set_access_hooks(plat::AccessHooks{identify_for_access, report_no_port_permission,
                                           report_config_write_refused});
  return true;
}();
#endif

}  // namespace

extern "C" {
// Nesting depth of io_DisableIRQ calls; configuration accesses raise it too while they run.
int IO_edIrqCnt = 0;
// Outside io_Init and io_Close, true exactly while at least one entry of IO_sections is true.
bool IO_inUse = false;
bool IO_sections[kSections] = {};
// The section held by the io_init and io_close pair, -1 when none. Sections from io_Init belong to
// their callers and are not recorded here.
int IO_ioSection = -1;
// Both clocks hold these starting values until an opening succeeds, and closing does not reset
// them.
uint32_t IO_cpuClk = 1000;
uint32_t IO_dramClk = 300;
}

// --- Ports ----------------------------------------------------------------------------
TARNIX_API uint8_t io_inpb(uint16_t port) {
  return plat::port_in8(port);
}
TARNIX_API void io_outpb(uint16_t port, uint8_t value) {
  plat::port_out8(port, value);
}
TARNIX_API uint16_t io_inpw(uint16_t port) {
  return plat::port_in16(port);
}
TARNIX_API void io_outpw(uint16_t port, uint16_t value) {
  plat::port_out16(port, value);
}
TARNIX_API uint32_t io_inpdw(uint16_t port) {
  return plat::port_in32(port);
}
TARNIX_API void io_outpdw(uint16_t port, uint32_t value) {
  plat::port_out32(port, value);
}

// --- PCI configuration space ------------------------------------------------------------
TARNIX_API uint8_t io_inpcib(uint32_t addr) {
  return static_cast<uint8_t>(config_read(addr));
}
TARNIX_API uint16_t io_inpciw(uint32_t addr) {
  return static_cast<uint16_t>(config_read(addr));
}
TARNIX_API uint32_t io_inpcidw(uint32_t addr) {
  return config_read(addr);
}
TARNIX_API void io_outpcib(uint32_t addr, uint8_t value) {
  config_write(addr, value, 0xFFu);
}
TARNIX_API void io_outpciw(uint32_t addr, uint16_t value) {
  config_write(addr, value, 0xFFFFu);
}
TARNIX_API void io_outpcidw(uint32_t addr, uint32_t value) {
  io_DisableIRQ();
  plat::pci_write(addr & ~3u, value, 0xFFFFFFFFu);
  io_EnableIRQ();
}

// --- Bridge short forms -------------------------------------------------------------------
// The same six register-index forms over the configuration-space calls for each bridge.
TARNIX_API uint8_t read_nb_regb(uint8_t idx) {
  return io_inpcib(kNorthBridge + idx);
}
TARNIX_API uint16_t read_nb_regw(uint8_t idx) {
  return io_inpciw(kNorthBridge + idx);
}
TARNIX_API uint32_t read_nb_reg(uint8_t idx) {
  return io_inpcidw(kNorthBridge + idx);
}
TARNIX_API void write_nb_regb(uint8_t idx, uint8_t v) {
  io_outpcib(kNorthBridge + idx, v);
}
TARNIX_API void write_nb_regw(uint8_t idx, uint16_t v) {
  io_outpciw(kNorthBridge + idx, v);
}
TARNIX_API void write_nb_reg(uint8_t idx, uint32_t v) {
  io_outpcidw(kNorthBridge + idx, v);
}
TARNIX_API uint8_t read_sb_regb(uint8_t idx) {
  return io_inpcib(kSouthBridge + idx);
}
TARNIX_API uint16_t read_sb_regw(uint8_t idx) {
  return io_inpciw(kSouthBridge + idx);
}
TARNIX_API uint32_t read_sb_reg(uint8_t idx) {
  return io_inpcidw(kSouthBridge + idx);
}
TARNIX_API void write_sb_regb(uint8_t idx, uint8_t v) {
  io_outpcib(kSouthBridge + idx, v);
}
TARNIX_API void write_sb_regw(uint8_t idx, uint16_t v) {
  io_outpciw(kSouthBridge + idx, v);
}
TARNIX_API void write_sb_reg(uint8_t idx, uint32_t v) {
  io_outpcidw(kSouthBridge + idx, v);
}

// --- Interrupt masking ----------------------------------------------------------------------
TARNIX_API void io_DisableIRQ(void) {
  // Tested before the increment, so only the step from 0 to 1 masks. A configuration access inside
  // a masked stretch goes 1, 2, 1 and leaves interrupts masked.
  if (IO_edIrqCnt == 0) plat::irq_mask();
  ++IO_edIrqCnt;
}

// The outermost call always unmasks, even when nothing was masked.
TARNIX_API void io_EnableIRQ(void) {
  // Stopping at zero keeps a surplus call from unbalancing later pairs.
  if (IO_edIrqCnt > 0) --IO_edIrqCnt;
  if (IO_edIrqCnt == 0) plat::irq_unmask();
}

TARNIX_API void io_SetISASpeed(int fast) {
  using tarnix::sb::IsaFast;
  tarnix::sb::write(IsaFast::with(tarnix::sb::read<tarnix::sb::PinFunction>(), fast != 0 ? 1 : 0));
}

// --- CPU identification ------------------------------------------------------------------
TARNIX_API int io_CpuID(void) {
  // The signature alone settles everything except QZR2, whose variants need both bridge revisions
  // and the IDE controller's first register.
  uint32_t sig = read_nb_reg(kNbSignature);
  if (sig == kSigQzr1) return CPU_QZR1;
  if (sig == kSigQzr3) return CPU_QZR3;
  if (sig == kSigQzr5) return CPU_QZR5;
  if (sig != kSigQzr2) return CPU_UNRECOGNIZED;
  uint8_t north = read_nb_regb(kNbRevision);
  uint8_t south = read_sb_regb(kSbRevision);
  uint32_t ide = io_inpcidw(kIdeController);
  bool ide_v2 = ide == kIdeV2 || ide == kIdeV2Alt;
  if (north == 1 && south == 1 && ide == kIdeV1) return CPU_QZR2_V1;
  // Revisions 1 and 2 with kIdeV2 give CPU_QZR2_V2; revisions 2 and 2 give CPU_QZR2_V3. A mix such
  // as 2 and 2 with kIdeV1 falls through to CPU_QZR2_OTHER.
  if (north == 1 && south == 2 && ide_v2) return CPU_QZR2_V2;
  if (north == 2 && south == 2 && ide_v2) return CPU_QZR2_V3;
  return CPU_QZR2_OTHER;
}

TARNIX_API uint32_t io_GetCPUCLK(void) {
  return IO_cpuClk;
}
TARNIX_API uint32_t io_GetDRAMCLK(void) {
  return IO_dramClk;
}
TARNIX_API bool io_InUse(void) {
  return IO_inUse;
}

// --- Board version check -------------------------------------------------------------------
TARNIX_API bool tarnix_CheckVTVer(void) {
  int cpu = io_CpuID();
  if (cpu == required_cpu(tarnix_GetVTVer())) return true;
  err_SetMsg(kErrUnmatchedVersion, "unmatched Vantrel version");
  return false;
}

// --- I/O sections ----------------------------------------------------------------------------
TARNIX_API void io_Close(int section) {
  // The range check lets a caller pass on the -1 of a failed io_Init without effect.
  if (!IO_inUse || section < 0 || section >= kSections) return;
  IO_sections[section] = false;
  for (bool open : IO_sections)
    if (open) return;
  IO_inUse = false;
  plat::io_release();
}

TARNIX_API int io_Init(void) {
  if (IO_inUse) {
    for (int n = 0; n < kSections; ++n) {
      if (!IO_sections[n]) {
        IO_sections[n] = true;
        return n;
      }
    }
    err_SetMsg(kErrNoSection, "no free I/O section is available");
    return -1;
  }

  // First opening: identify the board before any port instruction is executed.
  IO_sections[0] = true;
  IO_inUse = true;
  int cpu = io_CpuID();
  if (!driven(cpu)) {
    io_Close(0);
    record_unidentified();
    return -1;
  }
  if (!tarnix_CheckVTVer()) {
    io_Close(0);
    return -1;
  }
  if (!plat::io_acquire()) {
    io_Close(0);
    report_no_port_permission();
    return -1;
  }
  decode_clocks(cpu);
  return 0;
}

// Repeated calls share one section and are not counted, so a single io_close gives it back. After
// a failure the section stays -1 and the next call tries again.
TARNIX_API bool io_init(void) {
  if (IO_ioSection != -1) return true;
  IO_ioSection = io_Init();
  return IO_ioSection != -1;
}

TARNIX_API void io_close(void) {
  if (IO_ioSection == -1) return;
  io_Close(IO_ioSection);
  IO_ioSection = -1;
}

void tarnix::io::reset_state() {
  IO_edIrqCnt = 0;
  IO_inUse = false;
  for (bool& taken : IO_sections) taken = false;
  IO_ioSection = -1;
  IO_cpuClk = 1000;
  IO_dramClk = 300;
}
