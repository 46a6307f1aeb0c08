// Field records of a handle: definitions and values.
#include "dataaccess/datframe.h"

#include <cstdlib>
#include <cstring>

void datFreeField(datfield *f) {
    if (!f)
        return;
    free(f->longText);
    delete f;
}

void datClearFields(dbstate *st) {
    for (datfield *f : st->fields) {
        if (f == st->fieldInError)
            st->fieldInError = nullptr;
        datFreeField(f);
    }
    st->fields.clear();
    st->fixedFieldCount = 0;
}

extern "C" {

int DAT_ClearFieldDefs(db *h) {
    return (int)datFramed(h, "ClearFieldDefs", reqSome(DAT_ST_DEFINABLE), [&](dbstate *st) -> long {
        datClearFields(st);
        return 1;
    });
}

} // extern "C"
