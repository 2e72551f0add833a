// SPDX-License-Identifier: MIT
// Marks the simulator's C API for export; everything else in sim/ stays hidden.
#pragma once
#define SIM_API extern "C" __attribute__((visibility("default")))
