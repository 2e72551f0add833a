/* Tarnix AD79x8 converter driver: the AD7908 (8-bit), AD7918 (10-bit) and AD7928
 * (12-bit) 8-channel converters on the SPI bus, single channel or sequencer ("batch"). */
#ifndef TARNIX_AD79X8_H
#define TARNIX_AD79X8_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by every read that failed, and left in a channel entry that got no result. */
#define ADC_READ_FAILED 0x7FFF
#define ADC_CHANNELS 8

/* range argument: 0 selects 0 V..REFIN, any other value 0 V..2 x REFIN. */
#define ADC_RANGE_REFIN 0
#define ADC_RANGE_2REFIN 1
/* coding argument: 1 two's complement, 0 straight binary. */
#define ADC_CODING_BINARY 0
#define ADC_CODING_TWOS 1

/* Frame layer. */
bool ad79x8_RawWrite(unsigned word);
unsigned ad79x8_RawRead(void);
bool ad79x8_WriteCTRLREG(unsigned word);

/* Batch mode and channel control. */
bool ad79x8_Initialize(int channel, int range, int coding);
bool ad79x8_InitializeMCH(unsigned char channels, int range, int coding);
bool ad79x8_Close(void);
bool ad79x8_ChangeChannel(int channel, int range, int coding);
bool ad79x8_ChangeChannels(unsigned char channels, int range, int coding);
bool ad79x8_InUse(void);

/* Reads per part. ReadMCH returns the driver's 8-entry result array, indexed by channel;
 * ReadMCH2 copies it into `values`, which must hold ADC_CHANNELS ints. */
int ad7908_Read(void);
int* ad7908_ReadMCH(void);
void ad7908_ReadMCH2(int* values);
int ad7908_ReadChannel(int channel, int range, int coding);
int ad7918_Read(void);
int* ad7918_ReadMCH(void);
void ad7918_ReadMCH2(int* values);
int ad7918_ReadChannel(int channel, int range, int coding);
int ad7928_Read(void);
int* ad7928_ReadMCH(void);
void ad7928_ReadMCH2(int* values);
int ad7928_ReadChannel(int channel, int range, int coding);

/* The board's converter (an AD7918 on every board version). */
int adc_Read(void);
int* adc_ReadMCH(void);
void adc_ReadMCH2(int* values);
int adc_ReadChannel(int channel, int range, int coding);

#ifdef TARNIX_ADC_SECOND_NAMES
/* Second names of the batch-mode and channel functions, per part and for the board, and
 * adc_ReadCH; built into libraries configured with TARNIX_ADC_SECOND_NAMES. */
#define TARNIX_AD79X8_SECOND_NAME_DECL(prefix)                                 \
  bool prefix##_Init(int channel, int range, int coding);                      \
  bool prefix##_Initialize(int channel, int range, int coding);                \
  bool prefix##_InitMCH(unsigned char channels, int range, int coding);        \
  bool prefix##_InitializeMCH(unsigned char channels, int range, int coding);  \
  bool prefix##_Close(void);                                                   \
  bool prefix##_CloseMCH(void);                                                \
  bool prefix##_ChangeChannel(int channel, int range, int coding);             \
  bool prefix##_ChangeChannels(unsigned char channels, int range, int coding); \
  bool prefix##_InUse(void);
TARNIX_AD79X8_SECOND_NAME_DECL(ad7908)
TARNIX_AD79X8_SECOND_NAME_DECL(ad7918)
TARNIX_AD79X8_SECOND_NAME_DECL(ad7928)
TARNIX_AD79X8_SECOND_NAME_DECL(adc)
#undef TARNIX_AD79X8_SECOND_NAME_DECL
int adc_ReadCH(int channel);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_AD79X8_H */
