// The database viewer: one table shown read-only, one record as a list of
// field values or twenty records as rows, with the chosen value shown again
// as hexadecimal bytes and with its control characters made visible.
//
// WDBViewFrame is what callers create: a new frame per request, then one
// ShowDatabase call. The frame holds one reference to the table (shared
// with the run when the run reads it at random, else a replica) and gives
// it back, at the record it was on, when it closes.
#ifndef DBTOOLS_DBVIEW_H
#define DBTOOLS_DBVIEW_H

#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>

#include "guitoolkit/twkgrid.h"

class DAT;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxStaticBoxSizer;
class wxTextCtrl;
class wxWindowDisabler;
class wxGridEvent;

// A grid whose cells can never be edited. Each cell keeps the value's own
// bytes beside the text shown, so the hexadecimal and escaped forms are
// worked out from the bytes, never from a converted window text.
class ROGrid : public TWKGrid {
public:
    ROGrid(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize, long style = wxWANTS_CHARS,
           const wxString& name = wxASCII_STR(wxGridNameStr));

    bool CreateReadOnlyGrid(int rows, int cols, int selectionMode);
    // Shows the bytes in the cell and keeps them for DescribeCell.
    void SetRawValue(int row, int col, const std::string& bytes);
    const std::string& GetRawValue(int row, int col) const;
    // Name: the column's label (byColumn) or the row's; value: the cell's
    // bytes; hex: HexBytes of them. A cell outside the grid describes as
    // empty.
    void DescribeCell(int row, int col, bool byColumn);
    wxString GetLabelValue(int orientation, int index);
    const wxString& GetDescribedName() const { return name_; }
    const std::string& GetDescribedValue() const { return value_; }
    const std::string& GetDescribedHex() const { return hex_; }

private:
    wxString name_;
    std::string value_;
    std::string hex_;
    std::vector<std::string> raw_;
};

class WDBView : public wxPanel {
public:
    enum {
        BoxId = 6500, MultiId = 6501, LockId = 6502, FirstId = 6503, LastId = 6504,
        NextId = 6505, PreviousId = 6506, ForwardId = 6507, BackId = 6508,
        RecordId = 6509, GridId = 6510
    };
    enum { MultiRows = 20, PageStep = 20 };

    WDBView(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize);
    ~WDBView() override;

    // Loads a table (true on success; a failure is shown in an error box and
    // nothing is kept) or, with null, puts the loaded one back where it was
    // and lets it go (false).
    bool LoadDatabase(DAT* table);
    virtual void BuildGrid();
    void FillGrid();

    ROGrid* GetGrid() const { return grid_; }
    DAT* GetTable() const { return table_; }

    void OnMultiRecordView(wxCommandEvent& event);
    void OnLockCellSizes(wxCommandEvent& event);
    void OnFirst(wxCommandEvent& event);
    void OnLast(wxCommandEvent& event);
    void OnNext(wxCommandEvent& event);
    void OnPrevious(wxCommandEvent& event);
    void OnPageForward(wxCommandEvent& event);
    void OnPageBack(wxCommandEvent& event);
    void OnRecordNumberEnter(wxCommandEvent& event);
    // Why a text typed into the record box is no record of a table of
    // `count` records; empty, with `number` set, when it is one.
    static std::string RecordNumberRefusal(const std::string& typed, long count, long& number);
    void OnSelectCell(wxGridEvent& event);
    void OnCellDoubleClick(wxGridEvent& event);

private:
    bool multi() const;
    // Moves the table; a failed move is traced and, when given, the
    // fallback move is made instead. Then refills.
    void move(int position, long n, int fallback = -1);
    void describe(int row, int col);
    std::string valueOf(const void* field);

    wxStaticBoxSizer* outer_;
    ROGrid* grid_;
    wxTextCtrl* hex_;
    wxTextCtrl* fieldText_;
    wxCheckBox* lock_;
    wxCheckBox* multi_;
    wxTextCtrl* record_;
    wxTextCtrl* count_;
    DAT* table_;
    int cellRow_;
    int cellCol_;
    long savedRecord_;
    wxBoxSizer* top_;
};

class WDBViewFrame : public wxFrame {
public:
    enum { ViewId = 6500, CloseId = wxID_CANCEL };

    WDBViewFrame(wxWindow* parent, int id, const wxString& title,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~WDBViewFrame() override;

    // Loads the table and, when that succeeds, shows the frame; with
    // disableOthers every other window stays disabled until it closes.
    // When the load fails the frame stays hidden (the caller destroys it).
    bool ShowDatabase(DAT* table, bool disableOthers);
    WDBView* GetView() const { return view_; }

private:
    void onClose(wxCloseEvent& event);
    void onCloseButton(wxCommandEvent& event);
    void closeNow();

    WDBView* view_;
    wxButton* close_;
    std::unique_ptr<wxWindowDisabler> disabler_;
};

// Opens a new viewer frame on the table, as every caller does: shown only
// when the table loads. A failure while the frame is built or filled is
// shown as errorPrefix followed by its text.
void OpenDatabaseViewer(wxWindow* parent, int id, const wxString& title, DAT* table,
                        bool disableOthers, const wxString& errorPrefix);

#endif
