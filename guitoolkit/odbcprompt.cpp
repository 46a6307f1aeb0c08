#include "guitoolkit/odbcprompt.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "dataaccess/twkdat32.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/winhelpers.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/unattended.h"

namespace {

// The dialog's texts.
const char* const kTitle = "Select Data Source";
const char* const kPrompt = "Choose the ODBC data source to connect to:";
const char* const kNameColumn = "Name";
const char* const kDescriptionColumn = "Description";

// The window the question is asked for: the one with the keyboard, else the
// newest window on the screen that takes input (a database chooser whose
// file dialog has just closed holds no focus yet), else the main window when
// it takes input. Never a disabled window: the keyboard goes back to the
// question's parent when it closes.
wxWindow* askingWindow()
{
    wxWindow* focus = wxWindow::FindFocus();
    wxWindow* top = focus ? wxGetTopLevelParent(focus) : nullptr;
    if (TakesInput(top))
        return top;
    for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it)
        if (TakesInput(*it))
            return *it;
    return nullptr;
}

int AskThroughDialog(const char* const* names, const char* const* descriptions, int count, const char* /*current*/,
                     char* chosen, int chosenSize)
{
    if (!TraceFilePath.empty() || IsUnattendedEnd())
        return 0; // an unattended run: no one to ask
    std::vector<OdbcSource> sources;
    for (int i = 0; i < count; ++i)
        sources.emplace_back(names[i] ? names[i] : "", descriptions[i] ? descriptions[i] : "");
    std::string connection;
    // Over the window the operator is working in (the database chooser's
    // panel), so the question is not stacked below it, and the keyboard
    // back to that window (its control that had it) once it closes.
    wxWeakRef<wxWindow> focus(wxWindow::FindFocus());
    wxWeakRef<wxWindow> top(askingWindow());
    bool answered = AskOdbcSource(top, sources, connection);
    GiveKeyboardBack(dynamic_cast<wxTopLevelWindow*>(top.get()), focus.get());
    if (!answered || chosenSize <= 0 || connection.size() + 1 > (size_t)chosenSize)
        return 0;
    connection.copy(chosen, connection.size());
    chosen[connection.size()] = '\0';
    return 1;
}

} // namespace

OdbcSourceDialog::OdbcSourceDialog(wxWindow* parent, const std::vector<OdbcSource>& sources)
    : wxDialog(parent, wxID_ANY, wxASCII_STR(kTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      sources_(sources)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, wxASCII_STR(kPrompt)), wxSizerFlags().Border(wxALL, 8));
    list_ = new wxListView(this, IdList, wxDefaultPosition, wxSize(420, 200),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    list_->AppendColumn(wxASCII_STR(kNameColumn));
    list_->AppendColumn(wxASCII_STR(kDescriptionColumn));
    for (size_t i = 0; i < sources_.size(); ++i) {
        long row = list_->InsertItem((long)i, Win1252ToWx(sources_[i].first));
        list_->SetItem(row, 1, Win1252ToWx(sources_[i].second));
    }
    list_->SetColumnWidth(0, 140);
    list_->SetColumnWidth(1, 260);
    sizer->Add(list_, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, 8));
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), wxSizerFlags().Expand().Border(wxALL, 8));
    SetSizerAndFit(sizer);
    FindWindow(wxID_OK)->Enable(false);
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { OnSelection(); }, IdList);
    Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { OnSelection(); }, IdList);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnActivated(); }, IdList);
    if (!sources_.empty())
        list_->Select(0);
}

std::string OdbcSourceDialog::Chosen() const
{
    long row = list_->GetFirstSelected();
    return row >= 0 && (size_t)row < sources_.size() ? sources_[(size_t)row].first : std::string();
}

void OdbcSourceDialog::OnSelection()
{
    FindWindow(wxID_OK)->Enable(list_->GetFirstSelected() >= 0);
}

void OdbcSourceDialog::OnActivated()
{
    if (list_->GetFirstSelected() >= 0)
        EndModal(wxID_OK);
}

bool AskOdbcSource(wxWindow* parent, const std::vector<OdbcSource>& sources, std::string& connection)
{
    OdbcSourceDialog dialog(parent, sources);
    if (dialog.ShowModal() != wxID_OK || dialog.Chosen().empty())
        return false;
    connection = "DSN=" + dialog.Chosen() + ";";
    return true;
}

void InstallOdbcPrompt()
{
    DATUTIL_SetPromptHook(AskThroughDialog);
}
