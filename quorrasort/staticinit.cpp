// The process-wide objects of quorrasort that must exist before the
// application object, in the order their release needs. Objects made on
// first use are released first at exit (the database-type registry, whose
// release writes "DATINIT: Terminating" and ends the data access library),
// then those made here in reverse: the online-help map, the store of
// services (each plug-in ended, the last one releasing the shared lookup
// handle), and last the parameter registry, which the services' pages
// refer to until then.
#include "engine/llpsstore.h"
#include "engine/pmanager.h"
#include "mainwindow/onlinehelp.h"

namespace {

struct ProgramStatics {
    ProgramStatics()
    {
        GetPManager();
        GetLLPSStore();
        GetOnlineHelpMap();
    }
};

const ProgramStatics statics;

} // namespace
