#include "guitoolkit/wdirselector.h"

#include <sys/stat.h>

#include <algorithm>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/tokenzr.h>

#include "core/debugtrace.h"
#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkgrid.h"
#include "guitoolkit/wpathsearch.h"
#include "guitoolkit/winhelpers.h"

namespace {

const char kPageName[] = "File Paths";
const char kGroupLabel[] = "Paths";
const char kGroupName[] = "groupBox";
const char kGridName[] = "szGrid";
const char* const kColumnLabels[] = {"Data", "Path", "Property"};
const char kMenuTitle[] = "What do you want to do?";
const char kBrowseFor[] = "Browse for ";
const char kSearchFor[] = "Search for ";
const char kSelect[] = "Select ";
const char kSearchTitle[] = "Search";
const char kAllDates[] = "All Dates";
const char kDirDialogName[] = "wxDirCtrl";
const char kFileDialogName[] = "filedlg";

const wxColour kDataBackground(210, 255, 210);

// What szGrid keeps back from the column it widens, and the width in wide
// characters the path column offers at least.
enum { kFillMargin = 30, kPathChars = 30 };

// Path settings that are no data module: they offer no search, and some
// name a file rather than a directory (patterns null: a directory).
struct PlainPath {
    const char* name;
    const char* patterns;
};
const PlainPath kPlainPaths[] = {
    {"Default Setup Path", nullptr},
    {"Temporary Data Path", nullptr},
    {"Temporary Pass Path", nullptr},
    {"Temporary Sort Path", nullptr},
    {"SaveState", nullptr},
    {"Save State Path", nullptr},
    {"Temp Directory 1", nullptr},
    {"Temp Directory 2", nullptr},
    {"Temp Directory 3", nullptr},
    {"Codetable 1 Path", "*.txt"},
    {"Codetable 2 Path", "*.txt"},
    {"Locality Town Path", "*.dat"},
    {"Locality District Path", "*.dat"},
    {"Locality OCIX Path", "*.dat"},
    {"Default Town Locality DB", "All files(*.*)|*.*"},
    {"Ward Code file", "Text files (*.txt)|*.txt|All files(*.*)|*.*"},
    {"Parish Code file", "Text files (*.txt)|*.txt|All files(*.*)|*.*"},
    {"BLPU Class file", "Text files (*.txt)|*.txt|All files(*.*)|*.*"},
    {"Authority Type file", "Text files (*.txt)|*.txt|All files(*.*)|*.*"},
};

// The row of kPlainPaths for a name (compared exactly), or null.
const PlainPath* plainPath(const KPString& name)
{
    for (const PlainPath& p : kPlainPaths)
        if (name == p.name)
            return &p;
    return nullptr;
}

wxString ascii(const char* text)
{
    return wxString::FromAscii(text);
}

void trace(const char* line)
{
    if (DebugTraceOn())
        DebugTraceStream() << line << std::flush;
}

bool isFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A description names a file below the chosen directory, written with
// either separator.
std::string descriptionPath(const std::string& dir, const KPString& description)
{
    std::string d(description.c_str());
    for (char& c : d)
        if (c == '\\')
            c = '/';
    return dir + d;
}

} // namespace

WDirSelector::WDirSelector(RefreshDirList* paths, wxWindow* parent, int id, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : RefreshablePanel(paths, parent, id, pos, size, style, name), paths_(paths),
      hasPropertyCol_(paths->HasValueLists())
{
    displayName_ = ascii(kPageName);

    wxStaticBoxSizer* group = new wxStaticBoxSizer(
        new wxStaticBox(this, GroupId, ascii(kGroupLabel), wxDefaultPosition, wxDefaultSize, 0,
                        ascii(kGroupName)),
        wxVERTICAL);
    grid_ = new szGrid(group->GetStaticBox(), GridId, wxDefaultPosition, wxDefaultSize,
                       wxWANTS_CHARS, ascii(kGridName));
    const int cols = hasPropertyCol_ ? 3 : 2;
    grid_->CreateGrid(0, cols);
    for (int c = 0; c < cols; ++c)
        grid_->SetColLabelValue(c, ascii(kColumnLabels[c]));
    wxGridCellAttr* data = new wxGridCellAttr;
    data->SetReadOnly();
    data->SetTextColour(*wxBLACK);
    data->SetBackgroundColour(kDataBackground);
    grid_->SetColAttr(DataCol, data);
    group->Add(grid_, wxSizerFlags(1).Expand().Border(wxALL, 3));

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(group, wxSizerFlags(1).Expand().Border(wxALL, 3));
    SetSizer(top);

    grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &WDirSelector::onCellDoubleClick, this);
    grid_->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &WDirSelector::onCellRightClick, this);
    grid_->Bind(wxEVT_GRID_CELL_CHANGED, &WDirSelector::onCellChanged, this);
    grid_->Bind(wxEVT_KEY_DOWN, &WDirSelector::onGridKeyDown, this);
    Bind(wxEVT_KEY_DOWN, &WDirSelector::onPageKeyDown, this);
    Bind(wxEVT_MENU, &WDirSelector::onMenu, this, BrowseCommand);
    Bind(wxEVT_MENU, &WDirSelector::onMenu, this, SearchCommand);

    WDirSelector::Refresh();
    top->Fit(this);
    top->SetSizeHints(this);
    Layout();
}

WDirSelector::~WDirSelector() = default;

void WDirSelector::SetName(const char* name)
{
    displayName_ = Win1252ToWx(name);
}

void WDirSelector::Refresh()
{
    if (grid_->GetNumberRows() > 0)
        grid_->DeleteRows(0, grid_->GetNumberRows());
    for (int i = 0; i < paths_->GetPropertyCount(); ++i) {
        if (!grid_->AppendRows(1))
            throw TWKEx("Error", "Could not append a row to grid");
        grid_->SetCellValue(i, DataCol, Win1252ToWx(paths_->GetPropertyName(i).c_str()));
        grid_->SetCellValue(i, PathCol, PathToWx(paths_->GetPathAt(i).c_str()));
        if (paths_->GetValueCount(i) > 0) {
            wxArrayString choices =
                wxStringTokenize(Win1252ToWx(paths_->GetValuesCsv(i).c_str()), wxASCII_STR(","),
                                 wxTOKEN_RET_EMPTY_ALL);
            grid_->SetCellEditor(i, PropertyCol, new wxGridCellChoiceEditor(choices));
            // The longest choice sizes the column; the current one follows.
            grid_->SetCellValue(i, PropertyCol, Win1252ToWx(paths_->GetLongestValue(i).c_str()));
        } else if (hasPropertyCol_) {
            grid_->SetReadOnly(i, PropertyCol);
            grid_->SetCellBackgroundColour(i, PropertyCol, *wxLIGHT_GREY);
        }
    }
    grid_->AdjustScrollbars();
    grid_->ForceRefresh();
    grid_->AutoSize();
    if (hasPropertyCol_) {
        grid_->SetColSize(PropertyCol, std::max(0, grid_->GetColSize(PropertyCol) + 20));
        for (int i = 0; i < paths_->GetPropertyCount(); ++i)
            if (paths_->GetValueCount(i) > 0)
                grid_->SetCellValue(i, PropertyCol, Win1252ToWx(paths_->GetValueTextAt(i).c_str()));
    }
    grid_->SetRowLabelSize(1);
    // szGrid gives the path column what the grid's width leaves over, so
    // the grid asks for the width that shows every path whole, and room for
    // a longer one.
    int width = kFillMargin + grid_->GetRowLabelSize();
    for (int c = 0; c < grid_->GetNumberCols(); ++c)
        width += c == PathCol ? std::max(grid_->GetColSize(c), grid_->GetTextExtent(wxString(wxT('M'), kPathChars)).x)
                              : grid_->GetColSize(c);
    grid_->SetMinSize(wxSize(width, -1));
}

void WDirSelector::Apply(bool)
{
    trace("WDirSelector::Apply()\n");
    if (grid_->IsCellEditControlEnabled()) {
        trace("WDirSelector::Apply - SaveEditControlValue()\n");
        grid_->SaveEditControlValue();
    }
    for (int i = 0; i < grid_->GetNumberRows(); ++i) {
        paths_->SetPathAt(i, WxToPath(grid_->GetCellValue(i, PathCol)).c_str());
        if (paths_->GetValueCount(i) > 0)
            paths_->SetValue(i, WxToWin1252(grid_->GetCellValue(i, PropertyCol)).c_str());
    }
    SendSettingsApplied(this);
}

void WDirSelector::ShowActionMenu(int row, int col)
{
    if ((col != DataCol && col != PathCol) || row < 0 || row >= grid_->GetNumberRows())
        return;
    grid_->SetGridCursor(row, col);
    const wxString name = grid_->GetCellValue(row, DataCol);
    wxMenu menu(ascii(kMenuTitle));
    menu.Append(BrowseCommand, ascii(kBrowseFor) + name);
    menu.Append(SearchCommand, ascii(kSearchFor) + name);
    if (plainPath(WxToWin1252(name).c_str()))
        menu.Delete(SearchCommand);
    // Placed beside the cell as the grid shows it now, scrolled or not.
    wxPoint at(grid_->GetRowLabelSize() + grid_->GetColSize(DataCol),
               row * grid_->GetRowSize(row) + grid_->GetColLabelSize());
    int dx = 0, dy = 0;
    grid_->CalcScrolledPosition(0, 0, &dx, &dy);
    at.y += dy;
    PopupActionMenu(menu, at);
}

void WDirSelector::PopupActionMenu(wxMenu& menu, const wxPoint& at)
{
    grid_->PopupMenu(&menu, at);
}

void WDirSelector::BrowseRow(int row)
{
    DirSelector* prop = paths_->GetPropertyAt(row);
    if (!prop)
        return;
    const wxString title = ascii(kSelect) + Win1252ToWx(prop->name.c_str());
    const PlainPath* plain = plainPath(prop->name);
    const char* patterns = plain ? plain->patterns : nullptr;
    wxString chosen = PathToWx(prop->path.c_str());
    for (;;) {
        if (!AskForPath(title, chosen, patterns, chosen))
            return;
        // A setting whose description names a file takes only a directory
        // that holds it; the dialog comes back, where the user left it,
        // until one does.
        if (prop->description.length() > 0 &&
            !isFile(descriptionPath(WxToPath(chosen), prop->description)))
            continue;
        grid_->SetCellValue(row, PathCol, chosen);
        return;
    }
}

bool WDirSelector::AskForPath(const wxString& title, const wxString& start, const char* patterns,
                              wxString& chosen)
{
    if (patterns) {
        wxFileDialog dialog(this, title, start, wxString(), ascii(patterns), wxFD_OPEN,
                            wxDefaultPosition, wxDefaultSize, ascii(kFileDialogName));
        CentreNativeDialog(&dialog);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        chosen = dialog.GetPath();
        return true;
    }
    wxDirDialog dialog(this, title, start, wxDD_DEFAULT_STYLE | wxRESIZE_BORDER, wxDefaultPosition,
                       wxDefaultSize, ascii(kDirDialogName));
    CentreNativeDialog(&dialog);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetPath();
    return true;
}

void WDirSelector::SearchRow(int row)
{
    if (row >= 0 && row < paths_->GetPropertyCount()) {
        try {
            search_.SetModule(paths_->GetPropertyName(row).c_str());
            search_.SetStartDirectory(paths_->GetPath(paths_->GetPropertyName(row).c_str()).c_str());
        } catch (TWKEx&) {
            // Not a data module: the dialog starts from its last module.
        }
    }
    for (int i = 0; i < paths_->GetPropertyCount(); ++i) {
        const KPString name = paths_->GetPropertyName(i);
        if (plainPath(name))
            continue;
        try {
            search_.SetInApplication(name.c_str(), true);
        } catch (TWKEx& e) {
            ShowWarningBox(this, Win1252ToWx(e.GetText()), wxOK);
        }
    }
    search_.SetDateFilter(kAllDates);
    WPathSearch dialog(this, &search_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, ascii(kSearchTitle));
    if (dialog.ShowModal() != wxOK)
        return;
    const wxString module = ascii(search_.GetModule().c_str());
    for (int i = 0; i < grid_->GetNumberRows(); ++i) {
        if (grid_->GetCellValue(i, DataCol) == module) {
            grid_->SetCellValue(i, PathCol, PathToWx(search_.GetSelectedLocation()));
            break;
        }
    }
}

void WDirSelector::showError(const char* text)
{
    ShowErrorBox(this, Win1252ToWx(text));
}

void WDirSelector::onCellDoubleClick(wxGridEvent& event)
{
    if (event.GetCol() != DataCol) {
        event.Skip();
        return;
    }
    try {
        BrowseRow(event.GetRow());
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

void WDirSelector::onCellRightClick(wxGridEvent& event)
{
    try {
        ShowActionMenu(event.GetRow(), event.GetCol());
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

void WDirSelector::onCellChanged(wxGridEvent& event)
{
    if (event.GetCol() != PropertyCol)
        return;
    try {
        trace("WDirSelector::OnChange()\n");
        const int row = event.GetRow();
        grid_->SetCellValue(row, PropertyCol, grid_->GetCellValue(row, PropertyCol));
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

void WDirSelector::onMenu(wxCommandEvent& event)
{
    try {
        const int row = grid_->GetGridCursorRow();
        if (event.GetId() == BrowseCommand)
            BrowseRow(row);
        else
            SearchRow(row);
    } catch (TWKEx& e) {
        showError(e.GetText());
    }
}

bool WDirSelector::handleF3(wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_F3)
        return false;
    const int row = grid_->GetGridCursorRow();
    const int col = grid_->GetGridCursorCol();
    if (row >= 0 && col >= 0) {
        try {
            ShowActionMenu(row, col);
        } catch (TWKEx& e) {
            showError(e.GetText());
        }
    }
    return true;
}

void WDirSelector::onGridKeyDown(wxKeyEvent& event)
{
    if (!handleF3(event))
        event.Skip();  // on to the grid's Tab handling
}

void WDirSelector::onPageKeyDown(wxKeyEvent& event)
{
    if (!handleF3(event))
        NavigateOnTab(event);
}
