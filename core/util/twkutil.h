/* Everything of the utility library. */
#ifndef TWK_CORE_UTIL_TWKUTIL_H
#define TWK_CORE_UTIL_TWKUTIL_H
#include "core/util/util.h"
#include "core/util/diag.h"
#include "core/util/args.h"
#include "core/util/list.h"
#include "core/util/hash.h"
#include "core/util/utilmem.h"
#endif
