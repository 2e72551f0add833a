// SPDX-License-Identifier: MIT
// What the library adds to a port or configuration access on the hardware path.
#include <benchmark/benchmark.h>

#include "io.h"
#include "platform/platform.h"

namespace {

// Reads port 0x7B straight from the platform layer as a baseline; the extra time io_inpb takes on
// the same port is the library's share.
void BM_PlatformPortRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarnix::platform::port_in8(0x7B));
}
BENCHMARK(BM_PlatformPortRead);

void BM_LibraryPortRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(io_inpb(0x7B));
}
BENCHMARK(BM_LibraryPortRead);

void BM_LibraryPortReadModifyWrite(benchmark::State& state) {
  // One read plus one write per pass, with bit 4 flipped in between.
  for (auto _ : state) io_outpb(0x9B, static_cast<uint8_t>(io_inpb(0x9B) ^ 0x10));
}
BENCHMARK(BM_LibraryPortReadModifyWrite);

void BM_LibraryBridgeByteWrite(benchmark::State& state) {
  uint8_t v = 0;
  // The unsigned byte wraps from 255 to 0, so consecutive writes differ.
  for (auto _ : state) write_sb_regb(0xCD, v++);
}
BENCHMARK(BM_LibraryBridgeByteWrite);

}  // namespace
