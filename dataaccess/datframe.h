// The call frame that every framed exported function runs under.
#ifndef DATFRAME_H
#define DATFRAME_H

#include "dataaccess/datint.h"

#include <csetjmp>
#include <exception>
#include <new>

enum DatReqKind { DAT_REQ_ANY, DAT_REQ_SOME, DAT_REQ_NOT };
struct DatReq {
    DatReqKind kind;
    uint32_t bits;
};
constexpr DatReq kAny{DAT_REQ_ANY, 0};
inline constexpr DatReq reqSome(uint32_t bits) { return DatReq{DAT_REQ_SOME, bits}; }
inline constexpr DatReq reqNot(uint32_t bits) { return DatReq{DAT_REQ_NOT, bits}; }

void datFrameReleaseDropped(dbstate *st);
bool datFrameRefuse(dbstate *st, const char *action); // records status 1, false

inline bool datStateAllows(uint32_t bits, DatReq req) {
    switch (req.kind) {
    case DAT_REQ_ANY:
        return true;
    case DAT_REQ_SOME:
        return (bits & req.bits) != 0;
    case DAT_REQ_NOT:
        return (bits & req.bits) == 0;
    }
    return false;
}

// Steps 1-3: record the action, clear status and extra text, check state.
// Returns false after recording a refusal (status 1).  Inline, since every
// value read or set passes here.
inline bool datFrameEnter(dbstate *st, const char *action, DatReq req) {
    st->actionName = action;
    if (st->dropped)
        datFrameReleaseDropped(st);
    st->status = 0;
    st->fieldInError = nullptr;
    st->extraText[0] = '\0';
    st->warningText = nullptr;
    st->engineTextLeads = false;
    st->ownWords = false;
    if (!datStateAllows(st->stateBits, req))
        return datFrameRefuse(st, action);
    return true;
}
// Writes the action text (an empty format keeps the previous text).
void datAction(dbstate *st, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Makes a raised word the status, with the error mapping.
void datSetRaisedStatus(dbstate *st, uint32_t word);
// Failure exit: flags the extra text; jumps to the caller's armed error
// point for failures; else returns 0.
int datFailureExit(db *h);

// The status word for a failure the drivers did not raise themselves (an
// exception of the language or a library), with its text as extra text.
uint32_t datUnexpected(dbstate *st, const char *what);

enum DatRaiseOutcome { DAT_RAISE_NORMAL, DAT_RAISE_EOFJUMP };

struct DatNoAdjust {
    DatRaiseOutcome operator()(dbstate *, uint32_t &) const { return DAT_RAISE_NORMAL; }
};

// Runs body(st) under the frame.  Only trivially destructible objects may
// live in the frames between here and the exported function, because the
// failure exit may jump to the caller's own jump point.
template <class Body, class Adjust = DatNoAdjust>
long datFramed(db *h, const char *action, DatReq req, Body &&body, Adjust adjust = Adjust()) {
    if (!h || !h->state)
        return 0;
    dbstate *st = h->state;
    if (!datFrameEnter(st, action, req))
        return datFailureExit(h);
    int32_t wasArmed = st->jumpArmed;
    st->raised = 0;
    st->jumpArmed = 1;
    long result = 0;
    bool raised = false;
    uint32_t word = 0;
    try {
        result = body(st);
    } catch (const DatRaise &r) {
        raised = true;
        word = r.word;
    } catch (const std::bad_alloc &) {
        raised = true;
        word = 18;
    } catch (const std::exception &e) {
        // Nothing else may leave a function of a C interface: any other
        // failure becomes a status that says what it was.
        raised = true;
        word = datUnexpected(st, e.what());
    } catch (...) {
        raised = true;
        word = datUnexpected(st, nullptr);
    }
    st->jumpArmed = wasArmed;
    if (!raised)
        return result;
    st->raised = word;
    DatRaiseOutcome how = adjust(st, word);
    if (how == DAT_RAISE_EOFJUMP && h->eofJumpArmed) {
        st->status = word;
        longjmp(h->eofJump, (int)word);
    }
    datSetRaisedStatus(st, word);
    return datFailureExit(h);
}

#endif
