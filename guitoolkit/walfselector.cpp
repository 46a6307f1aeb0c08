#include "guitoolkit/walfselector.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkgrid.h"

namespace {

const char kPageName[] = "Address Fields Selector";
const char kHeading[] = "\n%s - Please choose which fields to remove from label.\n";
const char kGridName[] = "szGrid";
const char* const kColumnLabels[] = {"Included", "Field", "Current Value   "};
const char kYes[] = "Yes";
const char kNo[] = "No";

const wxColour kFixedBackground(210, 255, 210);

wxString ascii(const char* text)
{
    return wxString::FromAscii(text);
}

} // namespace

WALFSelector::WALFSelector(AddressFieldList* fields, wxWindow* parent, const wxString& title,
                           int id, const wxPoint& pos, const wxSize& size, long style,
                           const wxString& name)
    : RefreshablePanel(fields, parent, id, pos, size, style, name), fields_(fields)
{
    displayName_ = ascii(kPageName);

    wxStaticText* heading = new wxStaticText(this, wxID_ANY,
                                             wxString::Format(ascii(kHeading), title),
                                             wxDefaultPosition, wxDefaultSize,
                                             wxALIGN_CENTRE_HORIZONTAL | wxBORDER_SIMPLE);
    grid_ = new szGrid(this, GridId, wxDefaultPosition, wxSize(450, 200), wxWANTS_CHARS,
                       ascii(kGridName));
    grid_->CreateGrid(0, 3);
    for (int c = 0; c < 3; ++c)
        grid_->SetColLabelValue(c, ascii(kColumnLabels[c]));

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(heading, wxSizerFlags().Expand().Border(wxALL, 7));
    top->Add(grid_, wxSizerFlags(1).Expand().Border(wxALL, 7));
    SetSizer(top);

    grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &WALFSelector::onCellDoubleClick, this);
    grid_->Bind(wxEVT_GRID_CELL_CHANGED, &WALFSelector::onCellChanged, this);

    WALFSelector::Refresh();
}

void WALFSelector::Refresh()
{
    const bool first = grid_->GetNumberRows() == 0;
    if (first) {
        for (int col : {FieldCol, ValueCol}) {
            wxGridCellAttr* fixed = new wxGridCellAttr;
            fixed->SetReadOnly();
            fixed->SetTextColour(*wxBLACK);
            fixed->SetBackgroundColour(kFixedBackground);
            grid_->SetColAttr(col, fixed);
        }
        const wxArrayString choices = wxStringTokenize(
            ascii(AddressFieldList::GetIncludedChoices().c_str()), wxASCII_STR(","));
        for (int i = 0; i < fields_->GetCount(); ++i) {
            if (!grid_->AppendRows(1))
                throw TWKEx("Error", "Could not append a row to grid");
            grid_->SetCellEditor(i, IncludedCol, new wxGridCellChoiceEditor(choices));
        }
    }
    const int rows = std::min(grid_->GetNumberRows(), fields_->GetCount());
    for (int i = 0; i < rows; ++i) {
        grid_->SetCellValue(i, FieldCol, Win1252ToWx(fields_->GetName(i).c_str()));
        grid_->SetCellValue(i, ValueCol, Win1252ToWx(fields_->GetText(i).c_str()));
        grid_->SetCellValue(i, IncludedCol, ascii(kYes));  // the longer choice sizes the column
        if (fields_->IsUsed(i) && fields_->GetIncludedText(i) == kNo) {
            grid_->SetReadOnly(i, IncludedCol);
            grid_->SetCellBackgroundColour(i, IncludedCol, *wxLIGHT_GREY);
        }
    }
    if (first) {
        grid_->AutoSize();
        // Row numbers as narrow as they can be: the Field column's share of
        // the width leaves only a few pixels for them.
        grid_->SetRowLabelSize(wxGRID_AUTOSIZE);
        grid_->AdjustScrollbars();
        grid_->ForceRefresh();
    }
    for (int i = 0; i < rows; ++i)
        grid_->SetCellValue(i, IncludedCol, Win1252ToWx(fields_->GetIncludedText(i).c_str()));
}

void WALFSelector::Apply(bool)
{
    if (grid_->IsCellEditControlEnabled())
        grid_->SaveEditControlValue();
    for (int i = 0; i < fields_->GetCount(); ++i)
        if (fields_->GetIncludedText(i) == kNo)
            fields_->MarkUsed(i);
    WALFSelector::Refresh();
    SendSettingsApplied(this);
}

void WALFSelector::onCellDoubleClick(wxGridEvent& event)
{
    const int row = event.GetRow();
    if (event.GetCol() != IncludedCol) {
        event.Skip();
        return;
    }
    try {
        if (!fields_->IsUsed(row)) {
            fields_->SetIncluded(row, fields_->GetIncludedText(row) == kNo ? kYes : kNo);
            WALFSelector::Refresh();
        }
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}

void WALFSelector::onCellChanged(wxGridEvent& event)
{
    if (event.GetCol() != IncludedCol)
        return;
    try {
        const int row = event.GetRow();
        fields_->SetIncluded(row, WxToWin1252(grid_->GetCellValue(row, IncludedCol)).c_str());
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
    }
}
