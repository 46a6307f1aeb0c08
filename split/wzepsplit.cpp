/*
 * Builds the split's main frame and carries values between its controls and the callers,
 * converting paths and the delimiter between wxString and narrow text on the way. One table,
 * kPathFields, drives the path rows, the Browse dialogs and the checks for empty fields, so
 * several methods share its index order. A press of Split is checked here and, if the paths are
 * filled, passed up the event chain; CheckDelimiter is a separate call that reports by throwing.
 * EnableControls(true) and a later EnableControls(false) bracket a run, with the keyboard's place
 * remembered in between. Closing is left to the program object while there is one.
 */
#include "split/wzepsplit.h"

#include <algorithm>
#include <iterator>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "core/convert.h"
#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/sizevalidator.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "split/zepsplitprogram.h"

namespace {

const char* const kDelimiterLength = "Output Database Delimiter must be 1 character in length";

// The four path fields: label, Browse button, file dialog and the
// button's check, in the order the window checks them.
struct PathField {
    const char* label;  // '&' marks the letter Alt takes to the field after it
    const char* browse; // four Browse buttons, a letter each
    int browseId;
    const char* dialogTitle;
    const char* filter;
    const char* pleaseComplete;
};
// The index is a contract: BuildPanel, ValidateInputs, OnBrowse and FocusField each list the four
// fields in this same order, so a row moved here must move there too. The Alt letters (O, B, Z, R,
// A, W, P, E) also stay clear of D, Q, T and S in the panel and F and H in the menu bar.
const PathField kPathFields[4] = {
    // All files: what "*.*" means to the operator.
    {"&Output Database Name", "&Browse", ID_SPLIT_BROWSE_OUTPUT_DB, "Open Output Database", "*",
     "Please complete 'Output Database Name'."},
    {".&zep File Name", "B&rowse", ID_SPLIT_BROWSE_ZEP, "Open .zep File", "*.zep", "Please complete '.zep File Name'."},
    {"B&ag File Name", "Bro&wse", ID_SPLIT_BROWSE_BAG, "Open Bag File", "*.bag", "Please complete 'Bag File Name'."},
    {"&Production File Name", "Brows&e", ID_SPLIT_BROWSE_PRODUCTION, "Open Production File", "*.prd",
     "Please complete 'Production File Name'."},
};

wxString ascii(const char* text)
{
    return wxASCII_STR(text);
}

} // namespace

WZEPSplit::WZEPSplit(ZEPSplitProgram* program, const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title), program_(program)
{
    if (AppIcon != nullptr)
        SetIcon(*AppIcon);
    // A TWKEx while building is shown to the operator and goes no further, so the constructor
    // still completes and the close handler is still bound.
    try {
        BuildPanel();
    } catch (TWKEx& e) {
        ShowErrorBox(this, PathToWx(e.GetText()));
    }
    Bind(wxEVT_CLOSE_WINDOW, &WZEPSplit::OnClose, this);
}

WZEPSplit::~WZEPSplit()
{
    // Tells the program to drop its pointer to this window. After DetachProgram the pointer is
    // null and nothing is called.
    if (program_ != nullptr)
        program_->WindowGone(this);
}

// Controls are created in the order they appear, because wxWidgets takes the Tab order from
// creation order and a label's Alt letter goes to the control after it. Creating a field before
// its label would break both.
void WZEPSplit::BuildPanel()
{
    wxMenu* file = new wxMenu;
    file->Append(ID_SPLIT_MENU_EXIT, ascii("E&xit"));
    wxMenu* help = new wxMenu;
    help->Append(ID_SPLIT_MENU_ABOUT, ascii("A&bout"));
    wxMenuBar* bar = new wxMenuBar;
    bar->Append(file, ascii("&File"));
    bar->Append(help, ascii("&Help"));
    SetMenuBar(bar);
    CreateStatusBar(1);
    // Needs the status bar made just above, since SetStatus writes into its first pane.
    SetStatus(ascii("Ready"));

    wxPanel* panel = new wxPanel(this, wxID_ANY);
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);

    // Inputs: label, field, button (or box) on each row.
    wxStaticBoxSizer* inputs = new wxStaticBoxSizer(new wxStaticBox(panel, ID_SPLIT_CONTROL, ascii("Inputs")), wxVERTICAL);
    // Six rows of three cells: four path rows, the delimiter row and the delete row. The cells
    // fill in the order of the Add calls, so each row must add exactly three.
    wxFlexGridSizer* grid = new wxFlexGridSizer(6, 3, 5, 5);
    grid->AddGrowableCol(1);
    wxWindow* box = inputs->GetStaticBox();
    const wxSizerFlags label = wxSizerFlags().CenterVertical().Border(wxLEFT | wxRIGHT, 3);
    const wxSizerFlags field = wxSizerFlags().Expand().CenterVertical().Border(wxLEFT | wxRIGHT, 3);
    // Addresses of the members, so that addPathRow(i) can store the new control in the member that
    // belongs to row i.
    wxTextCtrl** pathControls[4] = {&outputDatabase_, &zepFile_, &bagFile_, &productionFile_};
    auto addPathRow = [&](int i) {
        grid->Add(new wxStaticText(box, ID_SPLIT_CONTROL, ascii(kPathFields[i].label)), label);
        *pathControls[i] = new wxTextCtrl(box, ID_SPLIT_CONTROL);
        grid->Add(*pathControls[i], field);
        browse_[i] = new wxButton(box, kPathFields[i].browseId, ascii(kPathFields[i].browse));
        grid->Add(browse_[i], wxSizerFlags().CenterVertical());
        // One handler serves all four buttons and tells them apart by the event's id.
        browse_[i]->Bind(wxEVT_BUTTON, &WZEPSplit::OnBrowse, this);
    };
    // The delimiter row stands between path rows 0 and 1 on screen, though FocusField numbers the
    // delimiter last, as 4.
    addPathRow(0);
    grid->Add(new wxStaticText(box, ID_SPLIT_CONTROL, ascii("&Delimiter")), label);
    delimiter_ = new wxTextCtrl(box, ID_SPLIT_CONTROL, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                                SizeTextValidator(1, 1));
    SizeWindowToText(delimiter_, ascii("W"));
    // The sizer works from a window's minimum size, so the present width is fixed as that minimum;
    // -1 leaves the height to the control.
    delimiter_->SetMinSize(wxSize(delimiter_->GetSize().x, -1));
    grid->Add(delimiter_, wxSizerFlags().CenterVertical().Border(wxLEFT | wxRIGHT, 3));
    quoteAllFields_ = new wxCheckBox(box, ID_SPLIT_CONTROL, ascii("&Quote All Fields"));
    grid->Add(quoteAllFields_, wxSizerFlags().CenterVertical());
    for (int i = 1; i < 4; ++i)
        addPathRow(i);
    // This spacer and the one after the box fill the outer cells, which keeps the box in the
    // middle column under the fields.
    grid->AddSpacer(0);
    deleteOriginals_ = new wxCheckBox(box, ID_SPLIT_CONTROL, ascii("Dele&te Original Files From Disk?"));
    grid->Add(deleteOriginals_, wxSizerFlags().CenterVertical().Border(wxLEFT | wxRIGHT, 3));
    grid->AddSpacer(0);
    // GTK draws a group's frame at its very edge: its content keeps clear.
    const int inset = 5;
    inputs->Add(grid, wxSizerFlags().Expand().Border(wxALL, inset));
    column->Add(inputs, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, 5));

    wxStaticBoxSizer* logGroup = new wxStaticBoxSizer(new wxStaticBox(panel, ID_SPLIT_CONTROL, ascii("Log")), wxVERTICAL);
    // Read-only stops typing, not SetLog or AppendLog. The group is the one item of the column
    // with a proportion, so extra window height goes to the log.
    log_ = new wxTextCtrl(logGroup->GetStaticBox(), ID_SPLIT_CONTROL, wxString(), wxDefaultPosition,
                          wxSize(-1, 125), wxTE_MULTILINE | wxTE_READONLY);
    logGroup->Add(log_, wxSizerFlags(1).Expand().Border(wxALL, inset));
    column->Add(logGroup, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, 5));

    wxStaticBoxSizer* splitGroup = new wxStaticBoxSizer(new wxStaticBox(panel, ID_SPLIT_CONTROL, ascii("Split")), wxVERTICAL);
    split_ = new wxButton(splitGroup->GetStaticBox(), ID_SPLIT_SPLIT, ascii("&Split"));
    split_->Bind(wxEVT_BUTTON, &WZEPSplit::OnSplitButton, this);
    splitGroup->Add(split_, wxSizerFlags().Right().Border(wxALL, inset));
    column->Add(splitGroup, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, 5));

    panel->SetSizer(column);
    wxBoxSizer* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, wxSizerFlags(1).Expand());
    SetSizerAndFit(whole);
    // The fitted size becomes the smallest the operator can drag the window to.
    SetMinSize(GetSize());
}

// ---- values

void WZEPSplit::showPath(wxTextCtrl* field, const wxString& path)
{
    // A path longer than its field shows its end, the file's name, with
    // the caret there: shown from its start it would be cut in the middle
    // of the name.
    field->ChangeValue(path);
    field->SetInsertionPointEnd();
}

std::string WZEPSplit::GetOutputDatabaseName() const
{
    return WxToPath(outputDatabase_->GetValue());
}

std::string WZEPSplit::GetZepFileName() const
{
    return WxToPath(zepFile_->GetValue());
}

std::string WZEPSplit::GetBagFileName() const
{
    return WxToPath(bagFile_->GetValue());
}

std::string WZEPSplit::GetProductionFileName() const
{
    return WxToPath(productionFile_->GetValue());
}

bool WZEPSplit::GetQuoteAllFields() const
{
    return quoteAllFields_->GetValue();
}

bool WZEPSplit::GetDeleteOriginals() const
{
    return deleteOriginals_->GetValue();
}

void WZEPSplit::SetOutputDatabaseName(const std::string& path)
{
    showPath(outputDatabase_, PathToWx(path));
}

void WZEPSplit::SetDelimiter(char c)
{
    // The byte is taken as Windows-1252, the same code page CheckDelimiter converts back to, so
    // 0xA7 shows as a section sign and returns as 0xA7.
    delimiter_->ChangeValue(c == '\0' ? wxString() : Win1252ToWx(&c, 1));
}

void WZEPSplit::SetQuoteAllFields(bool on)
{
    quoteAllFields_->SetValue(on);
}

void WZEPSplit::SetZepFileName(const std::string& path)
{
    showPath(zepFile_, PathToWx(path));
}

void WZEPSplit::SetBagFileName(const std::string& path)
{
    showPath(bagFile_, PathToWx(path));
}

void WZEPSplit::SetProductionFileName(const std::string& path)
{
    showPath(productionFile_, PathToWx(path));
}

void WZEPSplit::SetDeleteOriginals(bool on)
{
    deleteOriginals_->SetValue(on);
}

char WZEPSplit::CheckDelimiter() const
{
    // The count is made after conversion to a single-byte code page, so size 1 means one
    // character. An empty field (size 0) throws just as "ab" (size 2) does.
    std::string text = WxToWin1252(delimiter_->GetValue());
    if (text.size() != 1)
        throw TWKEx(kDelimiterLength);
    return text[0];
}

void WZEPSplit::SetLog(const wxString& text)
{
    log_->SetValue(text);
}

void WZEPSplit::AppendLog(const wxString& text)
{
    // Adds no line break of its own; the caller's text has to bring it.
    log_->AppendText(text);
}

wxString WZEPSplit::GetLog() const
{
    return log_->GetValue();
}

void WZEPSplit::SetStatus(const wxString& text)
{
    SetStatusText(text, 0);
}

void WZEPSplit::EnableControls(bool running)
{
    wxWindow* controls[] = {outputDatabase_, delimiter_,      zepFile_,  bagFile_,  productionFile_, quoteAllFields_,
                            deleteOriginals_, browse_[0],     browse_[1], browse_[2], browse_[3],      split_};
    // Read before the loop below, since disabling a control takes the keyboard from it. If the
    // keyboard is elsewhere, say in the log, nothing is remembered. A second call with true keeps
    // the first control, as a disabled one no longer has the focus.
    wxWindow* focus = FindFocus();
    if (running && std::find(std::begin(controls), std::end(controls), focus) != std::end(controls))
        focusBeforeRun_ = focus;
    for (wxWindow* w : controls)
        w->Enable(!running);
    // Left to the toolkit, the keyboard lands on whatever control comes
    // first once they are enabled again, and a message box of the split
    // hands it back to no control at all.
    if (!running && focusBeforeRun_ != nullptr) {
        // Must follow the loop: a control still disabled cannot take the keyboard. Clearing the
        // pointer afterwards keeps a later run that started from the log from jumping to this
        // control.
        focusBeforeRun_->SetFocus();
        focusBeforeRun_ = nullptr;
    }
}

// Tests for emptiness alone: a field holding one blank passes, and neither the files nor the
// delimiter are looked at. It stops at the first empty field, so the operator gets one message at
// a time.
bool WZEPSplit::ValidateInputs()
{
    wxTextCtrl* fields[4] = {outputDatabase_, zepFile_, bagFile_, productionFile_};
    for (int i = 0; i < 4; ++i) {
        if (fields[i]->GetValue().empty()) {
            ShowErrorBox(this, ascii(kPathFields[i].pleaseComplete));
            FocusField(i);
            return false;
        }
    }
    return true;
}

void WZEPSplit::FocusField(int field)
{
    wxTextCtrl* fields[5] = {outputDatabase_, zepFile_, bagFile_, productionFile_, delimiter_};
    // The range is tested before the array is indexed, so -1 or 5 does nothing. A disabled field
    // is passed over as well, so after a run EnableControls(false) has to come first.
    if (field < 0 || field > DelimiterField || !fields[field]->IsEnabled())
        return;
    fields[field]->SetFocus();
    fields[field]->SetInsertionPointEnd();
}

// ---- events

void WZEPSplit::OnBrowse(wxCommandEvent& event)
{
    wxTextCtrl* fields[4] = {outputDatabase_, zepFile_, bagFile_, productionFile_};
    for (int i = 0; i < 4; ++i) {
        if (kPathFields[i].browseId != event.GetId())
            continue;
        std::string current = WxToPath(fields[i]->GetValue());
        // The dialog starts in the folder of the path now in the field; an empty field leaves the
        // starting folder to the toolkit.
        wxString directory = current.empty() ? wxString() : PathToWx(PathDirectory(current.c_str()).c_str());
        wxFileDialog dialog(this, ascii(kPathFields[i].dialogTitle), directory, wxString(),
                            ascii(kPathFields[i].filter), wxFD_OPEN);
        CentreNativeDialog(&dialog);
        if (dialog.ShowModal() == wxID_OK)
            showPath(fields[i], dialog.GetPath());
        // The event is not skipped, so it ends here. Cancel leaves the field as it was.
        return;
    }
}

// A wxWidgets command event climbs from the button through its parents to the application only
// while handlers skip it. Without Skip, after a failed check, the split does not start.
void WZEPSplit::OnSplitButton(wxCommandEvent& event)
{
    // Filled fields let the event go on to the application's Split command.
    if (ValidateInputs())
        event.Skip();
}

// The event is not skipped, so the toolkit's own close handling, which would destroy the frame,
// does not run; with a program attached, the window goes only when the program decides.
void WZEPSplit::OnClose(wxCloseEvent&)
{
    if (program_ != nullptr)
        program_->OnMainWindowClose();
    else
        Destroy();
}
