#include "mainwindow/dbselect.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/psrun.h"
#include "core/convert.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "core/twkex.h"
#include "dataaccess/twkdat32.h"
#include "dbtools/dbdef.h"
#include "dbtools/dbimport.h"
#include "dbtools/dbview.h"
#include "dbtools/twkfiledialog.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/sizevalidator.h"
#include "guitoolkit/stringpopup.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "mainwindow/dbfilefilter.h"
#include "mainwindow/onlinehelp.h"
#include "mainwindow/setupsummary.h"

const char* const WDBSelectEx::kFileOpenForOutput = "File is already open for output.";
const char* const WDBSelectEx::kFileOpenForInput =
    "File is already open for input, please select a different file for output.";
const char* const WDBSelectEx::kTableOpenForInputIn = "Table is already open for input.";
// The operators' help texts quote this one as it stands, spelling included.
const char* const WDBSelectEx::kTableOpenForInputOut =
    "Table is already open for input, please entre a new table for output.";

namespace {

const char* const kNoDatabase = "[No Database Selected]";
const char* const kTableExistsCaption = "Table exists";
const char* const kInitFailed = "Unable to initialise dialog: ";

wxString S(const char* a) { return wxString::FromAscii(a); }
wxString W(const KPString& s) { return Win1252ToWx(s.c_str()); }
// Table names are file names, or a database's own: shown as their letters.
wxString Name(const KPString& s) { return PathToWx(s.c_str()); }

// Whether two paths name the same file, one of them relative to the
// current folder (as a setup names its tables) or not.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::absolute(a, error).lexically_normal() ==
           std::filesystem::absolute(b, error).lexically_normal();
}

bool isReadMode(int mode)
{
    return mode == DAT::MODE_READ_SEQUENTIAL || mode == DAT::MODE_READ_RANDOM;
}

} // namespace

WDBSelectEx::WDBSelectEx(PSRun* run, bool input, wxWindow* parent, int id, const wxPoint& pos,
                         const wxSize& size)
    : RefreshablePanel(run, parent, id, pos, size, wxTAB_TRAVERSAL, wxString()),
      run_(run), input_(input), working_(nullptr), cancelled_(false), headerToggled_(false),
      fieldsDefined_(false), selectedTable_(0), otherChange_(false), inHeader_(false)
{
    bool shared = false;
    working_ = ShareOrReplicateDAT(run_->GetDAT(input_ ? PSRun::INPUT_SLOT : PSRun::OUTPUT_SLOT),
                                   DAT::MODE_KEEP, true, shared);
    GetOnlineHelpMap().Add(this, input_ ? "inputdb.htm" : "outputdb.htm", "");

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* first = new wxStaticBoxSizer(wxHORIZONTAL, this, S(kNoDatabase));
    group_ = first->GetStaticBox();
    group_->SetId(StaticId);
    tables_ = new wxListBox(group_, TablesId, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                            wxLB_SINGLE);
    first->Add(tables_, wxSizerFlags(4).Expand().Border(wxALL, 2));
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    typeText_ = new wxStaticText(group_, StaticId, S(kNoDatabase));
    column->Add(typeText_, wxSizerFlags().Border(wxALL, 2));
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    view_ = new wxButton(group_, ViewId, S("&View..."));
    define_ = new wxButton(group_, DefineId, S("&Define..."));
    buttons->Add(view_, wxSizerFlags().Border(wxALL, 2));
    buttons->Add(define_, wxSizerFlags().Border(wxALL, 2));
    column->Add(buttons);
    column->AddStretchSpacer();
    createTable_ = new wxButton(group_, CreateTableId, S("Create &New Table..."));
    column->Add(createTable_, wxSizerFlags().Border(wxALL, 2));
    wxBoxSizer* delimiters = new wxBoxSizer(wxHORIZONTAL);
    comma_ = new wxRadioButton(group_, DelimiterId, S("Co&mma"), wxDefaultPosition, wxDefaultSize,
                               wxRB_GROUP);
    tab_ = new wxRadioButton(group_, DelimiterId, S("&Tab"));
    other_ = new wxRadioButton(group_, DelimiterId, S("Oth&er"));
    otherText_ = new wxTextCtrl(group_, OtherTextId, wxString(), wxDefaultPosition, wxDefaultSize,
                                0, SizeTextValidator(1, 1));
    SizeWindowToText(otherText_, S("W"));
    otherText_->SetMinSize(wxSize(otherText_->GetSize().x, -1));
    for (wxWindow* w : {static_cast<wxWindow*>(comma_), static_cast<wxWindow*>(tab_),
                        static_cast<wxWindow*>(other_), static_cast<wxWindow*>(otherText_)})
        delimiters->Add(w, wxSizerFlags().Centre().Border(wxALL, 2));
    column->Add(delimiters);
    header_ = new wxCheckBox(group_, HeaderId, S("&Header Record"));
    quoted_ = new wxCheckBox(group_, QuotedId, S("&Quote all fields"));
    column->Add(header_, wxSizerFlags().Border(wxALL, 2));
    column->Add(quoted_, wxSizerFlags().Border(wxALL, 2));
    first->Add(column, wxSizerFlags(5).Expand().Border(wxALL, 2));
    top->Add(first, wxSizerFlags(1).Expand().Border(wxALL, 4));

    wxStaticBoxSizer* second = new wxStaticBoxSizer(wxHORIZONTAL, this, S("Database Selection"));
    second->GetStaticBox()->SetId(StaticId);
    second->AddStretchSpacer();
    second->Add(new wxButton(second->GetStaticBox(), SelectId, S("&Select Different Database...")),
                wxSizerFlags().Border(wxALL, 2));
    second->AddStretchSpacer();
    top->Add(second, wxSizerFlags().Expand().Border(wxALL, 4));
    SetSizer(top);

    Bind(wxEVT_BUTTON, &WDBSelectEx::OnSelectDifferent, this, SelectId);
    Bind(wxEVT_BUTTON, &WDBSelectEx::OnView, this, ViewId);
    Bind(wxEVT_BUTTON, &WDBSelectEx::OnCreateTable, this, CreateTableId);
    Bind(wxEVT_LISTBOX, &WDBSelectEx::OnTableSelected, this, TablesId);
    Bind(wxEVT_TEXT, &WDBSelectEx::OnOtherDelimiterText, this, OtherTextId);
    Bind(wxEVT_BUTTON, &WDBSelectEx::OnDefine, this, DefineId);
    Bind(wxEVT_RADIOBUTTON, &WDBSelectEx::OnDelimiterChoice, this, DelimiterId);
    Bind(wxEVT_CHECKBOX, &WDBSelectEx::OnHeaderRecord, this, HeaderId);
    Bind(wxEVT_CHECKBOX, &WDBSelectEx::OnQuoted, this, QuotedId);

    UpdateControls();
    // OK asks about an existing output table whatever its kind, as it
    // does for a delimited one, which its delimiter field marks changed.
    if (!input_ && working_ != nullptr && working_->GetPath().length() > 0 && working_->TableExists(nullptr))
        SetModified();
    top->SetSizeHints(this);
    if (working_ == nullptr || working_->GetPath().length() == 0) {
        if (!SelectDatabase(input_ ? MODE_OPEN : MODE_SAVE))
            cancelled_ = true;
        else if (selectedType_.GetCode() == "import")
            showImport(chosenPath_);
    }
    top->SetSizeHints(this);
}

WDBSelectEx::~WDBSelectEx() noexcept
{
    GetOnlineHelpMap().Remove(this);
    ReleaseDAT(working_);
    working_ = nullptr;
}

void WDBSelectEx::SetModified()
{
    RefreshablePanel::SetModified();
    if (!inHeader_)
        otherChange_ = true;
}

void WDBSelectEx::ClearModified()
{
    RefreshablePanel::ClearModified();
    otherChange_ = false;
}

bool WDBSelectEx::hasOption(const char* name)
{
    return hasOption(working_, name);
}

bool WDBSelectEx::hasOption(DAT* table, const char* name)
{
    KPList<const char*> options = table->ListSupportedOptions();
    for (int i = 0; i < options.count(); ++i)
        if (wxString::FromAscii(options[i]).IsSameAs(S(name), false))
            return true;
    return false;
}

void WDBSelectEx::UpdateControls()
{
    if (working_ == nullptr)
        return;
    KPString path = working_->GetPath();
    bool noPath = path.length() == 0;
    if (noPath) {
        group_->SetLabel(S(kNoDatabase));
        typeText_->SetLabel(S(kNoDatabase));
    } else {
        wxString type = S("Database type: ") + W(working_->GetTypeName());
        typeText_->SetLabel(type);
        if (type.Contains(S("ODBC Database")))
            group_->SetLabel(OdbcSourceLabel(path));
        else
            group_->SetLabel(AbbreviatePath(PathToWx(path.c_str()), 75));
    }
    createTable_->Show(!input_ && KPString(working_->GetTypeName()) == "Access Database");

    tables_->Clear();
    KPList<KPString>& names = working_->GetTableList();
    KPString current = working_->GetTableName();
    for (int i = 0; i < names.count(); ++i) {
        tables_->Append(Name(names[i]));
        if (names[i] == current)
            selectedTable_ = i;
    }
    int mode = working_->GetMode();
    // An output path naming a table file (a dBase "name.dbf") is that
    // table, whether it exists or not: the name the operator typed.
    KPString named = input_ ? KPString() : working_->TableNamedByPath();
    if (current.length() == 0 && named.length() > 0) {
        int at = tables_->FindString(Name(named));
        if (at == wxNOT_FOUND)
            at = tables_->Append(Name(named));
        tables_->SetSelection(at);
        selectedTable_ = at < names.count() ? at : 0;
        wxCommandEvent select(wxEVT_LISTBOX, TablesId);
        OnTableSelected(select);
    } else if (current.length() == 0) {
        if (mode == DAT::MODE_READ_SEQUENTIAL || mode == DAT::MODE_READ_RANDOM ||
            mode == DAT::MODE_APPEND_SEQUENTIAL) {
            if (tables_->GetCount() > 0)
                tables_->SetSelection(0);
        } else if (!noPath && tables_->GetCount() == 0) {
            tables_->Append(S("newtable"));
            tables_->SetSelection(0);
        }
        selectedTable_ = 0;
        wxCommandEvent select(wxEVT_LISTBOX, TablesId);
        OnTableSelected(select);
    } else {
        if (tables_->GetSelection() != wxNOT_FOUND)
            selectedTable_ = tables_->GetSelection();
        if (selectedTable_ < static_cast<int>(tables_->GetCount()))
            tables_->SetSelection(selectedTable_);
    }
    tables_->Enable(working_->IsDatabase());

    for (wxWindow* w : {static_cast<wxWindow*>(define_), static_cast<wxWindow*>(header_),
                        static_cast<wxWindow*>(quoted_), static_cast<wxWindow*>(otherText_),
                        static_cast<wxWindow*>(comma_), static_cast<wxWindow*>(tab_),
                        static_cast<wxWindow*>(other_)})
        w->Hide();
    view_->Enable(!noPath);
    if (!noPath) {
        if (hasOption("Delimiter")) {
            comma_->Show();
            tab_->Show();
            other_->Show();
            otherText_->Show();
            KPString d = working_->GetOption("Delimiter");
            wxString field = S("|");
            if (d == ",") {
                comma_->SetValue(true);
            } else if (d == "\t") {
                tab_->SetValue(true);
            } else {
                other_->SetValue(true);
                field = W(d);
            }
            otherText_->Enable(other_->GetValue());
            otherText_->SetValue(field);  // raises the text event: marks modified
        }
        if (hasOption("HasNameHeader")) {
            header_->Show();
            header_->SetValue(StringToBool(working_->GetOption("HasNameHeader").c_str()));
        }
        if (hasOption("Quoted") && !isReadMode(mode)) {
            quoted_->Show();
            quoted_->SetValue(StringToBool(working_->GetOption("Quoted").c_str()));
        }
        if (hasOption("RecordSize"))
            define_->Show();
    }
    Layout();
    fitFrame();
}

void WDBSelectEx::fitFrame()
{
    // Another kind shows other rows (a delimited file's delimiter, Header
    // Record and Quote all fields below a dBase table's list): the frame
    // grows to hold them all, and keeps a size the operator gave it beyond.
    wxWindow* frame = wxGetTopLevelParent(this);
    if (frame == nullptr || frame == this || frame->GetSizer() == nullptr)
        return;
    // The panel's least size is the one its rows need now, not the one of
    // the kind it was made for.
    if (GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    for (wxWindow* w = this; w != nullptr && w != frame; w = w->GetParent())
        w->InvalidateBestSize();
    wxSize need = frame->GetSizer()->ComputeFittingWindowSize(frame);
    wxSize now = frame->GetSize();
    frame->SetMinSize(wxDefaultSize);
    if (need.x > now.x || need.y > now.y)
        frame->SetSize(wxSize(std::max(need.x, now.x), std::max(need.y, now.y)));
    frame->SetMinSize(need);
    frame->Layout();
}

void WDBSelectEx::optionsFromControls(DAT* table)
{
    if (hasOption("Delimiter")) {
        if (comma_->GetValue()) {
            table->SetOption("Delimiter", ",");
        } else if (tab_->GetValue()) {
            table->SetOption("Delimiter", "\t");
        } else {
            if (otherText_->GetValue().empty())
                otherText_->ChangeValue(S("|"));
            table->SetOption("Delimiter", WxToWin1252(otherText_->GetValue()).c_str());
        }
    }
    if (hasOption("HasNameHeader"))
        table->SetOption("HasNameHeader", BoolToString(header_->GetValue()).c_str());
    if (hasOption("Quoted") && !isReadMode(table->GetMode()))
        table->SetOption("Quoted", BoolToString(quoted_->GetValue()).c_str());
}

bool WDBSelectEx::writeDAT(int mode, bool* tableExists)
{
    if (tableExists)
        *tableExists = false;
    if (working_ == nullptr || working_->GetPath().length() == 0)
        return false;
    working_->SetType(nullptr, mode);
    optionsFromControls(working_);

    int sel = tables_->GetSelection();
    if (sel != wxNOT_FOUND)
        selectedTable_ = sel;
    std::string name = sel == wxNOT_FOUND ? std::string() : WxToPath(tables_->GetString(sel));
    if (tableExists)
        *tableExists = working_->TableExists(name.c_str());
    if (IsModified()) {
        working_->CloseTableOnly();
        headerToggled_ = false;
    }
    working_->OpenTable(name.c_str(), true);
    if (!input_ && savedOutputFields_.count() > 0) {
        working_->RebuildFields(savedOutputFields_);
        dropOutputFields();
    }
    return true;
}

bool WDBSelectEx::UpdateDAT(int mode, bool* tableExists)
{
    try {
        return writeDAT(mode, tableExists);
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
        return true;
    }
}

wxString WDBSelectEx::clashMessage()
{
    bool clash = false;
    if (input_) {
        DAT* out = run_->GetDAT(PSRun::OUTPUT_SLOT);
        clash = out != nullptr && working_->IsSameSource(out);
    } else {
        for (int slot = 1; slot <= 2 && !clash; ++slot) {
            DAT* in = run_->GetDAT(slot);
            clash = in != nullptr && working_->IsSameSource(in);
        }
    }
    if (!clash)
        return wxString();
    KPString code = working_->GetTypeHandle();
    bool file = code == "DTF" || code == "LSQ" || code == "FRF";
    if (input_)
        return S(file ? kFileOpenForOutput : kTableOpenForInputIn);
    return S(file ? kFileOpenForInput : kTableOpenForInputOut);
}

void WDBSelectEx::Apply(bool final)
{
    if (final)
        Detach();
    // A refused or failed apply keeps the frame open with the edits: the
    // panel says why and the host is told with a silent cancel.
    auto refuse = [&](const wxString& message) {
        if (!message.empty())
            ShowErrorBox(this, message);
        if (final)
            Attach(run_);
        throw TWKExCancel("WDBSelectEx");
    };
    // The operator declined to overwrite (or append to) the existing table:
    // nothing is handed over and the run keeps its output. After OK the
    // window closes all the same, the question answered; Apply keeps it
    // open with the edits.
    auto declined = [&] {
        if (!final)
            refuse(wxString());
    };
    if (!IsModified())
        return;
    try {
        bool tableExists = false;
        if (!writeDAT(DAT::MODE_KEEP, &tableExists))
            refuse(wxString());
        wxString clash = clashMessage();
        if (!clash.empty())
            refuse(clash);
        int mode = working_->GetMode();
        if (!isReadMode(mode) && !tableExists) {
            working_->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
            mode = DAT::MODE_WRITE_SEQUENTIAL;
        }
        if (isReadMode(mode)) {
            working_->OpenTable(nullptr, false);
        } else if (tableExists) {
            wxString table = Name(working_->GetTableName());
            if (fieldsDefined_) {
                wxFileName file(PathToWx(working_->GetDisplayPath(false).c_str()));
                if (file.FileExists() && file.GetSize() != 0) {
                    int answer = ShowChoiceBox(1, this,
                                               S("Table ") + table +
                                                   S(" already has records in it. Overwrite?"),
                                               S(kTableExistsCaption), "Yes|No|Cancel",
                                               TWK_ICONKIND_WARNING);
                    if (answer != 1) {
                        declined();
                        return;
                    }
                }
                working_->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
            } else {
                // A kind written whole is not offered Append.
                bool canAppend = working_->CanAppend();
                int answer = ShowChoiceBox(
                    1, this,
                    canAppend ? S("Table ") + table + S(" already exists. Overwrite?")
                              : S("Table ") + table + S(" already exists. Overwrite?\n") +
                                    W(working_->CannotAppendText()),
                    S(kTableExistsCaption), canAppend ? "Overwrite|Append|Cancel" : "Overwrite|Cancel",
                    TWK_ICONKIND_WARNING);
                if (!canAppend && answer == 2)
                    answer = 3;
                if (answer == 1) {
                    working_->SetType(nullptr, DAT::MODE_WRITE_SEQUENTIAL);
                } else if (answer == 2) {
                    working_->SetType(nullptr, DAT::MODE_APPEND_SEQUENTIAL);
                    // The run's own output, opened to be written anew (an
                    // empty file is opened in place), holds the table for
                    // that writer alone; it is opened again at the run, as
                    // this table's replacement or as itself.
                    DAT* own = run_->GetDAT(PSRun::OUTPUT_SLOT);
                    if (own != nullptr && own != working_ && own->IsTableOpen() &&
                        own->GetMode() != DAT::MODE_APPEND_SEQUENTIAL && working_->IsSameSource(own))
                        own->CloseTableOnly();
                    working_->OpenTable(nullptr, false);
                } else {
                    declined();
                    return;
                }
            }
        }
    } catch (TWKExCancel&) {
        throw;
    } catch (TWKEx& e) {
        refuse(Win1252ToWx(e.GetText()));
    }
    if (working_->GetLastWarningText().length() > 0)
        ShowErrorBox(this, W(working_->GetLastWarningText()));
    // Two output fields the kind chosen keeps under one name: told now, as
    // at a setup's load; Output Mappings mends it, and a run is refused in
    // these words until then.
    KPString clash = input_ ? KPString() : working_->SameKeptName();
    if (clash.length() > 0)
        ShowErrorBox(this, W(clash));
    if (input_)
        tellTextMark();
    if (final)
        run_->MarkChanged(input_ ? 8 : 16);
    DAT* handed = working_;
    working_ = nullptr;
    // The run takes the table and refreshes its observers; a panel still
    // attached takes a fresh replica in its Refresh.
    run_->ReplaceDatabase(input_ ? PSRun::INPUT_SLOT : PSRun::OUTPUT_SLOT, &handed);
    ReleaseDAT(handed);
    ClearModified();
}

void WDBSelectEx::tellTextMark()
{
    // Told once for a file: not again for the run's own input.
    KPString note = TextMarkNote(working_);
    DAT* current = run_->GetInput();
    if (note.length() > 0 && (current == nullptr || current->GetPath() != working_->GetPath()))
        ShowWarningBox(this, W(note), wxOK);
}

void WDBSelectEx::Cancel()
{
    // The working table is released with the panel.
}

void WDBSelectEx::Refresh()
{
    // The run's table replaces any chosen one, and the fields kept for it
    // may link sources the change has replaced.
    dropOutputFields();
    ReleaseDAT(working_);
    working_ = run_->ReplicateDAT(input_ ? PSRun::INPUT_SLOT : PSRun::OUTPUT_SLOT);
    UpdateControls();
    ClearModified();
}

void WDBSelectEx::SelectCurrentDBType()
{
    if (working_ == nullptr)
        return;
    if (const DBInfo* t = GetDBTypeRegistry().FindByName(working_->GetTypeName())) {
        KPList<DBInfo> list = GetDBTypeList(!input_);
        for (int i = 0; i < list.count(); ++i)
            if (list[i].GetName() == t->GetName())
                selectedType_ = list[i];
    }
}

bool WDBSelectEx::SelectDatabase(int mode)
{
    DAT* fresh = nullptr;
    try {
        fresh = CreateDAT();
        KPString path;
        KPString typeName;
        int openMode = DAT::MODE_KEEP;
        if (working_ != nullptr) {
            fresh->SetRefName(working_->GetRefName().c_str());
            path = working_->GetPath();
            typeName = working_->GetTypeName();
            openMode = working_->GetMode();
            // A run's empty output slot reads at random; a table chosen
            // for output is written: appended to only once the operator
            // says so for that table (on OK), so that a new one is offered
            // a name.
            if (!input_ && (isReadMode(openMode) || openMode == DAT::MODE_APPEND_SEQUENTIAL))
                openMode = DAT::MODE_WRITE_SEQUENTIAL;
        }
        wxString wxPath = PathToWx(path.c_str());
        DBFileFilter filter(wxPath, typeName, mode);
        wxFileName name(wxPath);
        TWKFileDialog dialog(this,
                             input_ ? S("Select Input Database (or setup '.twk' to import from)")
                                    : S("Select Output Database (or setup '.twk' to import from)"),
                             name.GetPath(), name.GetFullName(), filter.GetWildcard(),
                             mode == MODE_OPEN ? wxFD_OPEN : wxFD_SAVE);
        dialog.SetFilterIndex(filter.GetFilterIndex());
        if (dialog.ShowModal() != wxID_OK) {
            ReleaseDAT(fresh);
            return false;
        }
        chosenPath_ = dialog.GetPath();
        int index = dialog.GetFilterIndex();
        selectedType_ = ImportPseudoType();
        if (wxFileName(chosenPath_).GetExt().Upper() != S("TWK") && index > 0)
            selectedType_ = filter.GetType(index - 1);
        if (selectedType_.GetCode() == "import") {
            // The setup file names the settings to import; the working
            // table stays as it is.
            ReleaseDAT(fresh);
            return true;
        }
        fresh->SetType(selectedType_.GetCode().c_str(), openMode);
        // The same file of the same type chosen again keeps its settings
        // (the header record, the delimiter, the record size), those the
        // operator changed here and has not applied yet included.
        bool kept = working_ != nullptr && path.length() > 0 && sameFile(path.c_str(), WxToPath(chosenPath_)) &&
                    KPString(working_->GetTypeHandle()) == selectedType_.GetCode();
        if (kept) {
            KPList<const char*> options = working_->ListSupportedOptions();
            for (KPIterator<const char*> it(options); it; ++it)
                fresh->SetOption(it.current(), working_->GetOption(it.current()).c_str());
            optionsFromControls(fresh);
        }
        fresh->OpenDB(WxToPath(chosenPath_).c_str(), true, true);
        // A new output file is written with the names of its fields in its
        // first line, as a setup's delimited output is, unless the operator
        // unticks Header Record.
        std::error_code missing;
        std::uintmax_t size = std::filesystem::file_size(WxToPath(chosenPath_).c_str(), missing);
        if (!input_ && !kept && hasOption(fresh, "HasNameHeader") && (missing || size == 0))
            fresh->SetOption("HasNameHeader", "true");
    } catch (TWKEx& e) {
        if (*e.GetText() != '\0')
            ShowErrorBox(this, Win1252ToWx(e.GetText()));
        ReleaseDAT(fresh);
        return false;
    }
    if (!input_)
        keepOutputFields();
    ReleaseDAT(working_);
    working_ = fresh;
    UpdateControls();
    SetModified();
    return true;
}

void WDBSelectEx::keepOutputFields()
{
    if (working_ == nullptr || savedOutputFields_.count() > 0)
        return;
    KPList<MapFrom> entries;
    working_->CopyMapListTo(entries);
    for (KPIterator<MapFrom> it(entries); it; ++it) {
        const MapFrom& e = it.current();
        savedTargets_.push_back(std::make_unique<MField>(*e.target, nullptr));
        savedTargets_.back()->SetStart(e.target->GetStart());
        savedOutputFields_.append(MapFrom(e.source, e.sourceField, savedTargets_.back().get()));
    }
}

void WDBSelectEx::dropOutputFields()
{
    savedOutputFields_.clear();
    savedTargets_.clear();
}

void WDBSelectEx::showImport(const wxString& path)
{
    // The frame reads the setup file before it makes any window, so an
    // unreadable file leaves nothing behind.
    try {
        WDBImportFrame* frame = new WDBImportFrame(run_, path, this, StaticId, wxString());
        frame->ShowImport(working_);
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}

void WDBSelectEx::OnSelectDifferent(wxCommandEvent&)
{
    // The next Return takes the database shown, whether a new one was
    // chosen or the chooser was cancelled: the keyboard goes on to the
    // frame's OK once the chooser has handed it back to the button that
    // opened it, which Return would press again.
    auto keysToOk = [this] {
        CallAfter([this] {
            wxWindow* top = wxGetTopLevelParent(this);
            wxWindow* ok = top != nullptr ? top->FindWindow(RefreshableFrame::OkId) : nullptr;
            if (ok != nullptr && ok->IsShownOnScreen() && ok->IsEnabled())
                ok->SetFocus();
        });
    };
    if (!SelectDatabase(input_ ? MODE_OPEN : MODE_SAVE)) {
        keysToOk();
        return;
    }
    if (selectedType_.GetName() == "import")
        showImport(chosenPath_);
    else
        keysToOk();
    SetModified();
}

void WDBSelectEx::OnView(wxCommandEvent&)
{
    if (!UpdateDAT(DAT::MODE_KEEP, nullptr))
        return;
    OpenDatabaseViewer(this, StaticId, S("View Database"), working_, true, S("Error viewing input DB:"));
}

void WDBSelectEx::OnDefine(wxCommandEvent&)
{
    if (working_ == nullptr)
        return;
    WDBDefFrame* frame = new WDBDefFrame(this, wxID_ANY, S("Define fields"));
    try {
        frame->ShowDefinition(working_);
        fieldsDefined_ = true;
    } catch (TWKEx& e) {
        frame->Destroy();
        ShowErrorBox(this, S(kInitFailed) + Win1252ToWx(e.GetText()));
    }
}

void WDBSelectEx::OnCreateTable(wxCommandEvent&)
{
    wxString prompt = S("Please enter table name");
    for (;;) {
        GetStringPopup popup(GetParent(), CreateTablePopupId, S("Create New Table"), prompt,
                             wxDefaultPosition, wxDefaultSize);
        if (popup.ShowModal() != wxID_OK || popup.GetValue().empty())
            return;
        wxString name = popup.GetValue();
        if (tables_->FindString(name, true) == wxNOT_FOUND) {
            tables_->SetSelection(tables_->Append(name));
            SetModified();
            return;
        }
        prompt = S("Tab ") + name + S(" already exists, choose another name");
    }
}

void WDBSelectEx::OnTableSelected(wxCommandEvent&)
{
    int n = working_ ? working_->GetTableList().count() : 0;
    int sel = tables_->GetSelection();
    if (sel != wxNOT_FOUND && sel < n)
        selectedTable_ = sel;
    else if (sel == wxNOT_FOUND && n > 0)
        tables_->SetSelection(selectedTable_ < n ? selectedTable_ : 0);
    else
        selectedTable_ = 0;
    SetModified();
}

void WDBSelectEx::OnDelimiterChoice(wxCommandEvent&)
{
    otherText_->Enable(other_->GetValue());
    SetModified();
}

void WDBSelectEx::OnOtherDelimiterText(wxCommandEvent&)
{
    // The next key typed replaces all but the first character.
    otherText_->SetSelection(1, otherText_->GetLastPosition());
    SetModified();
}

void WDBSelectEx::OnHeaderRecord(wxCommandEvent&)
{
    headerToggled_ = !headerToggled_;
    inHeader_ = true;
    if (headerToggled_)
        SetModified();
    else if (!otherChange_)
        RefreshablePanel::ClearModified();
    inHeader_ = false;
}

void WDBSelectEx::OnQuoted(wxCommandEvent&)
{
    SetModified();
}
