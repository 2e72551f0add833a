// SPDX-License-Identifier: MIT
#include "board.h"

#include <algorithm>
#include <array>

namespace tarnix::sim {

namespace {

// North bridge.
constexpr uint8_t kIdRegister = 0x00;
constexpr uint8_t kRevisionRegister = 0x08;
constexpr uint8_t kClockRegister = 0x60;
constexpr uint8_t kSignatureRegister = 0x90;
constexpr uint32_t kNorthId = 0x602117F3;
constexpr uint32_t kSouthId = 0x603117F3;

// Power-on clock fields: 266 MHz DRAM and field 9 (1000 MHz on the V1/V2 tables).
constexpr int kDefaultCpu = 21;  // the V1 processor, which fits the default board version
constexpr unsigned kDefaultDramField = 3;
constexpr unsigned kDefaultCpuField = 9;

// The signature has five chars only to hold the literal's terminating zero; set_cpu_model loads
// the first four.
struct CpuPreset {
  int code;
  char signature[5];
  uint8_t north_rev;
  uint8_t south_rev;
  uint32_t ide_id;
};

// The identification registers each processor variant carries.
constexpr std::array<CpuPreset, 8> kPresets{{
    {0, "PC86", 1, 1, 0x70108086},
    {10, "QZR1", 1, 1, 0x101017F3},
    {21, "QZR2", 1, 1, 0x101017F3},
    {22, "QZR2", 1, 2, 0x101117F3},
    {23, "QZR2", 2, 2, 0x24DB8086},
    {24, "QZR2", 2, 1, 0x101017F3},
    {30, "QZR3", 1, 1, 0x101117F3},
    {33, "QZR5", 1, 1, 0x101117F3},
}};

// DRAM clock by field, and the processor clock by field for the first and the later
// processor generations (V3 has its own table).
constexpr std::array<uint32_t, 8> kDramMhz{166, 200, 233, 266, 300, 333, 366, 400};
constexpr std::array<uint32_t, 28> kCpuMhzV3{
    0,    0,    500,  600,  700,  800,  833,  866,  900,  933,  966,  1000, 1033, 1066,
    1100, 1133, 1166, 1200, 1233, 1266, 1300, 1333, 1366, 1400, 1433, 1466, 1500, 0};
// A 0 marks a field with no clock of its own. Field 1 never reaches the table, and the other zeros
// end up at kFallbackCpuMhz.
constexpr std::array<uint32_t, 28> kCpuMhzV1{
    0,    0,    500,  600,  700,  800,  900,  933,  966,  1000, 1033, 1066, 1066, 1066,
    1100, 1133, 1166, 1200, 1233, 1266, 1300, 1333, 1366, 1400, 1433, 1466, 1500, 0};
constexpr uint32_t kFallbackCpuMhz = 1000;

}  // namespace

Board::Board() {
  pci.report_to(&guest);
  pci.add_function(0, kNorthDevice, 0, &north);
  pci.add_function(0, kSouthDevice, 0, &south);
  pci.add_function(0, kIdeDevice, 0, &ide);
  north.set(kIdRegister, 4, kNorthId);
  south.set(kIdRegister, 4, kSouthId);
  // set_cpu_model loads these registers through set() after they are marked here, so the mark must
  // not stop set().
  for (ConfigSpace* f : {&north, &south, &ide}) {
    f->set_read_only(kIdRegister, 4);
    f->set_read_only(kRevisionRegister, 1);
  }
  north.set_read_only(kSignatureRegister, 4);
  // Any change to the four bytes at 0x60 recomputes the cached clocks. set_clock_fields relies on
  // this, as it doesn't call update_clocks itself.
  north.subscribe([this](uint8_t idx) {
    if (idx >= kClockRegister && idx < kClockRegister + 4) update_clocks();
  });
  set_cpu_model(kDefaultCpu);
  set_clock_fields(kDefaultDramField, kDefaultCpuField);
}

// The other members are still alive while this body runs, so a component's destructor can still
// call unregister_wire.
Board::~Board() {
  // Components may hold listeners on the core; drop them first, newest first.
  while (!components_.empty()) components_.pop_back();
}

bool Board::set_cpu_model(int code) {
  auto it =
      std::find_if(kPresets.begin(), kPresets.end(), [code](auto& p) { return p.code == code; });
  if (it == kPresets.end()) return false;
  // The first character lands in the lowest byte: "QZR2" becomes 0x32525A51. The cast to uint8_t
  // keeps a negative char from spreading into the higher bytes.
  uint32_t sig = 0;
  for (unsigned i = 0; i < 4; ++i)
    sig |= uint32_t{static_cast<uint8_t>(it->signature[i])} << (8 * i);
  north.set(kSignatureRegister, 4, sig);
  north.set(kRevisionRegister, 1, it->north_rev);
  south.set(kRevisionRegister, 1, it->south_rev);
  ide.set(kIdRegister, 4, it->ide_id);
  cpu_model_ = code;
  // The model picks the clock table but isn't part of the clock register, so no register write
  // would trigger this.
  update_clocks();
  return true;
}

void Board::set_clock_fields(unsigned dram_field, unsigned cpu_field) {
  uint32_t r = north.read32(kClockRegister);
  // Clears bits 10..8 and 4..0 and keeps the rest; the defaults 3 and 9 give 0x309 there. Fields
  // too wide are cut to their low bits.
  r = (r & ~0x71Fu) | (dram_field & 0x7) << 8 | (cpu_field & 0x1F);
  north.set(kClockRegister, 4, r);
}

// With 0x309, DRAM field 3 gives 266 and CPU field 9 gives 1000, or 933 on model 23. Fields 28 to
// 31 lie past the tables and keep the fallback.
void Board::update_clocks() {
  uint32_t r = north.read32(kClockRegister);
  dram_mhz_ = kDramMhz[(r >> 8) & 0x7];
  unsigned field = r & 0x1F;
  uint32_t mhz = kFallbackCpuMhz;
  if (field == 1) {
    mhz = dram_mhz_;
  } else if (field < kCpuMhzV1.size()) {
    uint32_t m = (cpu_model_ == 23 ? kCpuMhzV3 : kCpuMhzV1)[field];
    if (m != 0) mhz = m;
  }
  cpu_mhz_ = mhz;
}

// Pins are searched first, so a pin hides a registered wire of the same name.
Wire* Board::wire(const std::string& name) {
  for (unsigned p = 0; p < Gpio::kPorts; ++p)
    for (unsigned b = 0; b < 8; ++b)
      if (gpio.pin(p, b).name() == name) return &gpio.pin(p, b);
  for (Wire* w : extra_wires_)
    if (w->name() == name) return w;
  return nullptr;
}

// Destroys the component, so references from attach() dangle afterwards. A pointer the board
// doesn't own changes nothing.
void Board::detach(Component* c) {
  std::erase_if(components_, [c](auto& p) { return p.get() == c; });
}

std::atomic<Board*> detail::current_board{nullptr};

}  // namespace tarnix::sim
