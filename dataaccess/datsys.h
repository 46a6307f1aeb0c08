// What the data access library takes from the utility library.
#ifndef DATSYS_H
#define DATSYS_H

#include "util/diag.h"
#include "util/util.h"

#endif
