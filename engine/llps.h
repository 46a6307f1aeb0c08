// One loaded sort service: a .def plug-in in an engine instance of its own.
//
// LLPS is the only caller of PS_OperationTable. It owns the engine and runs
// its life (load, initialise, initialise again before each run, unload),
// turns every failure result into a TWKEx whose text is a fixed prefix and
// the engine's error text (white space folded to blanks), and copies the
// engine's fixed-size buffers into KPStrings and lists. It caches nothing:
// every query asks the plug-in again, so answers follow its current state.
//
// Ownership: the store of services (LLPSStore) creates every LLPS and holds it
// through a shared pointer; others keep shared or plain pointers for the time
// of one action. Lists and records passed in belong to the caller and are
// filled with copies.
#ifndef TWK_ENGINE_LLPS_H
#define TWK_ENGINE_LLPS_H

#include <cstdint>
#include <vector>

#include "core/kpstring.h"
#include "engine/psengine.h"

class LLPS {
public:
    enum {
        VALUE_SIZE = PS_NAME_SIZE,   // parameter values: 64 characters and a NUL
        SORTED_FIELD_SIZE = 1023,    // output field value of a sorted record
        STATUS_FIELD_SIZE = 127      // the name of the status field
    };

    LLPS();
    virtual ~LLPS();
    LLPS(const LLPS&) = delete;
    LLPS& operator=(const LLPS&) = delete;

    // Life of the engine. Load ends an earlier engine first (with its lookup
    // handle cleared) and keeps the new engine even when loading fails, so a
    // later Load or Unload ends it. A plug-in without output fields is refused:
    // its sorted records could never be fetched.
    void Load(const char* path);
    void Init(const char* dataDir);   // once after loading; dataDir may be empty
    void ReInit();                    // at the start of every run
    // Ends the engine. Unless keepLookup is set the plug-in's lookup handle is
    // cleared first, so its ps_term cannot close a library another service
    // shares. Nothing happens without an engine.
    void Unload(bool keepLookup = false);
    bool IsLoaded() const { return engine_ != nullptr; }

    // Identity and versions.
    KPString GetName() const;
    KPString GetVersion() const;
    KPString GetCostFileVersion() const;
    void GetFileVersions(KPList<KPString>& list) const;   // appends
    static KPString GetEngineVersion();
    static KPString GetSortVersion();

    // Parameters, by name when one is given, else by 0-based index.
    int GetNumParameters() const;
    void GetParameter(PSPARAM& param, int index, const char* name = nullptr) const;
    void GetParamValue(char* buffer, int index, const char* name = nullptr) const; // VALUE_SIZE
    void SetParamValue(const char* value, int index, const char* name = nullptr);
    bool HasParameter(const char* name) const;
    bool IsParameterInRange(const char* value, int index, const char* name = nullptr) const;
    bool IsParamValue(const char* name, const char* text) const;
    // Every parameter back to its default; those flagged keep-value (4) only
    // when resetAll is set. The first failure ends the loop.
    void SetDefaults(bool resetAll);
    // Parameters of tables whose name contains "Costs and" back to their defaults.
    void ResetCosts();
    // A plug-in without the optional pair get_disabled_parameter_count and
    // get_disabled_parameter has no disabled parameters.
    int GetNumDisabledParameters() const;
    void GetDisabledParameter(int index, KPString& name) const;
    void GetDisabledParameters(std::vector<KPString>& names) const;   // replaces
    // The plug-in's text of parameter errors, empty when there are none; a
    // plug-in that fails while checking throws.
    KPString CheckForParameterErrors() const;
    int GetMaxItemWeight(const char* itemFormat, const char* productType) const;

    // Fields, records and sorting.
    void GetInputField(PSfld& field, int index) const;
    void GetInputFields(KPList<PSfld>& fields) const;    // replaces
    int GetNumOutputFields() const;
    void GetOutputField(PSfld& field, int index) const;
    void GetOutputFields(KPList<PSfld>& fields) const;   // replaces
    // Hands one value of a record to the plug-in; field -1 sends the record.
    // The user value (the record's CRC-32 in a run) is set with the send.
    void SetInputField(long record, uint32_t userValue, int field, const char* text);
    // Hands a whole record to the plug-in, as a value for each field and the
    // send would: values[i] for field i, which the engine reads in place.
    // plain says the caller found no value holding a line end or a tab
    // (HoldsLineEndOrTab), so that they are not looked through again here.
    void AddRecord(long record, uint32_t userValue, const char* const* values, int count,
                   bool plain = false);
    // Whether a value of length bytes holds a line end or a tab: a plug-in
    // that keeps its records in files of lines splits such a record.
    static bool HoldsLineEndOrTab(const char* text, size_t length);
    void SetCallback(void* user, PS_ProgressCallback callback);
    int Sort();   // 0, or PS_ERR_CANCELLED (-17) when the plug-in was stopped
    // The engine's text of its last failure (a cancelled sort's reason);
    // empty when it has none.
    KPString GetErrorText() const;
    // One field of a sorted record: field 0 fetches the next record (first
    // starts the pass again). False once the records are exhausted.
    bool GetSortedField(long& record, uint32_t& userValue, KPString& text, int field, bool first);
    // The same into the caller's buffer (capacity bytes, the value cut to
    // fit), which is left as it was when no record is fetched.
    bool GetSortedField(long& record, uint32_t& userValue, char* buffer, int capacity, int field, bool first);
    // The next sorted record's first `count` fields at once, read where the
    // engine keeps them until the next fetch: values[i] the text of field i
    // (NUL-ended), lengths[i] its length. Fails as GetSortedField does for
    // each field, the plug-in run once.
    bool GetSortedValues(long& record, uint32_t& userValue, bool first, int count, const char** values,
                         size_t* lengths);
    KPString GetStatusField() const;
    bool IsStatusOK(const char* value) const;

    // Reports, PDFs, tools, exports and run information.
    int GetNumReports() const;
    KPString GetReportName(int index) const;
    // The report template, owned by the engine and valid until its next call.
    const char* CreateReport(const char* name, int index);
    int GetNumPDFs() const;
    KPString GetPDFName(int index) const;
    bool RunPDF(const char* name, int index, const char* path);
    int GetNumTools() const;
    KPString GetToolName(int index) const;
    bool RunTool(const char* name, int index);
    KPString GetExportName(int index) const;
    KPList<KPString> GetExportNames() const;
    KPList<KPString> GetExportOptions(int exportIndex) const;
    int RunExport(int exportIndex, int optionIndex, const char* file);
    int GetNumRunInfo() const;
    KPString GetRunInfoName(int index) const;
    KPString GetRunInfoValue(int index) const;

    // The sort-data lookup library that all services share.
    RVDB_Handle* GetLookupHandle() const;
    void SetLookupHandle(RVDB_Handle* handle);

private:
    // Both are asked for with every field of every record: inline, with
    // their failures out of line.
    PSDEF* engine() const
    {
        if (engine_ == nullptr)
            notLoaded();
        return engine_;
    }
    [[noreturn]] static void notLoaded();
    [[noreturn]] void fail(const char* prefix) const;
    // The failure of a plug-in call on a record: format (with the service's
    // name and the record) before the engine's text, or silent without one.
    [[noreturn]] void failOnRecord(const char* format, long record, const char* silent) const;
    [[noreturn]] void failOnText(const KPString& prefix, const char* silent) const;
    void check(int result, const char* prefix) const         // fails unless 0
    {
        if (result != 0)
            fail(prefix);
    }
    int checkCount(int result, const char* prefix) const;    // fails below 0
    // One name of a list into a PS_NAME_SIZE buffer; a null prefix: no failure case.
    KPString nameAt(int (*op)(PSDEF*, char*, int), int index, const char* prefix) const;
    // Replaces the list by fields 0 .. count-1 as get reads them.
    void fillFields(KPList<PSfld>& fields, int count, void (LLPS::*get)(PSfld&, int) const) const;

    PSDEF* engine_;
    // The user value of the sorted record that field 0 last fetched: only
    // fetching a record runs the plug-in, so its later fields share it.
    uint32_t sortedUser_ = 0;
    // Which sorted record of the pass field 0 last fetched (1 for the first).
    long sortedFetched_ = 0;
    // The first input records given to the plug-in with a value holding a
    // line end or a tab, with the value's field, since the last pass of
    // sorted records: a plug-in that keeps records in files of lines splits
    // such a record and fails on a piece of it later, with no record number.
    std::vector<std::pair<long, int>> oddValues_;
    bool fetchedSinceAdd_ = false;
    void noteOddValue(long record, int field, const char* text);
    KPString oddValuesText() const;
};

#endif
