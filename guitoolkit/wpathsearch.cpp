/*
 * Runs a dialog in which a PathSearch looks for the directories that suit a chosen module, start
 * directory and date filter, and the user picks one. The controls and the search object hold the
 * same settings: readControls copies them into the search, updateControls copies them back.
 * Search() runs inside the button's handler, and its callbacks add rows and let events through, so
 * Stop, Cancel and the close box arrive nested within that call. The flag searching_ tells these
 * handlers a walk is on; the outer startOrStop puts the controls back to idle once Search()
 * returns.
 */
#include "guitoolkit/wpathsearch.h"

#include <unistd.h>

#include <algorithm>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/twkex.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/pathsearch.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {

const char kCriteria[] = "Search Criteria";
const char kDataPath[] = "Data Path";
const char kLookIn[] = "Look in";
const char kBrowse[] = "&Browse...";
const char kDate[] = "Date";
const char kSearch[] = "Search";
const char kSearching[] = "Searching";
const char kStop[] = "&Stop";
const char kSearchButton[] = "&Search";
const char kLocations[] = "Locations";
const char kFoundOne[] = "Found 1 location";
const char kFoundMany[] = "Found %d locations";
const char kOk[] = "&OK";
const char kCancel[] = "&Cancel";
const char kChooseDirectory[] = "Choose a directory";
const char kDirDialogName[] = "wxDirCtrl";

// Takes 7-bit text only. It serves labels, module names and filter names; directories go through
// PathToWx and WxToPath instead.
wxString ascii(const char* text)
{
    return wxString::FromAscii(text);
}

// With a null buffer getcwd allocates the result itself, so it is released with free. When the
// directory cannot be told, the answer is an empty string.
std::string currentDirectory()
{
    std::string dir;
    if (char* cwd = getcwd(nullptr, 0)) {
        dir = cwd;
        free(cwd);
    }
    return dir;
}

wxStaticBoxSizer* group(wxWindow* parent, const char* label, int orient = wxVERTICAL)
{
    return new wxStaticBoxSizer(new wxStaticBox(parent, WPathSearch::DialogId, ascii(label)),
                                orient);
}

} // namespace

WPathSearch::WPathSearch(wxWindow* owner, PathSearch* search, int, const wxPoint& pos,
                         const wxSize& size, long style, const wxString& title)
    : wxDialog(owner, DialogId, title, pos, size, style, title), search_(search),
      searching_(false), searched_(false), closeAsked_(false)
{
    // The dialog travels to the callbacks as an integer. SetProgressCallback is given no value,
    // yet onProgressCallback casts the one it receives to this dialog as well, so it must get the
    // same pointer.
    search_->SetFoundCallback(reinterpret_cast<intptr_t>(this), onFoundCallback);
    search_->SetProgressCallback(onProgressCallback);
    buildControls();
    updateControls(true);

    Bind(wxEVT_COMBOBOX, &WPathSearch::onModule, this, ModuleId);
    Bind(wxEVT_BUTTON, &WPathSearch::onBrowse, this, BrowseId);
    Bind(wxEVT_TEXT_ENTER, &WPathSearch::onStartOrStop, this, LookInId);
    Bind(wxEVT_BUTTON, &WPathSearch::onStartOrStop, this, SearchId);
    Bind(wxEVT_RADIOBOX, &WPathSearch::onDate, this, DateId);
    Bind(wxEVT_LISTBOX, &WPathSearch::onLocationSelected, this, LocationsId);
    Bind(wxEVT_LISTBOX_DCLICK, &WPathSearch::onLocationActivated, this, LocationsId);
    Bind(wxEVT_BUTTON, &WPathSearch::onOk, this, OkId);
    Bind(wxEVT_BUTTON, &WPathSearch::onCancel, this, CancelId);
    Bind(wxEVT_CLOSE_WINDOW, &WPathSearch::onClose, this);
}

WPathSearch::~WPathSearch()
{
    // The search outlives the dialog; it must not call back into it.
    search_->SetFoundCallback(0, nullptr);
    search_->SetProgressCallback(nullptr);
}

// Keeps the head and tail of a long path. Up to 22 characters stay as they are; from 23 on the
// result has 11 + 3 + 11 = 25 characters, whatever the length of the path.
wxString WPathSearch::ShortenForProgress(const wxString& dir)
{
    if (dir.length() <= 22)
        return dir;
    return dir.Left(11) + wxASCII_STR("...") + dir.Right(11);
}

// Each control is a child of the static box around it, not of the dialog. enableControls relies on
// this nesting, because disabling a box also disables what stands in it.
void WPathSearch::buildControls()
{
    wxStaticBoxSizer* criteria = group(this, kCriteria);
    wxStaticBox* criteriaBox = criteria->GetStaticBox();

    wxStaticBoxSizer* dataPath = group(criteriaBox, kDataPath);
    dataPathBox_ = dataPath->GetStaticBox();
    wxArrayString modules;
    KPList<const char*> names = search_->GetModuleNames(true);
    for (int i = 0; i < names.count(); ++i)
        modules.Add(ascii(names[i]));
    module_ = new wxComboBox(dataPathBox_, ModuleId, wxString(), wxDefaultPosition, wxDefaultSize,
                             modules, wxCB_DROPDOWN);
    // Wide enough for the longest module name with the drop-down arrow.
    int widest = 0;
    // The drop-down shows the names given for true, but the width is measured over those given for
    // false. With a widest name of 140 pixels the least width is 200; the -1 leaves the height to
    // the control.
    KPList<const char*> all = search_->GetModuleNames(false);
    for (int i = 0; i < all.count(); ++i)
        widest = std::max(widest, module_->GetTextExtent(ascii(all[i])).x);
    module_->SetMinSize(wxSize(widest + 60, -1));
    dataPath->Add(module_, wxSizerFlags().Expand().Border(wxALL, 3));
    criteria->Add(dataPath, wxSizerFlags().Expand().Border(wxALL, 3));

    wxStaticBoxSizer* lookIn = group(criteriaBox, kLookIn);
    lookInBox_ = lookIn->GetStaticBox();
    // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER, and Return could not
    // start the search.
    lookIn_ = new wxTextCtrl(lookInBox_, LookInId, PathToWx(currentDirectory()), wxDefaultPosition,
                             wxDefaultSize, wxTE_PROCESS_ENTER);
    browse_ = new wxButton(lookInBox_, BrowseId, ascii(kBrowse));
    lookIn->Add(lookIn_, wxSizerFlags().Expand().Border(wxALL, 3));
    lookIn->Add(browse_, wxSizerFlags().Border(wxALL, 3));
    criteria->Add(lookIn, wxSizerFlags().Expand().Border(wxALL, 3));

    wxStaticBoxSizer* date = group(criteriaBox, kDate);
    dateBox_ = date->GetStaticBox();
    wxArrayString filters;
    for (const std::string& f : PathSearch::DateFilterNames())
        filters.Add(ascii(f.c_str()));
    // One column, so the filters stand below each other.
    date_ = new wxRadioBox(dateBox_, DateId, wxString(), wxDefaultPosition, wxDefaultSize, filters,
                           1, wxRA_SPECIFY_COLS);
    date->Add(date_, wxSizerFlags(1).Expand().Border(wxALL, 3));
    criteria->Add(date, wxSizerFlags(1).Expand().Border(wxALL, 3));

    wxStaticBoxSizer* searchGroup = group(criteriaBox, kSearch);
    searchBox_ = searchGroup->GetStaticBox();
    searchButton_ = new wxButton(searchBox_, SearchId, ascii(kSearchButton));
    searchGroup->Add(searchButton_, wxSizerFlags().Border(wxALL, 3));
    criteria->Add(searchGroup, wxSizerFlags().Expand().Border(wxALL, 3));

    wxStaticBoxSizer* locations = group(this, kLocations);
    locationsBox_ = locations->GetStaticBox();
    wxStaticBoxSizer* list = group(locationsBox_, "");
    locations_ = new wxListBox(list->GetStaticBox(), LocationsId, wxDefaultPosition,
                               wxSize(360, 220), 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    list->Add(locations_, wxSizerFlags(1).Expand().Border(wxALL, 3));
    locations->Add(list, wxSizerFlags(1).Expand().Border(wxALL, 3));
    wxStaticBoxSizer* progressGroup = group(locationsBox_, "");
    // The label changes with each directory reported. Without automatic resizing it keeps the size
    // the sizer gave it.
    progress_ = new wxStaticText(progressGroup->GetStaticBox(), wxID_ANY, wxString(),
                                 wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    progressGroup->Add(progress_, wxSizerFlags().Expand().Border(wxALL, 3));
    locations->Add(progressGroup, wxSizerFlags().Expand().Border(wxALL, 3));

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    // The two halves share the width 1 to 2 as far as their least widths allow: of 900 pixels the
    // criteria get about 300, the locations 600, borders included.
    row->Add(criteria, wxSizerFlags(50).Expand().Border(wxALL, 5));
    row->Add(locations, wxSizerFlags(100).Expand().Border(wxALL, 5));

    wxStaticBoxSizer* buttons = group(this, "", wxHORIZONTAL);
    ok_ = new wxButton(buttons->GetStaticBox(), OkId, ascii(kOk));
    cancel_ = new wxButton(buttons->GetStaticBox(), CancelId, ascii(kCancel));
    buttons->AddStretchSpacer();
    buttons->Add(ok_, wxSizerFlags().Border(wxALL, 3));
    buttons->Add(cancel_, wxSizerFlags().Border(wxALL, 3));

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(row, wxSizerFlags(1).Expand());
    top->Add(buttons, wxSizerFlags().Expand().Border(wxALL, 5));
    // The fitted size replaces the one passed to the constructor and becomes the dialog's least
    // size.
    SetSizerAndFit(top);
}

// Lets the dialog answer its buttons while the walk goes on; every other
// window of the program is disabled meanwhile.
void WPathSearch::pump()
{
    // Outside a walk this does nothing, so updateControls can call it at any time. The true makes
    // a yield within a yield return quietly instead of raising an assertion. Handlers may run in
    // here and change searching_, so callers test the flag again afterwards.
    if (searching_)
        wxSafeYield(this, true);
}

void WPathSearch::setLabels()
{
    searchBox_->SetLabel(ascii(searching_ ? kSearching : kSearch));
    searchButton_->SetLabel(ascii(searching_ ? kStop : kSearchButton));
}

// Sets only the heading; the rows are written by the callers and by onFoundCallback. Before a
// first completed search it reads "Locations"; after that, 0 results give "Found 0 locations" and
// 1 gives "Found 1 location".
void WPathSearch::fillLocations(const std::vector<std::string>& results)
{
    if (searched_) {
        const int n = static_cast<int>(results.size());
        locationsBox_->SetLabel(n == 1 ? ascii(kFoundOne) : wxString::Format(ascii(kFoundMany), n));
    } else {
        locationsBox_->SetLabel(ascii(kLocations));
    }
}

// Shows the search's settings in the controls. Only the constructor passes true: later the module
// field keeps what the user picked or typed, even a name that is not in the list.
void WPathSearch::updateControls(bool selectModule)
{
    const wxString module = ascii(search_->GetModule().c_str());
    if (!module.empty()) {
        const int at = module_->FindString(module, true);
        if (selectModule && at != wxNOT_FOUND)
            module_->SetSelection(at);
    }
    const std::string& start = search_->GetStartDirectory();
    // An empty start directory is shown as the current one, and the next readControls then stores
    // that path in the search.
    lookIn_->ChangeValue(PathToWx(start.empty() ? currentDirectory() : start));
    const int filter = date_->FindString(ascii(search_->GetDateFilter().c_str()));
    if (filter != wxNOT_FOUND)
        date_->SetSelection(filter);
    setLabels();
    progress_->SetLabel(wxString());
    pump();

    const std::vector<std::string> results = search_->GetResults();
    fillLocations(results);
    pump();
    // During a walk the rows come from onFoundCallback, so the list is left alone; it is rebuilt
    // from the results only when idle.
    if (!searching_) {
        locations_->Clear();
        for (const std::string& dir : results)
            locations_->Append(PathToWx(dir));
    }
    enableControls();
    SetCursor(searching_ ? wxCursor(wxCURSOR_WAIT) : wxNullCursor);
}

// Hands the controls' values to the search, then rebuilds the list when idle. The rebuilt list has
// no selection, so callers that stay open must refresh the OK button. The search's setters run
// inside the callers' try blocks, which show a TWKEx as an error box.
void WPathSearch::readControls()
{
    search_->SetStartDirectory(WxToPath(lookIn_->GetValue()).c_str());
    if (date_->GetSelection() != wxNOT_FOUND)
        search_->SetDateFilter(WxToWin1252(date_->GetStringSelection()).c_str());
    setLabels();
    const std::vector<std::string> results = search_->GetResults();
    fillLocations(results);
    const wxString module = module_->GetValue();
    // An emptied field does not clear the module: the search keeps the one it had.
    if (!module.empty())
        search_->SetModule(WxToWin1252(module).c_str());
    // The selection must be read before the list is cleared below. With no row selected, the
    // search keeps its earlier location.
    const int selected = locations_->GetSelection();
    if (selected != wxNOT_FOUND)
        search_->SetSelectedLocation(WxToPath(locations_->GetString(selected)).c_str());
    if (!searching_) {
        locations_->Clear();
        for (const std::string& dir : results)
            locations_->Append(PathToWx(dir));
    }
}

void WPathSearch::enableControls()
{
    const bool idle = !searching_;
    // The search box and the criteria box around it are missing here on purpose: disabling either
    // would disable the Stop button within it and leave the walk without its own stop.
    for (wxWindow* w : std::initializer_list<wxWindow*>{dataPathBox_, lookInBox_, dateBox_, module_,
                                                        lookIn_, browse_, date_, locations_})
        w->Enable(idle);
    const int selected = locations_->GetSelection();
    // OK needs a selected row that is not empty, and no walk under way.
    ok_->Enable(idle && selected != wxNOT_FOUND && !locations_->GetString(selected).empty());
    searchButton_->Enable();
    cancel_->Enable();
}

void WPathSearch::showError(const char* text)
{
    ShowErrorBox(nullptr, Win1252ToWx(text));
}

void WPathSearch::startOrStop()
{
    // This branch runs nested within the call that started the walk. Clearing searching_ makes
    // pump idle for callbacks still to come; the labels and the list return to idle when the outer
    // call goes on after Search().
    if (searching_) {
        search_->Stop();
        updateControls(false);
        searching_ = false;
        return;
    }
    try {
        // The settings are read before the old rows and results go, and searching_ is set before
        // updateControls, so that this shows "Stop" and disables the criteria.
        readControls();
        locations_->Clear();
        search_->ClearResults();
        searching_ = true;
        updateControls(false);
        search_->Search();
        searching_ = false;
        searched_ = true;
        updateControls(false);
    } catch (TWKEx& e) {
        // The flag goes first, so that updateControls enables the controls and lists the results
        // the search holds. searched_ stays as it was: a failed first search leaves the heading at
        // "Locations".
        searching_ = false;
        updateControls(false);
        showError(e.GetText());
    }
    // The close box was used while the walk ran: the dialog ends now.
    if (closeAsked_)
        finish(wxID_CANCEL);
}

// The answer is kept even when the dialog is no longer (or not really)
// modal: a Cancel pressed during the walk has ended the modal loop already.
void WPathSearch::finish(int code)
{
    SetReturnCode(code);
    if (IsModal())
        EndModal(code);
}

// Adds the row at once and lets events through. It returns true each time; a stop goes through
// search_->Stop(), not through this result.
bool WPathSearch::onFoundCallback(intptr_t value, const std::string& dir)
{
    WPathSearch* self = reinterpret_cast<WPathSearch*>(value);
    self->locations_->Append(PathToWx(dir));
    self->pump();
    return true;
}

void WPathSearch::onProgressCallback(intptr_t value, const std::string& dir)
{
    WPathSearch* self = reinterpret_cast<WPathSearch*>(value);
    self->progress_->SetLabel(ShortenForProgress(PathToWx(dir)));
    self->pump();
}

void WPathSearch::onModule(wxCommandEvent&)
{
    try {
        readControls();
        updateControls(false);
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

void WPathSearch::onBrowse(wxCommandEvent&)
{
    try {
        const wxString start = PathToWx(search_->GetStartDirectory());
        wxDirDialog dialog(this, ascii(kChooseDirectory), start, wxDD_DEFAULT_STYLE,
                           wxDefaultPosition, wxDefaultSize, ascii(kDirDialogName));
        CentreNativeDialog(&dialog);
        // A cancelled chooser puts the search's own start directory back in the field.
        // readControls then takes up whichever path stands there.
        lookIn_->ChangeValue(dialog.ShowModal() == wxID_OK ? dialog.GetPath() : start);
        readControls();
        updateControls(false);
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

void WPathSearch::onStartOrStop(wxCommandEvent&)
{
    startOrStop();
}

void WPathSearch::onDate(wxCommandEvent&)
{
    try {
        readControls();
        enableControls();  // the refilled list has no selection
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

void WPathSearch::onLocationSelected(wxCommandEvent&)
{
    enableControls();
}

void WPathSearch::onLocationActivated(wxCommandEvent& event)
{
    onOk(event);
}

void WPathSearch::onOk(wxCommandEvent&)
{
    try {
        readControls();
    } catch (TWKEx& e) {
        showError(e.GetText());
        return;
    }
    // The search's values are tested, not the controls': readControls has just emptied the
    // selection by rebuilding the list.
    if (search_->GetModule().empty() || search_->GetSelectedLocation().empty()) {
        finish(wxCANCEL);
        return;
    }
    search_->Stop();
    searching_ = false;
    finish(wxOK);
}

void WPathSearch::onCancel(wxCommandEvent&)
{
    // Cleared first, so that updateControls handles no further events and rebuilds the list as
    // idle.
    searching_ = false;
    search_->Stop();
    updateControls(false);
    // After a Cancel during the walk, the outer startOrStop still updates this dialog's controls
    // once Search() returns. The dialog must therefore exist until that call has ended.
    finish(wxCANCEL);
}

void WPathSearch::onClose(wxCloseEvent&)
{
    // Closing during a walk is only noted: Search() is still running further up the stack, and
    // startOrStop finishes the dialog after it. The event is not skipped, so wx does not act on it
    // itself.
    if (searching_) {
        closeAsked_ = true;
        return;
    }
    finish(wxID_CANCEL);
}
