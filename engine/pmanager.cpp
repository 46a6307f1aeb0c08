/*
 * Keeps the catalogue of parameters that the services declare. PManager::addLLPS reads a service's
 * records and passes each accepted one to addElement, which files it under its table, once per
 * name within that table. Tables and elements carry a mask in which bit n stands for service n, so
 * a service must be given the same index when it is added and when it is looked up. Cost tables go
 * into a catalogue of their own, apart from the other parameters.
 */
#include "engine/pmanager.h"

#include <cstring>

#include "core/twkex.h"
#include "engine/llps.h"

namespace {

const char kGetTable[] = "PManagerHelper::getTable - idx is out of range";
const char kGetElements[] = "PManagerHelper::getElements - tidx is out of range";
const char kGetElementTable[] = "PManagerHelper::getElement - tidx is out of range";
const char kGetElementIndex[] = "PManagerHelper::getElement - idx is out of range";
const char kIndexInTable[] = "PManagerHelper::getElementIndexInTable - tidx is out of range";
const char kNoSuchElement[] = "PManagerHelper::getElementByNameConst - element doesn't exist";
const char kServiceIndex[] =
    "PManagerHelper::addElement - service index is out of range (at most 32 services)";

const char kCostTables[] = "Costs and Discounts";

bool inRange(int i, int count)
{
    return i >= 0 && i < count;
}

void require(bool ok, const char* text)
{
    if (!ok)
        throw TWKEx(text);
}

// The mask bit of service s; masks are 32 bits wide.
int32_t bitOf(int service)
{
    // Service 0 gives 1 and service 3 gives 8. Service 31 sets the sign bit and so gives a
    // negative number, which is why masks are tested with != 0 and not > 0.
    return static_cast<int32_t>(1u << static_cast<unsigned>(service));
}

} // namespace

PManagerHelper::PManagerHelper() : nextId_(0) {}

PManagerHelper::~PManagerHelper() {}

PManagerHelper::t_table& PManagerHelper::getTable(int idx)
{
    require(inRange(idx, tables_.count()), kGetTable);
    return tables_[idx];
}

// The index is the table's place in order of first appearance, -1 when there is none.
int PManagerHelper::getTableIndex(const char* name) const
{
    int i = 0;
    for (KPIterator<t_table> it(tables_); it; ++it, ++i)
        if (it.current().name == name)
            return i;
    return -1;
}

KPList<PManagerHelper::t_element>& PManagerHelper::getElements(int tidx)
{
    require(inRange(tidx, tables_.count()), kGetElements);
    return tables_[tidx].elements;
}

int PManagerHelper::getNumElements(int tidx) const
{
    return tables_[tidx].elements.count();
}

PManagerHelper::t_element& PManagerHelper::getElement(int tidx, int idx)
{
    require(inRange(tidx, tables_.count()), kGetElementTable);
    KPList<t_element>& elements = tables_[tidx].elements;
    require(inRange(idx, elements.count()), kGetElementIndex);
    return elements[idx];
}

// Searches the tables in order, so if two tables hold the same name the element of the earlier
// table is returned.
const PManagerHelper::t_element& PManagerHelper::getElementByNameConst(const KPString& name) const
{
    for (KPIterator<t_table> t(tables_); t; ++t)
        for (KPIterator<t_element> e(t.current().elements); e; ++e)
            if (name == e.current().param.name)
                return e.current();
    throw TWKEx(kNoSuchElement);
}

int PManagerHelper::getElementIndexInTable(int tidx, const char* name) const
{
    require(inRange(tidx, tables_.count()), kIndexInTable);
    int i = 0;
    for (KPIterator<t_element> e(tables_[tidx].elements); e; ++e, ++i)
        if (std::strcmp(e.current().param.name, name) == 0)
            return i;
    return -1;
}

// The result holds copies, so changing them does not touch the catalogue. A negative service gives
// an empty list, but a bad table index throws first.
KPList<PManagerHelper::t_element> PManagerHelper::getElementsOfLLPS(int service, int tidx) const
{
    require(inRange(tidx, tables_.count()), kGetElements);
    KPList<t_element> copies;
    if (service < 0)
        return copies;
    int32_t bit = bitOf(service);
    for (KPIterator<t_element> e(tables_[tidx].elements); e; ++e)
        if ((e.current().mask & bit) != 0)
            copies.append(e.current());
    return copies;
}

// A table is copied whole, with the elements that only other services declare; getElementsOfLLPS
// narrows them down.
KPList<PManagerHelper::t_table> PManagerHelper::getTablesOfLLPS(int service) const
{
    KPList<t_table> copies;
    if (service < 0)
        return copies;
    int32_t bit = bitOf(service);
    for (KPIterator<t_table> t(tables_); t; ++t)
        if ((t.current().mask & bit) != 0)
            copies.append(t.current());
    return copies;
}

// Merges one service's record into the catalogue, adding the table and the element where they are
// new. Services 0 and 2 declaring the same parameter leave one element with mask 1 | 4 = 5.
PManagerHelper::t_element& PManagerHelper::addElement(int service, const PSPARAM& record)
{
    // A wider index would shift past the 32-bit masks and mark another service.
    require(service >= 0 && service < 32, kServiceIndex);
    int32_t bit = bitOf(service);
    int tidx = getTableIndex(record.table);
    if (tidx < 0) {
        t_table table;
        table.mask = bit;
        table.name = record.table;
        tables_.append(table);
        tidx = tables_.count() - 1;
    } else {
        tables_[tidx].mask |= bit;
    }
    KPList<t_element>& elements = tables_[tidx].elements;
    int idx = getElementIndexInTable(tidx, record.name);
    if (idx < 0) {
        // Ids run on across all tables of this catalogue and are given only to new elements. Each
        // catalogue counts for itself, so an id is unique only within its own.
        elements.append(t_element{nextId_, bit, record, tidx});
        ++nextId_;
        return elements[elements.count() - 1];
    }
    t_element& element = elements[idx];
    // The record of the first service to declare the parameter stays; a later one adds only its
    // bit, so its differing default or range is not stored here.
    element.mask |= bit;
    element.tidx = tidx;
    return element;
}

PManager::PManager() : hideAdvanced(false) {}

PManager::~PManager() {}

// index becomes the service's bit in the masks and must lie between 0 and 31, or addElement
// throws.
void PManager::addLLPS(LLPS& service, int index)
{
    int n = service.GetNumParameters();
    for (int i = 0; i < n; ++i) {
        PSPARAM record;
        service.GetParameter(record, i);
        if ((record.flags & FLAG_HIDDEN) != 0)
            continue;
        // Read while loading: changing hideAdvanced later does not affect records already taken in
        // or left out.
        if (hideAdvanced && (record.flags & FLAG_ADVANCED) != 0)
            continue;
        // Matches anywhere in the table's name, so a longer name containing the text also counts
        // as a cost table.
        PManagerHelper& catalogue = std::strstr(record.table, kCostTables) ? costs : params;
        catalogue.addElement(index, record);
    }
}

PManager& GetPManager()
{
    // Built on the first call and shared by the whole process from then on.
    static PManager registry;
    return registry;
}
