/* SPDX-License-Identifier: MIT */
/* Tarnix: every public header of the library in one include. */
#ifndef TARNIX_H
#define TARNIX_H

#include "ad79x8.h"
#include "com.h"
#include "common.h"
#include "i2c.h"
#include "i2cdx.h"
#include "io.h"
#include "pwm.h"
#include "pwmdx.h"
#include "rcservo.h"
#include "spi.h"
#include "spidx.h"
#include "tarnix_version.h"

#endif /* TARNIX_H */
