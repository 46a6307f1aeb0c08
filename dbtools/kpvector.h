// A KPList copied into a vector, for walking and indexing a list of fields
// without an iterator guard held across calls that may change the list.
#ifndef DBTOOLS_KPVECTOR_H
#define DBTOOLS_KPVECTOR_H

#include <vector>

#include "core/kplist.h"

template <class T>
std::vector<T> ToVector(const KPList<T>& list)
{
    std::vector<T> out;
    out.reserve(list.count());
    for (KPIterator<T> it(list); it; ++it)
        out.push_back(it.current());
    return out;
}

#endif
