#include "app/psrun.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/paramcontrols.h"
#include "app/setupmigration.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/debugtrace.h"
#include "core/inisection.h"
#include "core/multidat.h"
#include "core/runmode.h"
#include "core/twkex.h"
#include "engine/llpsstore.h"
#include "engine/pmanager.h"

namespace {

const char kRunKey[] = "Run";
const char kRunIn[] = "In";
const char kRunOut[] = "Out";
const char kMultiSection[] = "MultiDAT";
const char kSelectAnother[] = "\n Please select another database.";
const char kSourceNotChosen[] = "No data source was chosen for the input database.";
const char kCorrupt[] = "Setup file is corrupt";
const char kRequires[] = "Setup file requires ";
const char kNoSetupVersion[] =
    "Setup file requires a line 'Setup Version=' in its [TWKGeneral] section (Setup Version=3.116.9 for a setup "
    "of this program): without it the setup is read as one of the older layout, whose sort services are named "
    "otherwise, and none of them is loaded.";
const char kMaskedPassword[] = "********";
const char kUtf8Mark[] = "UTF-8";
const char kUtf8Note[] =
    "The input database %s starts with a UTF-8 byte-order mark: its texts are UTF-8, and this program reads "
    "every text as Windows-1252 bytes. Letters outside ASCII show as two or three other letters in its windows "
    "and are stored so in a database output; a delimited output keeps their bytes as they are. To keep the "
    "letters, convert the file to Windows-1252 first, for instance:\n"
    "tail -c +4 FILE | iconv -f UTF-8 -t WINDOWS-1252 > NEWFILE";

bool isOlderLayout(const KPString& version)
{
    return version.length() == 0 || version[0] == '2';
}

// Why none of the setup's sort services can be used: the services it names
// are not loaded, or, with no "Setup Version=" line, the setup is taken for
// one of the older layout, which names its services otherwise.
KPString missingServiceText(const INIFile* root)
{
    if (root->GetSetupVersion().length() == 0)
        return kNoSetupVersion;
    KPString named = PSMap::GetSelectedPlugin(root);
    if (named.length() == 0) {
        KPList<KPString> sorts = PSMap::ListSorts(root);
        for (KPIterator<KPString> it(sorts); it; ++it)
            named += (named.length() > 0 ? ", " : "") + it.current();
    }
    return KPString(kRequires) + named;
}

// The first "MultiDAT" section of the run's input: the setup's input is a
// multi-table input.
INISection* multiInputSection(const INIFile* root)
{
    for (int i = 0; i < root->GetSectionCount(); ++i) {
        INISection* s = root->GetSection(i);
        if (s->GetName() == kMultiSection && s->Get(kRunKey) == kRunIn)
            return s;
    }
    return nullptr;
}

// The input's own section: the multi-table input's, else the one run "In".
INISection* inputSection(const INIFile* root)
{
    INISection* multi = multiInputSection(root);
    return multi != nullptr ? multi : root->FindSectionByValue(kRunKey, kRunIn);
}

// Adds a copy of `from` to `root`, its pairs in their order; an `id` other
// than 0 stands for the value of its "ID".
void copySection(INIFile* root, const INISection& from, int id = 0)
{
    INISection* s = root->NewSection(from.GetName().c_str());
    for (int k = 0; k < from.GetCount(); ++k) {
        if (id != 0 && from.GetKey(k) == "ID")
            s->SetInt("ID", id);
        else
            s->Set(from.GetKey(k).c_str(), from.GetValueAt(k).c_str());
    }
    root->AddSection(s);
}

// The section of an older setup that holds the named service's settings:
// its "Run" names the service, under the name the setup was written with or
// its current one (the sorts offered for choosing carry current names).
INISection* serviceSection(const INIFile* root, const KPString& service)
{
    KPString current = ConvertServiceName(service.c_str());
    for (int i = 0; i < root->GetSectionCount(); ++i) {
        INISection* s = root->GetSection(i);
        const KPString& run = s->Get(kRunKey);
        if (run == service || ConvertServiceName(run.c_str()) == current)
            return s;
    }
    return nullptr;
}

// The password of a section's ODBC connection; empty when there is none.
KPString sectionPassword(const INISection* s)
{
    KPString connect = DecodeConnectString(s->Get("PathODBC").c_str());
    // KPString refuses a search that starts at or beyond its end.
    if (connect.length() == 0)
        return KPString();
    KPString upper(connect);
    upper.upper();
    int at = upper.index_of("PWD=", 0);
    if (at < 0)
        return KPString();
    int start = at + 4;
    int end = start < connect.length() ? connect.index_of(';', start) : -1;
    return connect.substr(start, (end < 0 ? connect.length() : end) - start);
}

// A failure text with the section's password masked wherever the library
// quoted it: the text is shown to the user and may be traced.
KPString masked(const KPString& text, const INISection* s)
{
    KPString password = s != nullptr ? sectionPassword(s) : KPString();
    if (password.length() == 0)
        return text;
    KPString out(text);
    if (out.length() == 0)
        return out;
    for (int at = out.index_of(password.c_str(), 0); at >= 0;) {
        out.replace_substr(kMaskedPassword, at, password.length());
        int next = at + static_cast<int>(sizeof kMaskedPassword) - 1;
        at = next < out.length() ? out.index_of(password.c_str(), next) : -1;
    }
    return out;
}

} // namespace

KPString PSRun::WithoutSelectAdvice(const char* text)
{
    // The exception may have turned the advice's line end into a blank.
    std::string t = text;
    const std::string advice = std::string(kSelectAnother).substr(std::strspn(kSelectAnother, "\n "));
    if (t.size() >= advice.size() && t.compare(t.size() - advice.size(), advice.size(), advice) == 0) {
        t.erase(t.size() - advice.size());
        t.erase(t.find_last_not_of("\n ") + 1);
    }
    return KPString(t.c_str());
}

PSRun::PSRun(Runmode& run) : PSRun(run, GetLLPSStore(), GetPManager()) {}

PSRun::PSRun(Runmode& run, LLPSStore& store, PManager& params)
    : Refresher(2), map_(new PSMap(store, params)), run_(run)
{
}

PSRun::~PSRun()
{
    delete map_;
    map_ = nullptr;
    translations_.clear();
}

void PSRun::SetModified(bool modified)
{
    RefresherBase::SetModified(modified);
    if (modified)
        run_.SettingsChanged();
    else
        run_.Reset();
}

void PSRun::SetChangeBits(int bits)
{
    Refresher::SetChangeBits(bits);
    SetModified(true);
}

PSMap* PSRun::CopyMap() const
{
    return map_ != nullptr ? new PSMap(*map_) : new PSMap();
}

void PSRun::SetMap(Mappable** map)
{
    if (map == nullptr || *map == nullptr)
        return;
    PSMap* next = dynamic_cast<PSMap*>(*map);
    if (next == nullptr)
        throw TWKEx("Run", "Not a field map");
    RefresherBase::SetModified(true);
    DAT* out = GetOutput();
    if (map_ != nullptr && out != nullptr && map_ != next)
        out->ReplaceSource(map_, next);
    if (map_ != next)
        delete map_;
    map_ = next;
    *map = nullptr;
    RefreshAll();
}

void PSRun::ReplaceMap(PSMap** map)
{
    if (map == nullptr)
        return;
    Mappable* m = *map;
    SetMap(&m);
    *map = static_cast<PSMap*>(m);
}

void PSRun::ReplaceDAT(int slot, DAT*& table)
{
    if (table == nullptr || slot < 0 || slot >= SLOT_COUNT)
        return;
    table->SetWarningsTarget(slot == OUTPUT_SLOT ? "Output" : "Input", GetWarnings());
    DAT* old = GetDAT(slot);
    bool invalid = false;
    if (slot != OUTPUT_SLOT && old != nullptr && old != table) {
        if (DAT* out = GetOutput())
            out->ReplaceSource(old, table);
        if (map_ != nullptr)
            map_->ReplaceSource(old, table);
        invalid = old->IsInvalid();
    }
    if (slot == INPUT_SLOT && old != table)
        unusableInput_.reset();
    if (slot == OUTPUT_SLOT)
        ++outputChanges_;
    SetSlot(slot, table);
    if (invalid)
        table->SetInvalid();
    RefresherBase::SetModified(true);
    table = nullptr;
    RefreshAll();
}

void PSRun::ReplaceDatabase(int slot, DAT** table)
{
    if (table != nullptr)
        ReplaceDAT(slot, *table);
}

// ---- writing ----

void PSRun::Save(INIFile* root, ParamControls* page)
{
    RefresherBase::SetModified(false);
    if (IsInputUnusable()) {
        const INISection* own = inputSection(unusableInput_.get());
        for (int i = 0; i < unusableInput_->GetSectionCount(); ++i) {
            const INISection* kept = unusableInput_->GetSection(i);
            // The map and the output name the input by its ID of now.
            copySection(root, *kept, kept == own ? GetInput()->GetID() : 0);
        }
    } else if (DAT* in = GetInput()) {
        if (MultiDAT* m = in->AsMultiDAT())
            m->SaveMultiSettings(root, kRunIn);
        else if (INISection* s = in->SaveSettings(root))
            s->Set(kRunKey, kRunIn);
    }
    if (map_ != nullptr)
        map_->Save(root, page)->Set(kRunKey, kProductName);
    if (DAT* out = GetOutput()) {
        if (INISection* s = out->SaveSettings(root))
            s->Set(kRunKey, kRunOut);
    }
}

// ---- reading ----

DAT* PSRun::inputOfKind(bool multi)
{
    DAT* in = GetInput();
    if (in != nullptr && in->IsMultiDAT() == multi)
        return in;
    DAT* fresh = multi ? CreateMultiDAT() : CreateDAT();
    fresh->SetWarningsTarget("Input", GetWarnings());
    if (in != nullptr) {
        if (DAT* out = GetOutput())
            out->ReplaceSource(in, fresh);
        if (map_ != nullptr)
            map_->ReplaceSource(in, fresh);
    }
    SetSlot(INPUT_SLOT, fresh);
    return fresh;
}

void PSRun::loadInput(INIFile* root, int policy)
{
    translations_.clear();
    INISection* section = inputSection(root);
    if (section == nullptr)
        return;
    bool multi = section->GetName() == kMultiSection;
    unusableInput_.reset();
    DAT* in = inputOfKind(multi);
    // The mark of an input an earlier setup could not open is not this one's:
    // the table is read anew.
    in->ClearInvalid();
    int id = 0;
    bool caught = false;
    KPString text;
    try {
        if (MultiDAT* m = in->AsMultiDAT()) {
            id = m->LoadMultiSettings(root, kRunIn);
            // The section's "ID" names the input only within this file; kept
            // as the input's own ID it could equal another live object's
            // identity, and the next save would then name two objects alike.
            m->SetID(0);
        } else {
            id = in->LoadSettings(section, &translations_, policy, DAT::MODE_READ_RANDOM);
        }
    } catch (TWKEx& e) {
        caught = true;
        text = masked(KPString(e.GetText()), multi ? nullptr : section);
    }
    // A question about the input's source that was cancelled says nothing
    // of its own.
    if (caught && text.length() == 0)
        text = kSourceNotChosen;
    if (id < 1 || caught) {
        in->SetInvalid();
        keepUnusableInput(root, in, section);
        throw TWKExBadInDB(caught ? (text + kSelectAnother).c_str() : "");
    }
    translations_.append(MapTranslate(in, id));
    KPString note = TextMarkNote(in);
    if (note.length() > 0) {
        KPList<KPString> notes;
        notes.append(note);
        tell(notes);
    }
}

void PSRun::tell(const KPList<KPString>& notes)
{
    std::string text;
    for (KPIterator<KPString> it(notes); it; ++it) {
        if (DebugTraceOn())
            DebugTraceStream() << "SETUP: " << it.current().c_str() << "\n";
        text += (text.empty() ? "" : "\n\n") + std::string(it.current().c_str());
    }
    if (!text.empty() && warn_)
        warn_(text.c_str());
}

KPString TextMarkNote(DAT* table)
{
    if (table == nullptr || table->GetTextMark() != kUtf8Mark)
        return KPString();
    return KPString::format(kUtf8Note, table->GetPath().c_str());
}

bool PSRun::IsInputUnusable()
{
    DAT* in = GetInput();
    return unusableInput_ != nullptr && in != nullptr && in->IsInvalid();
}

bool PSRun::ReopenUnusableInput(KPString* reason)
{
    if (!IsInputUnusable())
        return true;
    INIFile* file = unusableInput_.get();
    INISection* own = inputSection(file);
    if (own == nullptr)
        return false;
    DAT* fresh = own->GetName() == kMultiSection ? CreateMultiDAT() : CreateDAT();
    fresh->SetWarningsTarget("Input", GetWarnings());
    int id = 0;
    try {
        if (MultiDAT* m = fresh->AsMultiDAT()) {
            id = m->LoadMultiSettings(file, kRunIn);
            m->SetID(0);
        } else {
            id = fresh->LoadSettings(own, nullptr, 0, DAT::MODE_READ_RANDOM);
        }
    } catch (const TWKEx& e) {
        id = 0;
        if (reason != nullptr) {
            // As a load says it, so the operator meets the same words.
            *reason = masked(KPString(e.GetText()), fresh->IsMultiDAT() ? nullptr : own);
            if (reason->length() == 0)
                *reason = kSourceNotChosen;
        }
    }
    if (id < 1) {
        ReleaseDAT(fresh);
        return false;
    }
    // The same input as the setup names: the setup is not changed by it.
    // (Taking its place ends the kept sections, which are no longer read.)
    bool modified = RefresherBase::IsModified();
    ReplaceDAT(INPUT_SLOT, fresh);
    ReleaseDAT(fresh);
    RefresherBase::SetModified(modified);
    if (DAT* in = GetInput())
        in->ClearInvalid();
    return true;
}

void PSRun::keepUnusableInput(INIFile* root, DAT* in, INISection* own)
{
    // In the file's order: the input's own section, and the members of a
    // multi-table input.
    unusableInput_ = std::make_unique<INIFile>(nullptr, nullptr);
    for (int i = 0; i < root->GetSectionCount(); ++i) {
        INISection* s = root->GetSection(i);
        if (s == own || s->Get(kRunKey) == kRunIn)
            copySection(unusableInput_.get(), *s);
    }
    // A table that failed before it was named and its fields read (its
    // database could not be opened) takes the setup's table name, so that
    // the windows show which table it is, and the fields the setup records.
    // What cannot be made leaves the name unshown or the links unresolved.
    const KPString& table = own->Get("Table");
    try {
        if (!in->IsMultiDAT() && in->GetTableName().length() == 0 && table.length() > 0)
            in->OpenTable(table.c_str(), true);
    } catch (const TWKEx&) {
    }
    try {
        if (in->ListFields(1).count() == 0)
            in->AddRecordedFields(own);
    } catch (const TWKEx&) {
    }
    int recorded = own->GetInt("ID");
    if (recorded > 0)
        translations_.append(MapTranslate(in, recorded));
}

int PSRun::loadMap(INIFile* root, ParamControls* page, KPString service)
{
    bool older = isOlderLayout(root->GetSetupVersion());
    if (service.length() == 0) {
        KPList<KPString> available = map_->ListAvailableSorts(root);
        if (available.count() == 0) {
            if (PSMap::ListSorts(root).count() == 0)
                throw TWKEx(kCorrupt);
            throw TWKEx(missingServiceText(root).c_str());
        }
        if (available.count() > 1 && older)
            return SEVERAL_SORTS;
        service = available[0];
        if (page != nullptr) {
            if (ParamControls* own = page->PageOfService(service.c_str()))
                page = own;
        }
    }
    INISection* section = older ? serviceSection(root, service) : PSMap::FindProductSection(root);
    if (section == nullptr)
        return LOADED;
    map_->SetWarningHandler(warn_);
    int id = map_->Load(root, section, translations_, page);
    tell(map_->GetSkippedMapNotes());
    if (id < 1)
        throw TWKEx("Run", "Could not load PSMap");
    translations_.append(MapTranslate(map_, id));
    return LOADED;
}

const char kSameFileMessage[] = "The input database and the output database are the same file.";

bool IsSameFile(const char* a, const char* b)
{
    struct stat sa{}, sb{};
    if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0' || stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int PSRun::loadOutput(INIFile* root, int policy)
{
    DAT* out = GetOutput();
    INISection* section = root->FindSectionByValue(kRunKey, kRunOut);
    if (section != nullptr && out != nullptr) {
        // Opening the output for writing would empty the input it names.
        DAT* in = GetInput();
        if (in != nullptr && IsSameFile(section->Get("Path").c_str(), in->GetPath().c_str()))
            throw TWKEx(kSameFileMessage);
        int id = out->LoadSettings(section, &translations_, policy, DAT::MODE_KEEP);
        if (id == 0)
            return OUTPUT_DECLINED;
        if (id < 0)
            throw TWKEx("Run", "Could not load output database");
        tell(out->GetSkippedMapNotes());
        translations_.append(MapTranslate(out, id));
    }
    RefreshAll();
    return LOADED;
}

int PSRun::Load(int flags, INIFile* root, ParamControls* page, const KPString& service, int policy)
{
    RefresherBase::SetModified(false);
    if (flags & LOAD_INPUT) {
        // The input's folder is settled when it opens, before the output
        // is: a commit a killed run of this setup left there is asked of
        // the setup's data sources with the texts the setup gives them.
        for (int i = 0; i < root->GetSectionCount(); ++i) {
            INISection* s = root->GetSection(i);
            if (s->Get("Type") == "ODBC Database" && s->Get("Path").length() > 0)
                KnowDataSource(s->Get("Path").c_str());
        }
        loadInput(root, policy);
    }
    if (flags & LOAD_MAP) {
        int result = loadMap(root, page, service);
        if (result != LOADED)
            return result;
    }
    if (flags & LOAD_OUTPUT)
        return loadOutput(root, policy);
    return LOADED;
}
