// One lookup through the exported interface and what it answered.
#ifndef TESTS_SORTDATA_ANSWER_H
#define TESTS_SORTDATA_ANSWER_H

#include <cstring>
#include <string>

#include "sortdata/rvdb32.h"

// Copies output and error text into strings straight after the call, so an answer outlives the
// local buffers.
struct Answer {
    int status;
    std::string out;
    std::string error;
};

inline Answer look(RVDB_Handle* h, int dbtype, int code, const char* a1 = "", const char* a2 = "") {
    char out[256];
    char err[1024];
    // Non-zero filler: an empty result must then come from the lookup, not from leftover zeros.
    std::memset(out, 'x', sizeof out);
    Answer a;
    a.status = RVDB_Lookup(h, dbtype, code, a1, a2, out);
    a.out = out;
    a.error = RVDB_Error(h, err);
    return a;
}

#endif
