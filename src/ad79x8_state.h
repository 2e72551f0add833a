// Process-wide state of the AD79x8 converter driver, for its tests.
#pragma once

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
