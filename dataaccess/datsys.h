// What the data access library takes from the utility library.
#ifndef DATSYS_H
#define DATSYS_H

#include "core/util/diag.h"
#include "core/util/util.h"

#endif
