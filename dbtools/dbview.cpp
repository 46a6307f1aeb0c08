/*
 * Shows the records of a database table in a read-only grid, either one record with its fields as
 * rows or a page of consecutive records with the fields as columns. The table's own record
 * position is the shared state: the navigation handlers move it through one routine, and the grid,
 * the record box and the cell description are then refilled from where it stands. A change of
 * table or of view mode must rebuild the grid's shape and labels before filling it. The frame
 * loads a table into the panel and, on closing, loads null, which puts the record position back
 * and releases the table.
 */
#include "dbtools/dbview.h"

#include <cstdio>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/convert.h"
#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/debugtrace.h"
#include "core/inisection.h"
#include "core/twkex.h"
#include "dbtools/cellform.h"
#include "dbtools/kpvector.h"
#include "dbtools/toolframe.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {

// The six navigation pictures: black bars and chevrons, 9 by 9.
const char* const kFirstXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "#    #  #", "#   ##  #", "#  ### ##", "# #######", "#########",
    "# #######", "#  ### ##", "#   ##  #", "#    #  #" };
const char* const kBackXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "   #   # ", "  ##  ## ", " ### ### ", "#########", "#########",
    "#########", " ### ### ", "  ##  ## ", "   #   # " };
const char* const kPrevXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "     #   ", "    ##   ", "   ###   ", "  ####   ", " #####   ",
    "  ####   ", "   ###   ", "    ##   ", "     #   " };
const char* const kNextXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "   #     ", "   ##    ", "   ###   ", "   ####  ", "   ##### ",
    "   ####  ", "   ###   ", "   ##    ", "   #     " };
const char* const kForwardXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    " #   #   ", " ##  ##  ", " ### ### ", "#########", "#########",
    "#########", " ### ### ", " ##  ##  ", " #   #   " };
const char* const kLastXpm[] = { "9 9 2 1", "  c None", "# c #000000",
    "#  #    #", "#  ##   #", "## ###  #", "####### #", "#########",
    "####### #", "## ###  #", "#  ##   #", "#  #    #" };

// Takes plain ASCII literals; field names, values and error texts that may hold Windows-1252 bytes
// go through Win1252ToWx instead.
wxString S(const char* ascii) { return wxString::FromAscii(ascii); }

// Writes plain digits without grouping, so a row label made here can be parsed back as a record
// number when its row is double-clicked.
wxString number(long n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", n);
    return S(buf);
}

// Used where a table error is swallowed so that the viewer can carry on; with tracing off such an
// error leaves no sign.
void trace(const std::string& text)
{
    if (DebugTraceOn())
        DebugTraceStream() << text << "\n";
}

} // namespace

// ---------------------------------------------------------------- ROGrid

ROGrid::ROGrid(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
               const wxString& name)
    : TWKGrid(parent, id, pos, size, style, name)
{
}

// The underlying CreateGrid may be called once per wxGrid, which is why BuildGrid replaces the
// whole object when the shape changes.
bool ROGrid::CreateReadOnlyGrid(int rows, int cols, int /*selectionMode*/)
{
    CreateGrid(rows, cols, wxGridSelectCells);
    EnableEditing(false);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            SetReadOnly(r, c, true);
    DisableDragRowSize();
    // The raw bytes lie row by row: in a grid of 3 columns, row 2 column 1 is element 2 * 3 + 1 =
    // 7. SetRawValue and GetRawValue use the same formula.
    raw_.assign(static_cast<size_t>(rows) * cols, std::string());
    return true;
}

// Stores the original bytes beside the converted display text, so that the hex view shows the
// field's bytes and not what the conversion made of them. A cell outside the grid is ignored.
void ROGrid::SetRawValue(int row, int col, const std::string& bytes)
{
    size_t at = static_cast<size_t>(row) * GetNumberCols() + col;
    if (row < 0 || col < 0 || row >= GetNumberRows() || col >= GetNumberCols() || at >= raw_.size())
        return;
    raw_[at] = bytes;
    SetCellValue(row, col, Win1252ToWx(bytes));
}

// Returns a reference into the store, or to one shared empty string for a cell outside the grid.
// Copy the value if the cell may be written or the grid replaced while it is in use.
const std::string& ROGrid::GetRawValue(int row, int col) const
{
    static const std::string empty;
    if (row < 0 || col < 0 || row >= GetNumberRows() || col >= GetNumberCols())
        return empty;
    size_t at = static_cast<size_t>(row) * GetNumberCols() + col;
    return at < raw_.size() ? raw_[at] : empty;
}

// Leaves its result in name_, value_ and hex_ for the caller to fetch afterwards. With byColumn
// the field name is the column label, as in the multi-record view; otherwise it is the row label.
// A cell outside the grid gives an empty name and value.
void ROGrid::DescribeCell(int row, int col, bool byColumn)
{
    bool inside = row >= 0 && col >= 0 && row < GetNumberRows() && col < GetNumberCols();
    name_ = !inside ? wxString() : byColumn ? GetColLabelValue(col) : GetRowLabelValue(row);
    value_ = GetRawValue(row, col);
    hex_ = HexBytes(value_);
}

wxString ROGrid::GetLabelValue(int orientation, int index)
{
    return orientation == wxHORIZONTAL ? GetColLabelValue(index) : GetRowLabelValue(index);
}

// ---------------------------------------------------------------- WDBView

WDBView::WDBView(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER),
      grid_(nullptr), table_(nullptr), cellRow_(0), cellCol_(0), savedRecord_(-1)
{
    outer_ = new wxStaticBoxSizer(wxVERTICAL, this, wxString());
    outer_->GetStaticBox()->SetId(BoxId);
    wxWindow* box = outer_->GetStaticBox();

    wxStaticBoxSizer* data = new wxStaticBoxSizer(wxVERTICAL, box, S("Data"));
    // The read-only boxes share BoxId with the outer static box; no handler here is bound to that
    // id, so it need not be unique.
    hex_ = new wxTextCtrl(data->GetStaticBox(), BoxId, S("Hex:"), wxDefaultPosition,
                          wxDefaultSize, wxTE_READONLY);
    fieldText_ = new wxTextCtrl(data->GetStaticBox(), BoxId, S("Field:"), wxDefaultPosition,
                                wxDefaultSize, wxTE_READONLY);
    data->Add(hex_, wxSizerFlags(1).Expand());
    data->Add(fieldText_, wxSizerFlags(1).Expand());
    outer_->Add(data, wxSizerFlags().Expand());

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    wxStaticBoxSizer* options = new wxStaticBoxSizer(wxHORIZONTAL, box, S("Options"));
    multi_ = new wxCheckBox(options->GetStaticBox(), MultiId, S("&Multi-record view"));
    lock_ = new wxCheckBox(options->GetStaticBox(), LockId, S("&Lock Cell Sizes"));
    options->Add(multi_, wxSizerFlags().Centre().Border(wxALL, 2));
    options->Add(lock_, wxSizerFlags().Centre().Border(wxALL, 2));
    row->Add(options);

    wxStaticBoxSizer* nav = new wxStaticBoxSizer(wxHORIZONTAL, box, S("Navigation"));
    wxWindow* navBox = nav->GetStaticBox();
    // Each call appends to the sizer, so the order of the calls below, with the text boxes added
    // between them, is the order on screen from left to right.
    auto button = [&](int bid, const char* const* xpm) {
        wxBitmapButton* b = new wxBitmapButton(navBox, bid, wxBitmap(xpm));
        nav->Add(b, wxSizerFlags().Centre().Border(wxALL, 2));
    };
    button(FirstId, kFirstXpm);
    button(BackId, kBackXpm);
    button(PreviousId, kPrevXpm);
    // Without wxTE_PROCESS_ENTER the box would send no wxEVT_TEXT_ENTER, and typing a record
    // number would do nothing.
    record_ = new wxTextCtrl(navBox, RecordId, S("0"), wxDefaultPosition, wxDefaultSize,
                             wxTE_PROCESS_ENTER);
    nav->Add(record_, wxSizerFlags(1).Centre().Border(wxALL, 2));
    nav->Add(new wxStaticText(navBox, wxID_ANY, S("of")), wxSizerFlags().Centre().Border(wxALL, 2));
    count_ = new wxTextCtrl(navBox, BoxId, S("0"), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    nav->Add(count_, wxSizerFlags(1).Centre().Border(wxALL, 2));
    button(NextId, kNextXpm);
    button(ForwardId, kForwardXpm);
    button(LastId, kLastXpm);
    row->Add(nav, wxSizerFlags(1).Expand());
    outer_->Add(row, wxSizerFlags().Expand());

    top_ = new wxBoxSizer(wxVERTICAL);
    top_->Add(outer_, wxSizerFlags(1).Expand().Border(wxALL, 4));
    SetSizer(top_);

    Bind(wxEVT_CHECKBOX, &WDBView::OnMultiRecordView, this, MultiId);
    Bind(wxEVT_CHECKBOX, &WDBView::OnLockCellSizes, this, LockId);
    Bind(wxEVT_BUTTON, &WDBView::OnFirst, this, FirstId);
    Bind(wxEVT_BUTTON, &WDBView::OnLast, this, LastId);
    Bind(wxEVT_BUTTON, &WDBView::OnNext, this, NextId);
    Bind(wxEVT_BUTTON, &WDBView::OnPrevious, this, PreviousId);
    Bind(wxEVT_BUTTON, &WDBView::OnPageForward, this, ForwardId);
    Bind(wxEVT_BUTTON, &WDBView::OnPageBack, this, BackId);
    Bind(wxEVT_TEXT_ENTER, &WDBView::OnRecordNumberEnter, this, RecordId);
    // Grid events travel up to parent windows, so binding them on the panel keeps them working
    // after BuildGrid has replaced the grid.
    Bind(wxEVT_GRID_SELECT_CELL, &WDBView::OnSelectCell, this);
    Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &WDBView::OnCellDoubleClick, this);

    // Comes after the controls are made, because BuildGrid reads the multi-record box and writes
    // the count. With no table yet it makes the seven-row placeholder, which then counts towards
    // the minimum size set next.
    BuildGrid();
    top_->SetSizeHints(this);
}

WDBView::~WDBView()
{
    // A viewer destroyed without closing its frame still gives its
    // reference back.
    if (table_ != nullptr) {
        ReleaseDAT(table_);
        table_ = nullptr;
    }
}

bool WDBView::multi() const { return multi_->GetValue(); }

// Null means let go: the held table returns to its saved record, its reference is released, and
// the result is false although nothing failed. For a real table, false means the load failed and
// the error box has already been shown.
bool WDBView::LoadDatabase(DAT* table)
{
    if (table == nullptr) {
        if (table_ != nullptr) {
            try {
                // A table shared with other code has to be left on the record where it was found.
                // A saved number of zero or less names no record, so the first one is used.
                if (savedRecord_ > 0)
                    table_->Goto(DAT::GOTO_RECORD, savedRecord_);
                else
                    table_->Goto(DAT::GOTO_FIRST);
            } catch (TWKEx& e) {
                trace(e.GetText());  // the reference goes back all the same
            }
            ReleaseDAT(table_);
            table_ = nullptr;
        }
        return false;
    }
    // Declared outside the try so that the handler can give back a table obtained before a later
    // step threw.
    DAT* got = nullptr;
    try {
        bool shared = false;
        got = ShareOrReplicateDAT(table, DAT::MODE_READ_RANDOM, false, shared);
        // The two cases read the position at different times: a shared table's is taken before
        // anything here can open or move it, a replica's once it is open. Both must come before
        // the move to the first record, which would lose it.
        if (shared)
            savedRecord_ = got->GetRecordNumberRegardless();
        if (!got->IsTableOpen())
            got->OpenTable(nullptr, false);
        if (!shared)
            savedRecord_ = got->GetRecordNumber();
        got->Goto(DAT::GOTO_FIRST);
    } catch (TWKEx& e) {
        ShowErrorBox(this, Win1252ToWx(e.GetText()));
        ReleaseDAT(got);
        return false;
    }
    // Set after the steps that may fail, so a failed load leaves table_ and the grid as they were.
    table_ = got;
    BuildGrid();
    FillGrid();
    return true;
}

// Settles the grid's shape and labels; the values come from FillGrid. A table of 12 fields needs
// 12 rows by 1 column in the single view and MultiRows rows by 12 columns in the multi-record
// view. Without a table the shape is 7 by 1 whichever view is ticked.
void WDBView::BuildGrid()
{
    bool many = multi();
    int rows = 7;
    int cols = 1;
    // The path can be a connect string, so it is masked before it appears as the box's title.
    outer_->GetStaticBox()->SetLabel(
        table_ ? PathToWx(MaskConnectPassword(table_->GetPath().c_str(), false).c_str())
               : wxString());
    count_->ChangeValue(table_ ? number(table_->GetRecordCount()) : S("0"));
    std::vector<Field*> fields;
    if (table_ != nullptr) {
        fields = ToVector(table_->ListFields(0));
        if (many) {
            rows = MultiRows;
            cols = static_cast<int>(fields.size());
        } else {
            rows = static_cast<int>(fields.size());
            cols = 1;
        }
    }
    bool created = false;
    // A grid that already has the right shape is kept and merely relabelled. Otherwise it is taken
    // out of the sizer and destroyed, and the null pointer makes the next block build a new one.
    if (grid_ != nullptr && (grid_->GetNumberRows() != rows || grid_->GetNumberCols() != cols)) {
        outer_->Detach(grid_);
        grid_->Destroy();
        grid_ = nullptr;
    }
    if (grid_ == nullptr) {
        grid_ = new ROGrid(outer_->GetStaticBox(), GridId, wxDefaultPosition, wxDefaultSize,
                           wxWANTS_CHARS);
        grid_->CreateReadOnlyGrid(rows, cols, 0);
        created = true;
    }
    if (table_ != nullptr) {
        int i = 0;
        for (Field* f : fields) {
            wxString label = Win1252ToWx(f->GetName().c_str());
            // The question marks flag a field whose type is not handled; its cells will read
            // "[Unhandled]".
            if (f->GetType() == FT_UNHANDLED)
                label = S("?") + label + S("?");
            if (many)
                grid_->SetColLabelValue(i, label);
            else
                grid_->SetRowLabelValue(i, label);
            ++i;
        }
        // Clears labels left from an earlier fill. FillGrid writes the record numbers, and a label
        // still blank after that marks a row without a record.
        if (many)
            for (int r = 0; r < rows; ++r)
                grid_->SetRowLabelValue(r, wxString());
        else
            grid_->SetColLabelValue(0, S("Field Value"));
    } else {
        grid_->SetColLabelValue(0, S("Field Value"));
        for (int r = 0; r < rows; ++r)
            grid_->SetRowLabelValue(r, S("Field ") + number(r + 1));
    }
    if (created) {
        // Position 0 puts a replacement grid back above the data, options and navigation boxes,
        // which were added to the sizer earlier.
        outer_->Insert(0, grid_, wxSizerFlags(1).Expand().Border(wxALL, 2));
        outer_->Layout();
    }
    // The cell described before may not exist in the new shape, so the description starts again at
    // the top left.
    cellRow_ = 0;
    cellCol_ = 0;
    grid_->AutoSize();
    grid_->SetRowLabelSize(wxGRID_AUTOSIZE);
    grid_->ForceRefresh();
    grid_->AdjustScrollbars();
}

// Expects a Field of the current table. The bracketed texts stand in for values that cannot be
// had, so one bad field does not stop the rest of the record from being shown. A null value
// becomes an empty string.
std::string WDBView::valueOf(const void* p)
{
    const Field* f = static_cast<const Field*>(p);
    if (f->GetType() == FT_UNHANDLED)
        return "[Unhandled]";
    try {
        const char* v = table_->GetValue(0, f->GetName().c_str(), 0);
        return v ? std::string(v) : std::string();
    } catch (TWKEx&) {
        return "[Missing]";
    }
}

// Takes the table's current record as the first one to show. The multi-record view reads ahead to
// fill the page and then goes back, so a fill is meant to leave the position unchanged.
void WDBView::FillGrid()
{
    if (table_ == nullptr || grid_ == nullptr)
        return;
    std::vector<Field*> fields = ToVector(table_->ListFields(0));
    if (multi()) {
        long start = table_->GetRecordNumber();
        bool end = false;
        grid_->BeginBatch();
        for (int i = 0; i < grid_->GetNumberRows(); ++i) {
            // Labels count up from the starting record: with start 21, row 3 is labelled 24. Once
            // the end is reached the remaining rows get blank labels and empty cells, which also
            // wipes what an earlier page left there.
            wxString label = end ? wxString() : number(start + i);
            grid_->SetRowLabelValue(i, label);
            if (i == 0)
                record_->ChangeValue(label);
            int j = 0;
            for (Field* f : fields) {
                if (j >= grid_->GetNumberCols())
                    break;
                grid_->SetRawValue(i, j, end ? std::string() : valueOf(f));
                ++j;
            }
            // Moves on after the row has been written, so the end of the table found here affects
            // the next row and not the one just filled.
            if (!end) {
                try {
                    table_->Read();
                } catch (TWKEx& e) {
                    trace(e.GetText());
                }
                if (table_->IsEOF())
                    end = true;
            }
        }
        grid_->EndBatch();
        try {
            // Next, previous and paging count from the table's position, which must therefore be
            // the first row again and not where the reading stopped.
            table_->Goto(DAT::GOTO_RECORD, start);
        } catch (TWKEx& e) {
            trace(std::string(e.GetText()) + ":" + std::to_string(start) + "::UG");
        }
    } else {
        record_->ChangeValue(number(table_->GetRecordNumber()));
        int i = 0;
        for (Field* f : fields) {
            if (i >= grid_->GetNumberRows())
                break;
            grid_->SetRawValue(i, 0, valueOf(f));
            ++i;
        }
    }
    // The lock is looked at here, on each fill; ticking it keeps the column widths as they are
    // while moving between records.
    if (!lock_->GetValue())
        grid_->AutoSizeColumns(true);
    // The selected cell stays the same but its content may have changed, so the hex and field
    // boxes are refreshed for it.
    describe(-1, -1);
    Layout();
    outer_->Layout();
    grid_->ForceRefresh();
}

// Negative coordinates keep the cell described last; other values make the given cell the current
// one.
void WDBView::describe(int row, int col)
{
    if (row >= 0 && col >= 0) {
        cellRow_ = row;
        cellCol_ = col;
    }
    if (grid_ == nullptr)
        return;
    grid_->DescribeCell(cellRow_, cellCol_, multi());
    // ChangeValue, unlike SetValue, sends no text event.
    hex_->ChangeValue(S("Hex: ") + S(grid_->GetDescribedHex().c_str()));
    // The escaped form is printable ASCII only, so it crosses as it is.
    fieldText_->ChangeValue(grid_->GetDescribedName() + S(": ") +
                            S(EscapeControlCharacters(grid_->GetDescribedValue()).c_str()));
}

// Common path of the navigation handlers. A failed move is traced and, if fallback is not
// negative, tried again with that position. The grid is refilled either way, so it shows the
// record on which the table really stands.
void WDBView::move(int position, long n, int fallback)
{
    if (table_ == nullptr)
        return;
    try {
        table_->Goto(position, n);
    } catch (TWKEx& e) {
        trace(e.GetText());
        if (fallback >= 0) {
            try {
                table_->Goto(fallback);
            } catch (TWKEx& e2) {
                trace(e2.GetText());
            }
        }
    }
    FillGrid();
}

void WDBView::OnMultiRecordView(wxCommandEvent&)
{
    BuildGrid();
    FillGrid();
}

// Nothing to do at the click: FillGrid reads the check box itself the next time it runs.
void WDBView::OnLockCellSizes(wxCommandEvent&) {}

void WDBView::OnFirst(wxCommandEvent&) { move(DAT::GOTO_FIRST, 0); }

void WDBView::OnLast(wxCommandEvent&)
{
    if (table_ != nullptr)
        move(DAT::GOTO_RECORD, table_->GetRecordCount());
}

// On the last record it returns before moving, so the end is not overrun. If the step fails all
// the same, the last record is shown.
void WDBView::OnNext(wxCommandEvent&)
{
    if (table_ == nullptr || table_->GetRecordNumber() >= table_->GetRecordCount())
        return;
    move(DAT::GOTO_NEXT, 0, DAT::GOTO_LAST);
}

// Record 1 has none before it, and a number below 1 means no current record; both leave the view
// alone.
void WDBView::OnPrevious(wxCommandEvent&)
{
    if (table_ == nullptr || table_->GetRecordNumber() < 2)
        return;
    move(DAT::GOTO_PREVIOUS, 0, DAT::GOTO_FIRST);
}

void WDBView::OnPageForward(wxCommandEvent&)
{
    if (table_ == nullptr)
        return;
    long to = table_->GetRecordNumber() + PageStep;
    long count = table_->GetRecordCount();
    // A page that would run past the end stops at the last record: if record plus PageStep gives
    // 57 in a table of 50, the target is 50.
    move(DAT::GOTO_RECORD, to > count ? count : to, DAT::GOTO_LAST);
}

void WDBView::OnPageBack(wxCommandEvent&)
{
    if (table_ == nullptr)
        return;
    long to = table_->GetRecordNumber() - PageStep;
    // The target is held at 1 or above, so paging back from near the start lands on the first
    // record.
    move(DAT::GOTO_RECORD, to < 1 ? 1 : to);
}

// An empty result means accepted, with the record in number; otherwise the result is the message
// to show and number is 0. With a count of 40, " 12 " gives 12, while "0", "41", "-3" and "1.5"
// are refused.
std::string WDBView::RecordNumberRefusal(const std::string& typed, long count, long& number)
{
    // The box takes the text as typed: a record number of digits alone,
    // blanks round it allowed. Anything else is refused with the reason,
    // never read as some other number.
    number = 0;
    size_t from = typed.find_first_not_of(' ');
    size_t to = typed.find_last_not_of(' ');
    // Text of blanks alone, or none, has no first non-blank and becomes an empty string; "  7 "
    // has its first and last non-blank at 2, so one character is taken.
    std::string digits = from == std::string::npos ? std::string() : typed.substr(from, to - from + 1);
    // The digits must be checked before std::stol, which throws on an empty string and would read
    // "12abc" as 12.
    bool whole = !digits.empty() && digits.size() <= 18 &&
                 digits.find_first_not_of("0123456789") == std::string::npos;
    if (whole)
        number = std::stol(digits);
    if (whole && number >= 1 && number <= count)
        return std::string();
    number = 0;
    // Without records there is no valid range to quote; the general message would say "from 1 to
    // 0".
    if (count < 1)
        return "The table has no records to go to.";
    return "'" + typed + "' is not a record number: enter a whole number from 1 to " + std::to_string(count) + ".";
}

// An accepted number goes through move, which also rewrites the box. A refused one leaves the
// table where it is and selects the text for retyping.
void WDBView::OnRecordNumberEnter(wxCommandEvent&)
{
    if (table_ == nullptr)
        return;
    long n = 0;
    std::string refusal = RecordNumberRefusal(WxToWin1252(record_->GetValue()), table_->GetRecordCount(), n);
    if (refusal.empty()) {
        move(DAT::GOTO_RECORD, n);
        return;
    }
    ShowErrorBox(this, Win1252ToWx(refusal));
    // The box shows the record the viewer stands on again.
    FillGrid();
    record_->SetFocus();
    record_->SelectAll();
}

void WDBView::OnSelectCell(wxGridEvent& event)
{
    describe(event.GetRow(), event.GetCol());
    if (event.GetRow() >= 0 && event.GetCol() >= 0)
        event.Skip();
}

// Switches between the two views while keeping the place. On a page starting at record 21, a
// double click on the row labelled 24 opens record 24 alone; a double click there returns to a
// page that starts at 24.
void WDBView::OnCellDoubleClick(wxGridEvent& event)
{
    if (table_ == nullptr)
        return;
    if (multi()) {
        wxString label = grid_->GetRowLabelValue(event.GetRow());
        // A blank label is a row past the end of the table, so there is no record to open.
        if (label.empty())
            return;
        try {
            table_->Goto(DAT::GOTO_RECORD, StringToLong(WxToWin1252(label).c_str(), 10));
        } catch (TWKEx& e) {
            trace(e.GetText());
        }
    }
    // Setting a check box from code sends no event, so OnMultiRecordView does not run and the
    // rebuild and refill are done here, in that order.
    multi_->SetValue(!multi_->GetValue());
    BuildGrid();
    FillGrid();
}

// ---------------------------------------------------------------- WDBViewFrame

WDBViewFrame::WDBViewFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                           const wxSize& size)
    : wxFrame(parent, id, title, pos, size,
              (wxDEFAULT_FRAME_STYLE & ~wxMINIMIZE_BOX) | wxSTAY_ON_TOP)
{
    if (AppIcon != nullptr)
        SetIcon(*AppIcon);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    view_ = new WDBView(this, ViewId);
    sizer->Add(view_, wxSizerFlags(1).Expand());
    close_ = new wxButton(this, CloseId, S("&Close"));
    sizer->Add(close_, wxSizerFlags().Centre().Border(wxALL, 2));
    SetSizerAndFit(sizer);
    if (DebugTraceOn()) {
        wxSize best = close_->GetBestSize();
        DebugTraceStream() << "Close " << best.x << " x " << best.y << "\n";
    }
    // The window's close box and the Close button both end in closeNow, so the table is given back
    // either way.
    Bind(wxEVT_CLOSE_WINDOW, &WDBViewFrame::onClose, this);
    Bind(wxEVT_BUTTON, &WDBViewFrame::onCloseButton, this, CloseId);
    BindEscapeTo(this, CloseId);
}

WDBViewFrame::~WDBViewFrame() = default;

// On false the frame stays hidden and it is up to the caller to destroy it. A null table also
// gives false.
bool WDBViewFrame::ShowDatabase(DAT* table, bool disableOthers)
{
    bool loaded;
    {
        // The inner block ends the busy cursor as soon as loading is over, before the frame is
        // laid out and shown.
        wxBusyCursor busy;
        loaded = view_->LoadDatabase(table);
    }
    if (!loaded)
        return false;
    Fit();
    // Over the window it was opened from; a window manager left to place it
    // puts it wherever there is room, often a screen corner.
    CentreOnParent();
    Show();
    // The disabler blocks the application's other top-level windows for as long as it exists, so
    // it is kept in a member; resetting it instead enables them again.
    if (disableOthers)
        disabler_.reset(new wxWindowDisabler(this));
    else
        disabler_.reset();
    return true;
}

void WDBViewFrame::closeNow()
{
    // Must come first, while the panel still exists: this restores the table's record and releases
    // it before the frame goes.
    view_->LoadDatabase(nullptr);
    CloseToolFrame(this, disabler_);
}

void WDBViewFrame::onClose(wxCloseEvent&) { closeNow(); }

void WDBViewFrame::onCloseButton(wxCommandEvent&) { closeNow(); }

// The frame is not returned to the caller; once shown, it lives until it is closed. A load failure
// has already been reported by the panel, so it just destroys the hidden frame, without using
// errorPrefix.
void OpenDatabaseViewer(wxWindow* parent, int id, const wxString& title, DAT* table,
                        bool disableOthers, const wxString& errorPrefix)
{
    WDBViewFrame* frame = nullptr;
    try {
        frame = new WDBViewFrame(parent, id, title);
        if (!frame->ShowDatabase(table, disableOthers))
            frame->Destroy();
    } catch (TWKEx& e) {
        // Reached for instance when filling the grid throws after the table was taken; destroying
        // the frame destroys the panel, whose destructor releases the reference. The error box
        // belongs to parent because the frame is going away.
        if (frame != nullptr)
            frame->Destroy();
        ShowErrorBox(parent, errorPrefix + Win1252ToWx(e.GetText()));
    }
}
