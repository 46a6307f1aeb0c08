/* Everything of the utility library. */
#ifndef TWK_CORE_UTIL_TWKUTIL_H
#define TWK_CORE_UTIL_TWKUTIL_H
#include "util/util.h"
#include "util/diag.h"
#include "util/args.h"
#include "util/list.h"
#include "util/hash.h"
#include "util/utilmem.h"
#endif
