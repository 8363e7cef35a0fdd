// The base algorithm library of the driver module.
#ifndef BAL_H
#define BAL_H

#include "bal_convert.h"
#include "bal_digest.h"
#include "bal_sgl.h"

#endif
