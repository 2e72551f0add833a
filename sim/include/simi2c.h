/* SPDX-License-Identifier: MIT */
/* The I2C side of the Tarnix board simulator: devices on the two I2C buses, a remote
 * master for slave mode, faults on demand and a transaction log per bus.
 *
 * A bus is a module's pair of wires: module 0 = GPIO port 3 bit 4 (SCL), bit 5 (SDA);
 * module 1 = bits 6 and 7. Devices on a bus answer both the controller of that module
 * and bit-banged GPIO. Addresses are 7-bit. Every function acts on the built-in board
 * and returns false for a bus or module other than 0 or 1. */
#ifndef TARNIX_SIMI2C_H
#define TARNIX_SIMI2C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- Devices ------------------------------------------------------------------------- */
/* Attach an ultrasonic ranger (SRF08: with light sensor and up to 17 echoes; SRF10: first
 * echo only) at a 7-bit address; it sees nothing until given a distance. False if the
 * address is taken or above 0x7F. See docs/simulator.md for its registers and timing. */
bool simi2c_AttachSRF08(int bus, uint8_t addr);
bool simi2c_AttachSRF10(int bus, uint8_t addr);
/* Distance to the nearest object the ranger at `addr` sees, in mm; 0 = nothing in range.
 * Used from the next ranging the program starts. False without a ranger there. */
bool simi2c_SetRangerDistance(int bus, uint8_t addr, uint32_t mm);
/* Attach a 24C02-style EEPROM: 256 bytes, erased (0xFF) at attach. False if the address
 * is taken or above 0x7F. */
bool simi2c_AttachEEPROM(int bus, uint8_t addr);
/* Direct access to an EEPROM's cells: no bus traffic, no write cycle. False without an
 * EEPROM at addr (or a null value). */
bool simi2c_EepromPeek(int bus, uint8_t addr, uint8_t offset, uint8_t* value);
bool simi2c_EepromPoke(int bus, uint8_t addr, uint8_t offset, uint8_t value);

/* --- Remote master --------------------------------------------------------------------- */
/* A master elsewhere on the bus (100 kHz) that drives this module's controller in slave
 * mode; it waits for a free bus and ends every exchange with a stop, also after a NAK.
 * RemoteWrite addresses `addr` for writing and sends the n bytes; RemoteRead addresses it
 * for reading and takes n bytes (acknowledging all but the last). Both start the exchange
 * and return at once: it runs in virtual time. False while an exchange is under way. */
bool simi2c_RemoteWrite(int bus, uint8_t addr, const uint8_t* data, size_t n);
bool simi2c_RemoteRead(int bus, uint8_t addr, size_t n); /* false for n = 0 */
/* True when the last exchange has ended (stop sent, or abandoned after a NAK). */
bool simi2c_RemoteDone(int bus);
/* Copies up to `max` of the bytes the last RemoteRead got (none when out is null); returns
 * how many it got. RemoteWrite and RemoteRead are also false for an address above 0x7F or
 * a null data with n above 0. */
size_t simi2c_RemoteReceived(int bus, uint8_t* out, size_t max);

/* --- Faults on demand, per controller module ------------------------------------------- */
/* One fault at a time per module; SIMI2C_FAULT_NONE clears it. NO_ACK silences every
 * device on the module's bus, whoever drives it; the others concern the controller. */
#define SIMI2C_FAULT_NONE 0
#define SIMI2C_FAULT_NO_ACK 1      /* nobody acknowledges anything */
#define SIMI2C_FAULT_ARB_LOSS 2    /* the next start loses arbitration */
#define SIMI2C_FAULT_NO_TXDONE 3   /* transmit done never rises */
#define SIMI2C_FAULT_RESET_STUCK 4 /* the reset bit never clears */
#define SIMI2C_FAULT_STOP_STUCK 5  /* the stop request never completes */
/* False, changing nothing, for a module other than 0 or 1 or an unknown fault. */
bool simi2c_SetFault(int module, int fault);

/* --- Transaction log per bus, from both the controller and the bit-banged path ---------- */
/* Decoded from the wires, so it holds whatever any master did. The acknowledge of a byte
 * read is the master's answer (the last byte of a read is normally not acknowledged). */
typedef enum {
  SIMI2C_START,
  SIMI2C_RESTART,
  SIMI2C_ADDRESS,
  SIMI2C_DATA,
  SIMI2C_STOP
} SIM_I2cEventKind;
typedef struct SIM_I2cEvent {
  uint64_t time_ns;
  SIM_I2cEventKind kind;
  uint8_t value; /* ADDRESS: address byte (addr << 1 | read); DATA: the byte */
  bool ack;      /* ADDRESS/DATA: acknowledged */
} SIM_I2cEvent;
/* The log keeps the first 1048576 events after a clear. LogClear empties it, LogCount
 * tells how many it holds, LogGet copies event `index` (0 the oldest): false past the end
 * or for a null out. */
void simi2c_LogClear(int bus);
size_t simi2c_LogCount(int bus);
bool simi2c_LogGet(int bus, size_t index, SIM_I2cEvent* out);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMI2C_H */
