// Process-wide state of the AD79x8 converter driver, for its tests.
#pragma once

extern "C" {
extern bool AD79x8_inUse;
extern int AD79x8_currentCoding;
extern unsigned char AD79x8_usedChannels;
extern int AD79x8_numChannels;
extern int AD79x8_readBuffer[8];
}
