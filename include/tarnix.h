/* Tarnix: every public header of the library in one include. */
#ifndef TARNIX_H
#define TARNIX_H

#include "common.h"
#include "io.h"

#endif /* TARNIX_H */
