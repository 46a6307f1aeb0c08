#include "dbtools/dbimport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/psrun.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/field.h"
#include "core/inisection.h"
#include "core/maptranslate.h"
#include "core/twkex.h"
#include "dbtools/dbtoolowner.h"
#include "dbtools/kpvector.h"
#include "dbtools/toolframe.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

const char kCouldNotImport[] = "Could not import settings";
const char kOutputNotImported[] =
    "Output mappings have not been imported,\nthey will need restoring before beginning "
    "processing.";
const char kTitle[] = "Import Database from ";
// The keys of a table's section that say where and how the table is.
const char* const kTableKeys[] = { "ID", "Mode", "Type", "Path", "Table", "Delimiter",
                                   "HasNameHeader", "Quoted", "Flush" };
enum { ListHeight = 200, FrameWidth = 525, FrameHeight = 250 };

wxString S(const char* ascii) { return wxString::FromAscii(ascii); }

bool startsWith(const KPString& text, const char* prefix)
{
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool hasMapKeys(const INISection* s)
{
    for (int k = 0; k < s->GetCount(); ++k)
        if (startsWith(s->GetKey(k), "Map_") || startsWith(s->GetKey(k), "cell_"))
            return true;
    return false;
}

// The comma-separated items of a "Field_" value: start, length, type code,
// flags and the name (which may hold commas itself). False with fewer than
// four commas.
bool splitField(const KPString& value, std::string items[5])
{
    const char* p = value.c_str();
    for (int i = 0; i < 4; ++i) {
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr)
            return false;
        items[i].assign(p, comma);
        p = comma + 1;
    }
    items[4] = p;
    return true;
}

wxListCtrl* makeList(wxWindow* parent, int id, const char* const labels[3],
                     const char* const sample[3])
{
    wxListCtrl* list = new wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                                      wxLC_REPORT | wxLC_SINGLE_SEL);
    for (int c = 0; c < 3; ++c)
        list->AppendColumn(S(labels[c]));
    long row = list->InsertItem(0, S(sample[0]));
    for (int c = 1; c < 3; ++c)
        list->SetItem(row, c, S(sample[c]));
    for (int c = 0; c < 3; ++c)
        list->SetColumnWidth(c, wxLIST_AUTOSIZE);
    return list;
}

} // namespace

// ---------------------------------------------------------------- WDBImport

WDBImport::WDBImport(PSRun* run, wxWindow* parent, int id, int input, const wxPoint& pos,
                     const wxSize& size)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, wxASCII_STR("panel")),
      table_(nullptr), file_(nullptr), selected_(-1), run_(run), input_(input)
{
    static const char* const tableLabels[] = { "Type", "Path", "Table" };
    static const char* const tableSample[] = { "WWWWWW", "WWWWWWWWWWWWWWW", "WWWWWW" };
    static const char* const fieldLabels[] = { "Name", "Type", "Size" };
    static const char* const fieldSample[] = { "WWWWWWWWWWWWWWW", "String", "9999" };
    tables_ = makeList(this, TablesId, tableLabels, tableSample);
    fields_ = makeList(this, FieldsId, fieldLabels, fieldSample);
    int width = 0;
    for (int c = 0; c < 3; ++c)
        width += tables_->GetColumnWidth(c);
    tables_->SetMinSize(wxSize(width, ListHeight));
    fields_->SetMinSize(wxSize(width, ListHeight));

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    auto column = [&](const char* label, wxListCtrl* list) {
        wxBoxSizer* col = new wxBoxSizer(wxVERTICAL);
        col->Add(new wxStaticText(this, LabelId, S(label)), wxSizerFlags().Border(wxALL, 2));
        col->Add(list, wxSizerFlags(1).Expand().Border(wxALL, 2));
        row->Add(col, wxSizerFlags(1).Expand().Border(wxALL, 2));
    };
    column("Tables", tables_);
    column("Fields", fields_);
    SetSizerAndFit(row);
    Bind(wxEVT_LIST_ITEM_SELECTED, &WDBImport::OnTableSelected, this, TablesId);
}

WDBImport::~WDBImport() noexcept = default;

void WDBImport::Load(INIFile* file, DAT* table)
{
    file_ = file;
    table_ = table;
    selected_ = -1;
    entries_.clear();
    int count = file != nullptr ? file->GetSectionCount() : 0;
    int lastMapSection = -1;
    for (int i = 0; i < count; ++i) {
        const INISection* s = file->GetSection(i);
        const KPString& name = s->GetName();
        if (name != "MultiDAT" && name != "MapThrough" && name != "DAT" && hasMapKeys(s))
            lastMapSection = i;
    }
    for (int i = 0; i < count; ++i) {
        const INISection* s = file->GetSection(i);
        if (s->GetName() != "DAT")
            continue;
        dat_info e;
        e.index = i;
        e.path = s->Get("Path");
        e.table = s->Get("Table");
        int mode = s->GetInt("Mode");
        bool input = mode == 0 || mode == 1;
        e.type = input ? "Input" : "Output";
        e.mapIndex = input ? lastMapSection : i;
        entries_.append(e);
    }

    tables_->DeleteAllItems();
    fields_->DeleteAllItems();
    for (int i = 0; i < entries_.count(); ++i) {
        const dat_info& e = entries_[i];
        long row = tables_->InsertItem(i, S(e.type.c_str()));
        // A connection string may carry its password: never shown.
        tables_->SetItem(row, 1, PathToWx(MaskConnectPassword(e.path.c_str(), false).c_str()));
        tables_->SetItem(row, 2, PathToWx(e.table.c_str()));
    }
}

void WDBImport::OnTableSelected(wxListEvent& event)
{
    fields_->DeleteAllItems();
    long item = event.GetIndex();
    if (item < 0 || item >= entries_.count() || file_ == nullptr)
        return;
    selected_ = static_cast<int>(item);
    const INISection* s = file_->GetSection(entries_[selected_].index);
    for (int k = 0; k < s->GetCount(); ++k) {
        std::string items[5];
        if (!startsWith(s->GetKey(k), "Field_") || !splitField(s->GetValueAt(k), items))
            continue;
        long row = fields_->InsertItem(fields_->GetItemCount(), Win1252ToWx(items[4]));
        fields_->SetItem(row, 1, S(FieldTypeName(std::atoi(items[2].c_str())).c_str()));
        fields_->SetItem(row, 2, S(KPString::format("%d", std::atoi(items[1].c_str())).c_str()));
    }
}

INISection* WDBImport::loadInto(DAT* table)
{
    const dat_info& e = entries_[selected_];
    INISection* source = file_->GetSection(e.index);
    KPList<MapTranslate> pairs;
    int mode = table->GetMode();
    int id = table->LoadSettings(source, &pairs, 2, mode);
    if (id < 1)
        throw TWKEx("Run", kCouldNotImport);
    pairs.append(MapTranslate(table, id));
    if (e.mapIndex < 0)
        return nullptr;

    const INISection* mapping = file_->GetSection(e.mapIndex);
    INISection* merged = file_->NewSection(mapping->GetName().c_str());
    for (const char* key : kTableKeys)
        merged->Set(key, source->Get(key).c_str());
    // The rest of the table's own section too (its fields, record size,
    // connection and long paths), which the nine keys alone would lose on
    // the second load.
    for (int k = 0; k < source->GetCount(); ++k)
        if (!merged->Has(source->GetKey(k).c_str()))
            merged->Set(source->GetKey(k).c_str(), source->GetValueAt(k).c_str());
    for (int k = 1; k < mapping->GetCount(); ++k)
        merged->Set(mapping->GetKey(k).c_str(), mapping->GetValueAt(k).c_str());
    table->LoadSettings(merged, &pairs, 2, mode);
    return merged;
}

void WDBImport::mapInputs(DAT* table, const INISection* merged, Mappable* map)
{
    std::vector<Field*> fields = ToVector(table->ListFields(0));
    int j = 0;
    for (int k = 0; k < merged->GetCount(); ++k) {
        if (!startsWith(merged->GetKey(k), "Map_"))
            continue;
        const char* comma = std::strchr(merged->GetValueAt(k).c_str(), ',');
        if (comma != nullptr && map->FindField(0, comma + 1) != nullptr) {
            if (j >= static_cast<int>(fields.size()))
                break;
            map->Map(table, fields[static_cast<size_t>(j)], comma + 1);
        }
        ++j;
    }
}

void WDBImport::showFailure(const TWKEx& ex)
{
    // A refused connection may quote its connect string, password and all.
    ShowErrorBox(this, Win1252ToWx(MaskConnectPassword(ex.GetText(), false).c_str()));
}

bool WDBImport::Import()
{
    if (selected_ < 0 || selected_ >= entries_.count() || file_ == nullptr || table_ == nullptr)
        return true;
    wxBusyCursor busy;
    // The load is tried first on a scratch table of the same name and mode,
    // which takes whatever a failing section leaves half done.
    DAT* scratch = nullptr;
    try {
        scratch = CreateDAT();
        scratch->SetRefName(table_->GetRefName().c_str());
        scratch->SetType(nullptr, table_->GetMode());
        loadInto(scratch);
    } catch (TWKEx& ex) {
        ReleaseDAT(scratch);
        showFailure(ex);
        return false;
    }
    ReleaseDAT(scratch);
    const INISection* merged = nullptr;
    try {
        merged = loadInto(table_);
    } catch (TWKEx& ex) {
        showFailure(ex);
        return false;
    }
    // The table is wholly loaded now; a mapping the field map refuses ends
    // only the carrying over of the mappings.
    try {
        if (input_ != 0 && merged != nullptr && run_ != nullptr && run_->GetMap() != nullptr)
            mapInputs(table_, merged, run_->GetMap());
        else if (input_ == 0 && merged != nullptr)
            ShowQuestionBox(wxID_OK, this, S(kOutputNotImported), S("Warning"), wxOK);
    } catch (TWKEx& ex) {
        showFailure(ex);
    }
    return true;
}

// ---------------------------------------------------------------- WDBImportFrame

namespace {

std::unique_ptr<INIFile> readSetup(const wxString& path)
{
    std::unique_ptr<INIFile> file(new INIFile("", ""));
    file->Read(WxToPath(path).c_str());
    return file;
}

} // namespace

WDBImportFrame::WDBImportFrame(PSRun* run, const wxString& setupPath, DBToolOwner* owner, int id,
                               const wxString& title, const wxPoint& pos, const wxSize& size)
    : owner_(owner), file_(readSetup(setupPath)),
      input_(owner != nullptr && owner->IsInputPanel() ? 1 : 0)
{
    Create(owner != nullptr ? owner->GetToolParent() : nullptr, id, title, pos, size,
           wxDEFAULT_FRAME_STYLE & ~wxMINIMIZE_BOX, wxASCII_STR("frame"));
    panel_ = new WDBImport(run, this, PanelId, input_);
    LayOutToolFrame(this, panel_, ok_, cancel_);
    // Never smaller than the lists need: at 525 pixels the fields list
    // would be cut down to its first column.
    wxSize fitted = GetSize();
    SetMinSize(wxSize(FrameWidth, FrameHeight));
    SetSize(wxSize(std::max(fitted.x, static_cast<int>(FrameWidth)),
                   std::max(fitted.y, static_cast<int>(FrameHeight))));
    SetTitle(S(kTitle) + Win1252ToWx(file_->GetProduct().c_str()));
    Bind(wxEVT_BUTTON, &WDBImportFrame::OnImport, this, wxID_OK);
    Bind(wxEVT_BUTTON, &WDBImportFrame::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_MENU, &WDBImportFrame::OnCancel, this, wxID_CLOSE);
    Bind(wxEVT_BUTTON, &WDBImportFrame::OnCancel, this, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &WDBImportFrame::onClose, this);
}

WDBImportFrame::~WDBImportFrame() noexcept = default;

void WDBImportFrame::ShowImport(DAT* table)
{
    panel_->Load(file_.get(), table);
    Show();
    disabler_.reset(new wxWindowDisabler(this));
}

void WDBImportFrame::OnImport(wxCommandEvent&)
{
    bool imported = panel_->Import();
    panel_->Load(nullptr, nullptr);
    // A failed import was tried on a scratch table: the owner keeps what it
    // had and is not asked to apply anything.
    if (imported && owner_ != nullptr) {
        try {
            owner_->UpdateControls();
            owner_->Apply(false);
            owner_->SelectCurrentDBType();
            owner_->SetModified();
        } catch (TWKEx&) {
            // The owner has shown its own failure; the frame closes all the same.
        }
    }
    closeNow();
}

void WDBImportFrame::OnCancel(wxCommandEvent&)
{
    panel_->Load(nullptr, nullptr);
    closeNow();
}

void WDBImportFrame::onClose(wxCloseEvent&)
{
    panel_->Load(nullptr, nullptr);
    closeNow();
}

void WDBImportFrame::closeNow()
{
    CloseToolFrame(this, disabler_);
}
