// The run configuration of the main program: the input table, the output
// table and the field map of the current setup, with the modified state the
// application and the main window show. As a Refresher it refreshes the
// windows registered with it when the setup changes, and it writes and reads
// a whole setup file's sections for its parts.
//
// Ownership: the run configuration owns the field map and, through its
// Refresher slots, the two tables (slot 0 the output, slot 1 the input, each
// held by one reference). Maps and tables handed in with SetMap and
// ReplaceDatabase become its own and the caller's pointer is cleared. The run
// state is the application's and must outlive it.
#ifndef APP_PSRUN_H
#define APP_PSRUN_H

#include <memory>

#include "app/psmap.h"
#include "core/refresher.h"

class DAT;
class INIFile;
class LLPSStore;
class PManager;
class ParamControls;
class Runmode;

// "The input database and the output database are the same file."
extern const char kSameFileMessage[];
// Whether two paths name one existing file.
bool IsSameFile(const char* a, const char* b);

class PSRun : public Refresher {
public:
    // Parts of a setup file Load reads, called once per part in this order.
    enum { LOAD_INPUT = 1, LOAD_MAP = 2, LOAD_OUTPUT = 4 };
    // Results of Load.
    enum { LOADED = 0, OUTPUT_DECLINED = 1, SEVERAL_SORTS = 2 };
    enum { OUTPUT_SLOT = 0, INPUT_SLOT = 1 };

    // The text of a refused input without the advice to select another
    // database, which nobody can follow in an unattended run.
    static KPString WithoutSelectAdvice(const char* text);

    explicit PSRun(Runmode& run);
    PSRun(Runmode& run, LLPSStore& store, PManager& params);
    ~PSRun() override;

    // Also moves the run state: true to changed, false back to idle.
    void SetModified(bool modified) override;
    // ORs the bits into the change mask and marks the setup modified.
    void SetChangeBits(int bits) override;
    void MarkChanged(int bits) { SetChangeBits(bits); }

    // The map (owned here) and new copies of it (owned by the caller).
    PSMap* GetMap() const { return map_; }
    PSMap* CopyMap() const;
    Mappable* GetMappable() override { return map_; }
    Mappable* GetOwnMap() override { return CopyMap(); }
    const Mappable* GetMappableConst() const override { return map_; }
    // Takes *map (a PSMap) in place of the current map; the output table's
    // links to the old map follow to the new one by field name.
    void SetMap(Mappable** map) override;
    void ReplaceMap(PSMap** map);

    // Puts a table into a slot; the links from the old input follow to the
    // new one, and an input marked invalid passes the mark on.
    void ReplaceDAT(int slot, DAT*& table) override;
    void ReplaceDatabase(int slot, DAT** table);
    // Counts the tables put into the output slot, so that a question about
    // the output loaded can tell whether the operator has chosen another.
    unsigned OutputChanges() const { return outputChanges_; }
    DAT* GetInput() { return GetDAT(INPUT_SLOT); }
    DAT* GetOutput() { return GetDAT(OUTPUT_SLOT); }

    // Writes the input table's, the map's and the output table's sections
    // into root (whose "Product" and "Setup Version" the caller set); page
    // holds the parameter controls, or is null.
    void Save(INIFile* root, ParamControls* page);
    // Reads the parts of root that flags name (LOAD_INPUT, LOAD_MAP,
    // LOAD_OUTPUT). service names the sort to read from an older setup that
    // holds several; empty for the usual case. policy says what to do with
    // an output table that exists already (0 decline, 1 overwrite, 2
    // append). Returns LOADED, OUTPUT_DECLINED or SEVERAL_SORTS; failures
    // throw (TWKExBadInDB for an unusable input table).
    int Load(int flags, INIFile* root, ParamControls* page, const KPString& service, int policy);
    const KPList<MapTranslate>& GetTranslations() const { return translations_; }
    // Whether the input is still the one a load could not open. Such an
    // input keeps the fields its setup records, so that the map and the
    // output find their links; a save writes the setup's sections for it as
    // they were read. Putting another table in its place ends this.
    bool IsInputUnusable();
    // Opens such an input again from the setup's sections, as a run must
    // read its input as it stands: true when it opens now (it then takes
    // the unusable one's place, its links found again by field name) or
    // was usable already; false, with the input as it was, when it still
    // cannot be opened: reason, when given, then receives why (the failure's
    // text, any password masked; empty when there is none).
    bool ReopenUnusableInput(KPString* reason = nullptr);
    // Where the warnings of a load go (see PSMap::SetWarningHandler); the
    // program shows them in a message box.
    void SetWarningHandler(std::function<void(const char*)> handler) { warn_ = std::move(handler); }

private:
    unsigned outputChanges_ = 0;
    void loadInput(INIFile* root, int policy);
    int loadMap(INIFile* root, ParamControls* page, KPString service);
    int loadOutput(INIFile* root, int policy);
    // A table of the kind (plain or multi-table) the setup's input needs in
    // the input slot.
    DAT* inputOfKind(bool multi);
    // Keeps the setup's input sections and gives the input the fields they
    // record, under the ID the rest of the setup names it by.
    void keepUnusableInput(INIFile* root, DAT* in, INISection* own);
    // Gives the load's notes to the warning handler, as one message, and
    // to the debug trace.
    void tell(const KPList<KPString>& notes);

    // Copies of the setup's sections of an unusable input, in the file's
    // order; none while the input is usable.
    std::unique_ptr<INIFile> unusableInput_;

    PSMap* map_;
    Runmode& run_;
    KPList<MapTranslate> translations_;
    std::function<void(const char*)> warn_;
};

// What the operator is told about a table whose file starts with a
// UTF-8 byte-order mark (DAT::GetTextMark); empty for any other table.
KPString TextMarkNote(DAT* table);

#endif
