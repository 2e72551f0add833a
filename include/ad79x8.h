/* SPDX-License-Identifier: MIT */
/* Tarnix AD79x8 converter driver: the AD7908 (8-bit), AD7918 (10-bit) and AD7928
 * (12-bit) 8-channel converters on the SPI bus, single channel or sequencer ("batch").
 *
 * Every function here talks to the converter through the SPI service, which must be
 * open first (spi_Init, spi_Initialize, spi_Init2 or spi_InitSW, see spi.h); the openings
 * of batch mode and the ReadChannel reads check it (531), the others do not. Each
 * transfer is one 16-bit frame framed by chip select; before a frame the SPI output is
 * drained, so bytes another SPI user left queued never become part of it. On board
 * version 110 every frame is also wrapped in GPIO port 2 bit 5 low.
 *
 * The converter answers each frame with the conversion chosen by the frame before, so a
 * control word is always followed by an all-zero frame before results are read.
 *
 * Errors (tarnix_GetErrCode, tarnix_GetErrMsg):
 *   510 "fail to write ADC because SPI fails"       a control frame did not get through
 *   510 "fail to read ADC because SPI fails"        a result frame did not get through,
 *                                                   or the SPI output could not drain
 *   510 "fail to read ADC because the converter doesn't respond"
 *                                                   a frame with bit 15 set: nothing
 *                                                   drives the data line
 *   511 "invalid ADC channel"                       a channel outside 0..7
 *   512 "no buffer for ADC results"                 a null result buffer
 *   531 "detect no SPI lib"                         the SPI service is not open
 *   532 "batch mode has been opened"                batch mode is open already
 * An SPI error recorded on the way is replaced by the 510 it causes. */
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
/* coding argument: 1 two's complement, 0 straight binary. Pass only these two: the
 * control word takes every value but 1 as straight binary, while the reads sign-extend
 * after any non-zero coding. */
#define ADC_CODING_BINARY 0
#define ADC_CODING_TWOS 1

/* --- Frame layer -----------------------------------------------------------------------
 * One frame each, with no check of batch mode or of the SPI service's state: open the SPI
 * service first, as for every call here. */

/* Sends `word` (bits 15..0, most significant byte first) as one frame.
 * Returns true when both bytes went out; false with 510 "fail to write ADC because SPI
 * fails" otherwise. Chip select is released whatever happened. */
bool ad79x8_RawWrite(unsigned word);

/* Receives one frame: bit 15 is 0, bits 14..12 name the channel converted, bits 11..0
 * carry the result, left-aligned (AD7928: bits 11..0, AD7918: 11..2, AD7908: 11..4).
 * Returns the frame, or ADC_READ_FAILED with 510 ("fail to read ADC because SPI fails",
 * or "fail to read ADC because the converter doesn't respond" for a frame with bit 15
 * set). An AD7928 frame of 0x7FFF (channel 7 at full scale) is returned as it is, so
 * callers that read AD7928 frames tell it apart by tarnix_GetErrCode. */
unsigned ad79x8_RawRead(void);

/* Writes the control register: ad79x8_RawWrite(word), then, only if that succeeded, an
 * all-zero frame that leaves the register alone. True when both got through; false with
 * 510 "fail to write ADC because SPI fails". */
bool ad79x8_WriteCTRLREG(unsigned word);

/* --- Batch mode and channel control ----------------------------------------------------
 * channel is 0..7; channels is the sequencer mask, sent to the converter as it is: bit 7
 * selects VIN0, bit 6 VIN1, ..., bit 0 VIN7 (0x80 is VIN0 alone); range and coding as
 * above. */

/* Opens batch mode on one channel: needs the SPI service open (else 531 "detect no SPI
 * lib"), refuses while batch mode is open (532 "batch mode has been opened"), then
 * selects the channel as ad79x8_ChangeChannel does (511, 510). False on any failure,
 * with batch mode left closed. */
bool ad79x8_Initialize(int channel, int range, int coding);

/* Opens batch mode on the channel sequence `channels`, with the checks of
 * ad79x8_Initialize (531, 532), then loads the sequence as ad79x8_ChangeChannels does
 * (510). False on any failure, with batch mode left closed. */
bool ad79x8_InitializeMCH(unsigned char channels, int range, int coding);

/* Ends batch mode and powers the converter down (one shutdown frame). True, sending
 * nothing, when batch mode is not open. Batch mode ends even when the shutdown frame
 * fails; the result is then false with 510 "fail to write ADC because SPI fails". */
bool ad79x8_Close(void);

/* Selects one channel with its range and coding for the following reads, in or outside
 * batch mode; a running sequence ends. False with 511 "invalid ADC channel" for a
 * channel outside 0..7 (nothing is sent), or with 510 when a frame fails (the coding the
 * reads use stays the previous one). */
bool ad79x8_ChangeChannel(int channel, int range, int coding);

/* Selects a channel sequence with its range and coding, in or outside batch mode. While
 * batch mode is open and the converter runs this very mask, the sequence only continues
 * with the new range and coding (one control word); otherwise the mask is loaded in full
 * (three frames). False with 510 "fail to write ADC because SPI fails" when a frame fails;
 * the converter then runs no known sequence and the next call loads it in full. */
bool ad79x8_ChangeChannels(unsigned char channels, int range, int coding);

/* True while batch mode is open. Never fails. */
bool ad79x8_InUse(void);

/* --- Reads, one family per part --------------------------------------------------------
 * The families differ only in the result field: AD7908 0..255 (two's complement
 * -128..127), AD7918 0..1023 (-512..511), AD7928 0..4095 (-2048..2047), by the coding of
 * the last channel selection that got through.
 *
 * <part>_Read: one result of the channel selected before (ad79x8_ChangeChannel or
 *   ad79x8_Initialize), or ADC_READ_FAILED with 510 (see ad79x8_RawRead). An AD7928 at
 *   full scale on channel 7 returns 4095 (or -1), not the failure value.
 * <part>_ReadMCH: one pass over the sequence loaded before (ad79x8_ChangeChannels or
 *   ad79x8_InitializeMCH): as many frames as the mask has channels, each stored at the
 *   channel its frame names. Returns the driver's 8-entry array, indexed by channel; an
 *   entry that got no result (outside the mask, or its frame failed with 510) holds
 *   ADC_READ_FAILED. Without a sequence ever loaded no frame is read and every entry is
 *   ADC_READ_FAILED, with no error recorded. The array stays valid for the life of the
 *   process and is overwritten by the next multi-channel read.
 * <part>_ReadMCH2: the same pass, copied into `values`, which must hold ADC_CHANNELS
 *   ints. A null `values` reads nothing and records 512 "no buffer for ADC results".
 * <part>_ReadChannel: selects `channel` with range and coding (as ad79x8_ChangeChannel)
 *   and reads one result, without batch mode and without changing it. ADC_READ_FAILED
 *   with 531 "detect no SPI lib" when the SPI service is not open, 511 for a channel
 *   outside 0..7, 510 when a frame fails. */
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

/* The board's converter: an AD7918 on every board version, so adc_Read, adc_ReadMCH,
 * adc_ReadMCH2 and adc_ReadChannel are ad7918_Read, ad7918_ReadMCH, ad7918_ReadMCH2 and
 * ad7918_ReadChannel. */
int adc_Read(void);
int* adc_ReadMCH(void);
void adc_ReadMCH2(int* values);
int adc_ReadChannel(int channel, int range, int coding);

#ifdef TARNIX_ADC_SECOND_NAMES
/* --- Second names ----------------------------------------------------------------------
 * Built into libraries configured with TARNIX_ADC_SECOND_NAMES. For each prefix ad7908,
 * ad7918, ad7928 and adc (the converter does not depend on the part here):
 *   <prefix>_Init and <prefix>_Initialize        are ad79x8_Initialize
 *   <prefix>_InitMCH and <prefix>_InitializeMCH  are ad79x8_InitializeMCH
 *   <prefix>_Close and <prefix>_CloseMCH         are ad79x8_Close
 *   <prefix>_ChangeChannel                       is ad79x8_ChangeChannel
 *   <prefix>_ChangeChannels                      is ad79x8_ChangeChannels
 *   <prefix>_InUse                               is ad79x8_InUse
 * with the same results and errors. */
bool ad7908_Init(int channel, int range, int coding);
bool ad7908_Initialize(int channel, int range, int coding);
bool ad7908_InitMCH(unsigned char channels, int range, int coding);
bool ad7908_InitializeMCH(unsigned char channels, int range, int coding);
bool ad7908_Close(void);
bool ad7908_CloseMCH(void);
bool ad7908_ChangeChannel(int channel, int range, int coding);
bool ad7908_ChangeChannels(unsigned char channels, int range, int coding);
bool ad7908_InUse(void);

bool ad7918_Init(int channel, int range, int coding);
bool ad7918_Initialize(int channel, int range, int coding);
bool ad7918_InitMCH(unsigned char channels, int range, int coding);
bool ad7918_InitializeMCH(unsigned char channels, int range, int coding);
bool ad7918_Close(void);
bool ad7918_CloseMCH(void);
bool ad7918_ChangeChannel(int channel, int range, int coding);
bool ad7918_ChangeChannels(unsigned char channels, int range, int coding);
bool ad7918_InUse(void);

bool ad7928_Init(int channel, int range, int coding);
bool ad7928_Initialize(int channel, int range, int coding);
bool ad7928_InitMCH(unsigned char channels, int range, int coding);
bool ad7928_InitializeMCH(unsigned char channels, int range, int coding);
bool ad7928_Close(void);
bool ad7928_CloseMCH(void);
bool ad7928_ChangeChannel(int channel, int range, int coding);
bool ad7928_ChangeChannels(unsigned char channels, int range, int coding);
bool ad7928_InUse(void);

bool adc_Init(int channel, int range, int coding);
bool adc_Initialize(int channel, int range, int coding);
bool adc_InitMCH(unsigned char channels, int range, int coding);
bool adc_InitializeMCH(unsigned char channels, int range, int coding);
bool adc_Close(void);
bool adc_CloseMCH(void);
bool adc_ChangeChannel(int channel, int range, int coding);
bool adc_ChangeChannels(unsigned char channels, int range, int coding);
bool adc_InUse(void);

/* adc_ReadChannel(channel, ADC_RANGE_2REFIN, ADC_CODING_BINARY): one straight-binary
 * result of `channel` on the 0 V..2 x REFIN range, with adc_ReadChannel's failures. */
int adc_ReadCH(int channel);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_AD79X8_H */
