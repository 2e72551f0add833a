// SPDX-License-Identifier: MIT
// Real time the simulator spends on the program's accesses and waits.
#include <benchmark/benchmark.h>

#include "common.h"
#include "io.h"
#include "simboard.h"

namespace {

void BM_SimPortRead(benchmark::State& state) {
  simboard_Reset();
  for (auto _ : state) benchmark::DoNotOptimize(io_inpb(0x7B));
}
BENCHMARK(BM_SimPortRead);

void BM_SimConfigRead(benchmark::State& state) {
  simboard_Reset();
  for (auto _ : state) benchmark::DoNotOptimize(read_nb_reg(0x60));
}
BENCHMARK(BM_SimConfigRead);

// A 500 ms controller time-out is a busy poll: this is what one costs in real time.
void BM_SimHalfSecondPoll(benchmark::State& state) {
  simboard_Reset();
  for (auto _ : state) {
    uint32_t t0 = timer_nowtime();
    while (timer_nowtime() - t0 < 500) benchmark::DoNotOptimize(io_inpb(0x7B));
  }
}
BENCHMARK(BM_SimHalfSecondPoll)->Unit(benchmark::kMillisecond);

}  // namespace
