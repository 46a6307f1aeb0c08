/*
 * Starts the data access library on first use and keeps its database types in an input and an
 * output list. GetDBTypeRegistry builds the single DATINIT through Load and stores it in a static
 * holder, whose destruction ends the library. The other functions choose or search those lists, so
 * calling one of them may initialise the library and may throw.
 */
#include "core/dbinfo.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/dat.h"
#include "core/debugtrace.h"
#include "core/twkex.h"
#include "dataaccess/twkdat32.h"

namespace {

const char kDelimitedText[] = "Delimited Text File";

void trace(const char* text)
{
    if (DebugTraceOn())
        DebugTraceStream() << "DATINIT: " << text << "\n";
}

struct RegistryHolder {
    ~RegistryHolder() { registry.reset(); }
    std::unique_ptr<DATINIT> registry;
};

// A function-local static is constructed at the first call and destroyed at program exit, taking
// the registry with it.
RegistryHolder& holder()
{
    static RegistryHolder h;
    return h;
}

} // namespace

// Runs also when Load throws, because the local owner in GetDBTypeRegistry destroys the half-built
// registry.
DATINIT::~DATINIT()
{
    trace("Terminating");
    DAT_Terminate();
    trace("End debug");
}

void DATINIT::Load()
{
    trace("Initialise Data Access Layer");
    if (DAT_Initialise() == 0) {
        trace("Unable to initialise Database layer");
        throw TWKEx("DAT", "DATINIT", "Unable to initialise Database layer");
    }
    // Called with null, it only yields the count, which sizes the arrays; the extra slot in each
    // stays a null end mark.
    int n = DAT_GetDatabaseTypes(nullptr);
    if (n <= 0) {
        trace("No Database types available");
        throw TWKEx("DAT", "DATINIT", "No Database types available");
    }
    std::vector<const char*> names(n + 1, nullptr);
    std::vector<const char*> codes(n + 1, nullptr);
    std::vector<const char*> patterns(n + 1, nullptr);
    DAT_GetDatabaseTypes(names.data());
    DAT_GetDatabaseCodes(codes.data());
    DAT_GetDatabaseExtensions(patterns.data());

    // Delimited text is added first so that it heads both lists wherever the library places it;
    // the second loop skips it and keeps the library's order for the rest.
    for (int i = 0; i < n; ++i) {
        if (names[i] != nullptr && std::strcmp(names[i], kDelimitedText) == 0) {
            input_.append(DBInfo(names[i], codes[i], patterns[i]));
            output_.append(DBInfo(names[i], codes[i], patterns[i]));
        }
    }
    for (int i = 0; i < n; ++i) {
        const char* name = names[i] != nullptr ? names[i] : "";
        if (std::strcmp(name, kDelimitedText) == 0)
            continue;
        input_.append(DBInfo(name, codes[i], patterns[i]));
        // Worksheets and Paradox tables are written only where a setup names
        // one, never offered in the output list; no library on this system
        // writes Access databases, so a setup naming one is refused when the
        // run opens its output.
        if (std::strcmp(name, "Excel Worksheet") != 0 && std::strcmp(name, "Paradox Database") != 0 &&
            IsWrittenType(name))
            output_.append(DBInfo(name, codes[i], patterns[i]));
    }
    trace("Initialise Data Access Layer Complete");
}

const DBInfo* DATINIT::FindByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // Searching the input list suffices, since what enters the output list enters this one too.
    // The pointer refers to the registry's own entry.
    for (KPIterator<DBInfo> it(input_); it; ++it)
        if (it.current().GetName() == name)
            return &it.current();
    return nullptr;
}

DATINIT& GetDBTypeRegistry()
{
    RegistryHolder& h = holder();
    if (!h.registry) {
        // The holder receives the registry only after Load returns, so an exception leaves it
        // empty.
        std::unique_ptr<DATINIT> r(new DATINIT());
        r->Load();
        h.registry = std::move(r);
    }
    return *h.registry;
}

KPList<DBInfo> GetDBTypeList(bool output)
{
    DATINIT& r = GetDBTypeRegistry();
    return output ? r.GetOutputList() : r.GetInputList();
}

KPList<DBInfo> GetDBTypeListFor(DAT* table)
{
    DATINIT& r = GetDBTypeRegistry();
    if (table != nullptr && table->GetHandle() != nullptr) {
        char mode[128] = {0};
        // The buffer starts zeroed: if no mode is written, it matches neither read mode and the
        // output list is returned.
        DAT_GetProperty(table->GetHandle(), "Mode", mode, sizeof mode, 0);
        mode[sizeof mode - 1] = '\0';
        if (std::strcmp(mode, "RS") != 0 && std::strcmp(mode, "RR") != 0)
            return r.GetOutputList();
    }
    return r.GetInputList();
}

bool IsWrittenType(const char* name)
{
    // Unknown names also give true, so a caller that needs a known type must check FindByName as
    // well.
    return name != nullptr && std::strcmp(name, "Access Database") != 0;
}
