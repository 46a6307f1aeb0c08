// The field map of a run: it stands between the input table, the sort
// services and the output table.
//
// Side 0 holds one target for every input field any loaded service
// declares, each mapped from a field of the input table (or from nothing);
// when a record is read the map hands these values to the services. Side 1
// holds the fields the map offers as sources: "ID" (the record number), then
// every output field any loaded service declares; while sorted records are
// written it holds the current record's output values for the output table.
//
// The map also keeps the mailing segment codes a run advances, and writes
// and reads its own section of a setup file (the product section, named
// after the product), translating older setups as it reads them.
//
// Ownership: the map owns every field object it ever made and keeps them as
// long as it lives, so a refresh, which puts fresh copies in place, never
// leaves another object (an output table mapped from a side-1 field)
// holding a dead one. The run configuration (PSRun) owns the map. The store
// of services and the parameter registry are the process-wide ones unless
// others are given, and must outlive the map.
#ifndef APP_PSMAP_H
#define APP_PSMAP_H

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/kplist.h"
#include "core/kpstring.h"
#include "core/mappable.h"
#include "core/maptranslate.h"

class DAT;
class INIFile;
class INISection;
class SkippedMapLines;
class LLPSStore;
class PManager;
class ParamControls;

class LLPS;

// Texts of a sort that did not go through.
extern const char kSortCancelledFormat[];   // the service cancelled its sort
extern const char kSortFailedFormat[];      // the service's sort failed without a word

// Sorts one service's records. A sort the plug-in cancelled (its ps_sort
// gave -1) or that failed throws TWKEx naming the service, with the
// plug-in's reason where it gave one: the run must not go on to write
// records that were never sorted.
void SortService(LLPS& service);

// The values of one input record for the services, copied where the record
// was read (InputValuePlan::Take) and passed later (PSMap::PassRecordValues).
struct RecordValues {
    std::vector<char> text;     // the values, each ended by a NUL
    std::vector<size_t> starts; // where each begins in text, in the plan's order
    // No value holds a line end or a tab (LLPS::HoldsLineEndOrTab): looked
    // for where the values are taken, on the thread that reads ahead.
    bool plain = false;
    // Why the value after the last one taken could not be read; null when
    // every value was taken.
    std::exception_ptr failure;
};

// The map's values that PassRecord reads from the input, each once and in
// the order PassRecord first reads it: a value that cannot be read stops the
// taking there, and PassRecordValues stops at the same place with the same
// failure, so that the services get what PassRecord would have given them.
// PSMap::PlanInputValues makes it from the map's entries; Take then reads
// only the input, never the map, so that it can run where the input is read
// while the map is used elsewhere.
class InputValuePlan {
public:
    // The values of the record the input stands at.
    void Take(RecordValues& values);
    // How many values a record gives.
    size_t Size() const { return sources_.size(); }

private:
    friend class PSMap;
    struct Source {
        std::string name;          // the input field's name
        int slot = -1;             // its place, found again when the epoch moves
        unsigned long epoch = 0;
        bool found = false;
    };
    DAT* input_ = nullptr;
    std::vector<Source> sources_;
    // For each side-0 entry, its value's place in sources_; -1: not read.
    std::vector<int> placeOfEntry_;
};

// The running product: the name of the field map's section and its "Run".
extern const char kProductName[];
// What a choice or check box left unset is written as.
extern const char kNotSet[];

class PSMap : public Mappable {
public:
    // One output of the current sorted record. The service copies the value
    // straight into the field's own buffer, which is kept from record to
    // record.
    struct out_field {
        KPString name;
        std::vector<char> text;
        const char* value() const { return text.data(); }
    };

    PSMap();
    PSMap(LLPSStore& store, PManager& params);
    // Same entries and codes, refreshed against the current services.
    PSMap(const PSMap& other);
    ~PSMap() noexcept(false) override;
    PSMap& operator=(const PSMap&) = delete;

    // A copy with every entry unmapped (a new setup starts from it); the
    // caller owns it.
    PSMap* CopyWithoutMapping() const;

    // ---- fields from the services
    // The first refresh fills both sides from every loaded service; each
    // refresh then marks the fields the selected services lack as not
    // mappable ("ID" always stays mappable).
    void RefreshInputFields();
    void RefreshOutputFields();
    void RefreshFields();

    // ---- values
    // Side 1: the current sorted record's value of the named output (case
    // ignored); null when absent. Side 0: null. Other sides throw.
    const char* GetValue(int side, const char* name, int extra) override;
    // Side 1 by place: a place stands for its name through every sorted
    // record, whichever service gave the record.
    int FindValueSlot(int side, const char* name) override;
    const char* GetValueAtSlot(int side, int slot) override;
    // Copying into the map does nothing: its values come from the services.
    int CopyFieldFrom(Mappable* source, const char* sourceName, const char* targetName) override;
    void SetValue(int side, const char* name, const char* value) override;
    int CopyValue(Mappable* source, const char* name, const char* newName);

    // ---- the record passage of a run
    void PassRecord(long record, uint32_t userValue);
    // The plan of the values PassRecord would read for the services; false
    // when an entry reads them from another object than the input.
    bool PlanInputValues(DAT& input, InputValuePlan& plan);
    // PassRecord with the values taken by the plan: the same calls of the
    // services, up to the value that could not be read, whose failure is
    // thrown there.
    void PassRecordValues(long record, uint32_t userValue, const InputValuePlan& plan, const RecordValues& values);
    // One record to one service alone (the chained service's second pass).
    void PassRecordToService(long record, uint32_t userValue, int service) { passTo(service, record, userValue); }
    // Sorts each service that holds the run's records (SortService).
    void SortServices();
    // The next sorted record into the output values; false at the end.
    bool FetchSortedRecord(long& record, uint32_t& userValue, bool first);
    bool FetchFromService(int service, long& record, uint32_t& userValue, bool first);
    const KPList<out_field>& GetOutputValues()
    {
        completeFetch();
        return outputs_;
    }
    // Keeps fetched records while the next ones are fetched, in count places
    // (HoldRecords): HoldFetched(place) keeps the record fetched last in the
    // place, and from ReadHeld(place) on the values read (GetValue,
    // GetValueAtSlot) are that place's record; ReleaseHeld forgets them all,
    // and the values read are the fetched record's again. The write step
    // reads the records on another thread this way: one thread fetches and
    // holds while the other reads a place held before, which the caller
    // hands between them under its own lock; the reading thread never sees
    // the fetch buffers, nor the holding thread the place being read.
    void HoldRecords(size_t count);
    void HoldFetched(size_t place);
    void ReadHeld(size_t place) { reading_ = static_cast<int>(place); }
    // Hints of the reading thread that it reads the place a little later:
    // first the place itself, then, once that has arrived, its values.
    void PrefetchHeld(size_t place) const { __builtin_prefetch(&held_[place]); }
    void PrefetchHeldValues(size_t place) const
    {
        const std::vector<char>& text = held_[place].text;
        if (!text.empty()) {
            __builtin_prefetch(text.data());
            __builtin_prefetch(text.data() + 64);
        }
    }
    void ReleaseHeld();

    // ---- mailing segment (two letters or digits, kept upper-cased)
    static bool CheckMailingSegment(const char* code, KPString& message);
    void SetMailingSegment(const char* code);
    void SetMailingSegmentLow(const char* code);
    void SetMailingSegmentHigh(const char* code);
    KPString GetMailingSegment() const { return segment_; }
    KPString GetMailingSegmentLow() const { return low_; }
    KPString GetMailingSegmentHigh() const { return high_; }
    void NextMailingSegment();

    // ---- the setup file
    // Builds and attaches the product section; page may be null (no
    // parameter values are written then).
    INISection* Save(INIFile* root, ParamControls* page);
    // Reads the product section into the map, the store's selection, main
    // service and run mode, the services' parameters and the controls of
    // page (may be null). Returns the section's "ID", -1 when absent or 0.
    int Load(INIFile* root, INISection* section, const KPList<MapTranslate>& pairs, ParamControls* page);
    // Set by a load of a setup older than 3.106.
    bool IsMigrated() const { return migrated_; }
    // The section's "Map_" lines the last Load could not apply, one note
    // each (core/skippedmaps.h).
    const KPList<KPString>& GetSkippedMapNotes() const { return mapNotes_; }
    // Where a load's warnings for the user go (the obsolete-CBC notice);
    // without one they go to the debug trace.
    void SetWarningHandler(std::function<void(const char*)> handler) { warn_ = std::move(handler); }

    // The sorts a setup names, as written.
    static KPList<KPString> ListSorts(const INIFile* root);
    static KPList<KPString> ListSortsByRun(const INIFile* root);
    static KPList<KPString> ListSortsByCount(const INIFile* root);
    // Those of them the store has, under their current names.
    KPList<KPString> ListAvailableSorts(const INIFile* root) const;
    // The "PluginSelected" value of an older setup; empty when none.
    static KPString GetSelectedPlugin(const INIFile* root);
    static KPString NormaliseVersion(const char* version);
    // The product section: the first whose "Run" names this product or
    // one of its former names; null when none.
    static INISection* FindProductSection(const INIFile* root);

    LLPSStore& GetStore() const { return *store_; }
    PManager& GetParams() const { return *params_; }

private:
    Field* own(Field* field);
    void build();
    void refreshSide(int side);
    void passTo(int service, long record, uint32_t userValue);
    // Hands a service one record, each of its input fields with the value
    // valueOf(entry index, entry) gives for its complete entry ("" for a
    // null value or a field without one). With together, the values stay
    // where valueOf found them until the record is sent, which sends them
    // at once; else each is handed on before the next is asked for.
    template <class ValueOf>
    void passWith(int service, long record, uint32_t userValue, ValueOf valueOf, bool together = false,
                  bool plain = false);
    // The values of the record passWith sends together.
    std::vector<const char*> passValues_;
    // For each input field of the service, its side-0 entry (-1: none).
    const std::vector<int>& inputOrder(int service);
    // Where an entry's value is read in its source: found by name once and
    // then read by place, found again when the entry or the source's
    // fields change.
    struct InputLink {
        Mappable* source = nullptr;
        Field* sourceField = nullptr;
        unsigned long epoch = 0;
        int slot = -1; // -1: read by name
    };
    const char* inputValue(InputLink& link, const MapFrom& entry);
    const std::vector<KPString>& outputNames(int service);
    // The services a record goes to: the main one alone, or every selected.
    std::vector<int> recipients() const;
    void setCode(KPString& code, const char* value);
    void saveParameters(INISection* section, ParamControls* page);
    void loadParameters(const INIFile* root, INISection* section, ParamControls* page, const KPString& main);
    void applyMap(const KPString& key, const KPString& value, const KPList<MapTranslate>& pairs,
                  SkippedMapLines& skipped);
    void warn(const char* text) const;

    LLPSStore* store_;
    PManager* params_;
    KPString segment_;
    KPString low_;
    KPString high_;
    KPList<out_field> outputs_;
    bool built_;
    bool migrated_;
    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<std::vector<int>> inputOrder_;
    std::vector<std::vector<InputLink>> inputLinks_;
    std::vector<std::vector<KPString>> outputNames_;
    // The output names given places, and for each service where each of
    // them first stands among the current record's outputs (-1: not there).
    std::vector<KPString> slotNames_;
    std::vector<std::vector<int>> slotPlaces_;
    // The service whose sorted record the outputs hold; -1 when they hold
    // none whole. Written for every record fetched, on a cache line of its
    // own: the write step's other thread reads the names beside it for
    // every value, and each write here would take their line from its
    // processor.
    alignas(64) int fetchedService_ = -1;
    // That service's entry of slotPlaces_, found once per record rather
    // than for every value read.
    std::vector<int>* fetchedPlaces_ = nullptr;
    // The text buffers of outputs_ in its order ("ID" first), made with the
    // entries: a record's fetch and each value read go straight to them.
    std::vector<char*> fetchBuffers_;
    // The lengths of the values the last fetch put there, and where the
    // service's engine gave them.
    std::vector<size_t> fetchLengths_;
    std::vector<const char*> fetchValues_;
    // While places are held, a fetch leaves the values in the engine's
    // buffers (fetchValues_), where HoldFetched takes them from: the fetch
    // buffers are filled from there only once a value of the fetched record
    // is read (completeFetch), which the write step never does.
    bool fetchPending_ = false;
    void completeFetch();
    // Copies the values of a fetch left in the engine's buffers into the
    // output entries after "ID".
    static void copyFetched(KPList<out_field>& outputs, const std::vector<const char*>& values,
                            const std::vector<size_t>& lengths);
    // A record HoldFetched keeps: its service, where each output name of a
    // place stands (its own copy, complete when held), its output names
    // ("ID" first, as outputs_; the places of one service share them) and
    // their values in one buffer: where each value begins (a uint32_t for
    // each name), then the values, each ended by a NUL.
    struct HeldRecord {
        int service = -1;
        std::vector<int> places;
        std::shared_ptr<const std::vector<KPString>> names;
        std::vector<char> text;
        // The value of the i-th name.
        const char* Value(size_t i) const;
    };
    // Finds where the names of slotNames_ not yet in places stand among names.
    void findPlaces(std::vector<int>& places, const std::vector<KPString>& names) const;
    std::vector<HeldRecord> held_;
    // The names the places take for the records of heldNamesService_.
    std::shared_ptr<const std::vector<KPString>> heldNames_;
    int heldNamesService_ = -1;
    // Where HoldFetched puts each value, this thread's alone.
    std::vector<uint32_t> heldStarts_;
    // The place read; -1: the fetched record. The reading thread sets it
    // for every record, so it has a line of its own, away from what the
    // fetching thread reads for every record it holds.
    alignas(64) int reading_ = -1;
    alignas(64) std::function<void(const char*)> warn_;
    KPList<KPString> mapNotes_;
};

#endif
