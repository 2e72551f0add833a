// SPDX-License-Identifier: MIT
// Marks a public definition of the library for export. The library is built with hidden
// visibility, so only functions carrying this mark appear in its dynamic symbol table.
#pragma once
#define TARNIX_API extern "C" __attribute__((visibility("default")))
