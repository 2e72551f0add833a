// SPDX-License-Identifier: MIT
// Process-wide state of the AD79x8 converter driver, for its tests.
#pragma once

namespace tarnix::ad79x8 {
// Every global of the converter's layer back to its value at load time, as a fresh
// process has it (for tests).
void reset_state();
}  // namespace tarnix::ad79x8

extern "C" {
extern bool AD79x8_inUse;
extern int AD79x8_currentCoding;
extern unsigned char AD79x8_usedChannels;
extern int AD79x8_numChannels;
extern int AD79x8_readBuffer[8];
// True once ad79x8_ChangeChannels has loaded AD79x8_usedChannels into the converter's
// sequencer, until a single-channel word or the shutdown word ends the sequence.
extern bool AD79x8_sequenceLoaded;
}
