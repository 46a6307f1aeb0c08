// The parameter registry: the parameter tables of every loaded service merged
// into one catalogue, one table per table name and one element per parameter
// name, each marked with the services that declare it. Cost tables (names
// containing "Costs and Discounts") go to a second catalogue of their own.
//
// The windows are built from this catalogue: the label of element e has the
// window id e + 12301, its control e + 12399. Ids count from 0 in each
// catalogue and are never reused.
//
// Ownership: a catalogue owns its tables and each table owns its elements;
// the lists that getElementsOfLLPS and getTablesOfLLPS return are independent
// copies. There is one process-wide registry (GetPManager), filled once at
// start-up and destroyed by the static tear-down at exit.
#ifndef TWK_ENGINE_PMANAGER_H
#define TWK_ENGINE_PMANAGER_H

#include <cstdint>

#include "core/kpstring.h"
#include "engine/psengine.h"

class LLPS;

class PManagerHelper {
public:
    struct t_element {
        int32_t id;       // from the catalogue's running number
        int32_t mask;     // bit 1 << s for every service s that declares it
        PSPARAM param;    // the record of the first service that registered it
        int32_t tidx;     // index of its table in the catalogue
    };

    struct t_table {
        int32_t mask;     // bit 1 << s for every service s with a parameter here
        KPString name;    // exactly as the plug-in gave it
        KPList<t_element> elements;
    };

    PManagerHelper();
    virtual ~PManagerHelper();

    KPList<t_table>& getTables() { return tables_; }
    const KPList<t_table>& getTables() const { return tables_; }
    t_table& getTable(int idx);
    int getTableIndex(const char* name) const;
    KPList<t_element>& getElements(int tidx);
    int getNumElements(int tidx) const;
    t_element& getElement(int tidx, int idx);
    // The first element with that parameter name, tables and elements in order.
    const t_element& getElementByNameConst(const KPString& name) const;
    int getElementIndexInTable(int tidx, const char* name) const;
    // Copies of the table's elements that service s declares; empty for s < 0.
    KPList<t_element> getElementsOfLLPS(int service, int tidx) const;
    // Copies of the tables service s has a parameter in, each with all its elements.
    KPList<t_table> getTablesOfLLPS(int service) const;
    // Registers one parameter of service s (0 to 31).
    t_element& addElement(int service, const PSPARAM& record);

private:
    KPList<t_table> tables_;
    int32_t nextId_;
};

class PManager {
public:
    enum { FLAG_ADVANCED = 1, FLAG_HIDDEN = 2 };

    PManager();
    virtual ~PManager();

    // Registers every parameter of the service under its store index: hidden
    // ones never, advanced ones only while hideAdvanced is off.
    void addLLPS(LLPS& service, int index);
    void setHideAdvanced(bool hide) { hideAdvanced = hide; }

    // Destroyed in reverse order: costs first, then params.
    PManagerHelper params;
    PManagerHelper costs;
    bool hideAdvanced;
};

// The process-wide registry.
PManager& GetPManager();

#endif
