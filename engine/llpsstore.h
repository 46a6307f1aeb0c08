// The store of loaded sort services: finds the .def plug-ins, loads one LLPS
// for each, fixes the sort-data directory they are initialised with, and
// keeps which service is the main one and which are selected to run (more
// than one selected is a chained run).
//
// A service's index is its position in the store, fixed for the life of the
// program. The selection is a 32-bit set (bit i for service i), so the store
// holds at most 32 services.
//
// Ownership: the store owns every LLPS through a shared pointer; getLLPS hands
// out plain pointers for the time of one action. There is one process-wide
// store (GetLLPSStore), destroyed by the static tear-down at exit, which
// unloads the services so that only the last one's ps_term sees the shared
// lookup handle.
#ifndef TWK_ENGINE_LLPSSTORE_H
#define TWK_ENGINE_LLPSSTORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/kpstring.h"
#include "engine/llps.h"
#include "engine/pmanager.h"

// The directories searched for plug-ins, in order. The application fills it
// (the directories of PATH, the installation directory, the program's own).
extern std::vector<std::string> SearchPath;

class LLPSStore {
public:
    enum { MAX_SERVICES = 32 };   // one bit of the selection per service

    LLPSStore();
    virtual ~LLPSStore();
    LLPSStore(const LLPSStore&) = delete;
    LLPSStore& operator=(const LLPSStore&) = delete;

    // With a definition file name, loads that file alone as service 0, with
    // the data directory "db" beside it. Otherwise loads every .def file of
    // the first directory of the search path that holds any (names matched
    // without regard to case, loaded in byte order of their paths), with that
    // directory's "db" as the data directory. The services are loaded, not
    // initialised. Throws "Could not find any def files." when none is found.
    void load(const char* defFile, const std::vector<std::string>& searchPath = SearchPath);
    KPString getDataDir() const { return dataDir_; }
    // Unloads every service (the last keeping its lookup handle) and empties the store.
    void unloadAll();

    // Services by index and name.
    int getNumLLPS() const { return static_cast<int>(services_.size()); }
    LLPS* getLLPS(int index) const;
    LLPS* getLLPSByName(const char* name) const;
    int getIndexFromName(const char* name) const;
    int getIndexFromLLPS(const LLPS* service) const;
    LLPS* getFirstLLPS() const;
    std::vector<std::shared_ptr<LLPS>> getLLPSForElement(const PManagerHelper::t_element& element) const;

    // Main service and selection.
    int getMainIndex() const { return mainIndex_; }
    uint32_t getMainBIT() const { return bitOf(mainIndex_); }
    LLPS* getMainLLPS() const { return getLLPS(mainIndex_); }
    KPString getMainName() const { return getMainLLPS()->GetName(); }
    void setMain(int index);
    int setMainLLPS(const LLPS* service);
    int setMainByName(const char* name);
    uint32_t getBITS() const { return selection_; }
    // Mask 0 empties the selection; otherwise its bits are added, or removed.
    void setBITS(uint32_t mask, bool remove);
    uint32_t setBITSByName(const char* name, bool remove);
    bool isChained() const { return selection_ != getMainBIT(); }
    int getNumSelected() const;
    std::vector<int> getSelectedIndexes() const;
    std::vector<KPString> getSelectedNames() const;
    std::vector<std::shared_ptr<LLPS>> getSelectedLLPS() const;
    std::vector<std::shared_ptr<LLPS>> getSelectedLLPSForElement(
        const PManagerHelper::t_element& element) const;
    // The chained service: the lowest selected index other than the main one.
    int setChainedBITS() const;
    LLPS* getChainedLLPS() const { return getLLPS(setChainedBITS()); }
    int getRunMode() const { return runMode_; }
    void setRunMode(int mode) { runMode_ = mode; }

    // Whole-store operations.
    void setDefaults(bool resetAll);
    void resetCosts();
    // The input fields of the selected services merged by name: a shared
    // field keeps only the flags all share and the longest length.
    void getInputFields(KPList<PSfld>& fields) const;
    // In a chained run the merged outputs of the selected services, otherwise
    // the main service's outputs.
    void getOutputFields(KPList<PSfld>& fields) const;
    // The range values of the named parameter that every service in mask allows,
    // in the first such service's order.
    KPList<KPString>& getCommonRangeValues(KPList<KPString>& values, uint32_t mask,
                                           const char* name) const;

private:
    static uint32_t bitOf(int index) { return 1u << (static_cast<unsigned>(index) % 32u); }
    std::vector<std::shared_ptr<LLPS>> servicesIn(uint32_t mask) const;
    void mergeFields(KPList<PSfld>& fields, bool outputs) const;

    std::vector<std::shared_ptr<LLPS>> services_;
    int runMode_;
    int mainIndex_;
    uint32_t selection_;
    KPString dataDir_;
};

// The process-wide store.
LLPSStore& GetLLPSStore();

#endif
