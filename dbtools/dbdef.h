// The field definer: the fields of a fixed-record or line file defined by
// looking at its records. WDBDef shows five records in the character grid
// with the fields as shaded bands, lists the fields in an editable table
// and writes them back into the table; WDBDefFrame hosts it with OK and
// Cancel, settles a record length that does not fit the file, and keeps
// every other window disabled while it is open.
#ifndef DBTOOLS_DBDEF_H
#define DBTOOLS_DBDEF_H

#include <memory>

#include <wx/frame.h>
#include <wx/panel.h>

class DAT;
class DBToolOwner;
class FRGrid;
class TWKGrid;
class wxButton;
class wxGridEvent;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticBox;
class wxTextCtrl;
class wxWindowDisabler;

class WDBDef : public wxPanel {
public:
    enum {
        FirstRecordId = 6203, FirstId = 6204, LastId = 6205, ForwardId = 6206, BackId = 6207,
        RestoreLengthId = 6208, DeleteId = 6209, ClearAllId = 6210, GridId = 6211,
        TableId = 6212, AddId = 6213, RecordLengthId = 6214
    };
    enum { Columns = 4, Step = 5 };

    WDBDef(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize);

    // Opens the table's file in the grid and lays its fields out; null
    // closes the file. A table type without "RecordSize" lets the library's
    // exception out.
    void Load(DAT* table);
    // Writes the definitions and the record length into the table. Throws
    // TWKEx for a duplicate name (before anything is changed) and for
    // definitions the table refused (after the others are written).
    void Apply(DAT* table);
    void SetRecordLength(int length);
    int GetRecordLength() const;
    int GetDefinedLength() const;

    FRGrid* GetCharGrid() const { return grid_; }
    TWKGrid* GetFieldsTable() const { return table_; }
    wxSpinCtrl* GetRecordLengthControl() const { return length_; }
    wxStaticBox* GetNavigationBox() const { return navBox_; }
    wxTextCtrl* GetFirstRecordBox() const { return firstRecord_; }

    void OnDefinitionsChanged(wxCommandEvent& event);
    void OnFirst(wxCommandEvent& event);
    void OnLast(wxCommandEvent& event);
    void OnForward(wxCommandEvent& event);
    void OnBack(wxCommandEvent& event);
    void OnAdd(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnClearAll(wxCommandEvent& event);
    void OnCellChanged(wxGridEvent& event);
    void OnRecordLength(wxSpinEvent& event);
    void OnRestoreRecordLength(wxCommandEvent& event);

private:
    void showFirst(int n);
    void deleteRowsFrom(int row);

    wxStaticBox* fieldsBox_;
    wxStaticBox* navBox_;
    FRGrid* grid_;
    wxTextCtrl* firstRecord_;
    TWKGrid* table_;
    wxSpinCtrl* length_;
    int previousLength_;
};

class WDBDefFrame : public wxFrame {
public:
    // The record-length question OK asks before writing, if any.
    enum LengthCheck { LengthFits, LengthNeitherFits, LengthFieldsFit, LengthDiffers };
    // R the record length, F the length the fields imply (0 without
    // fields), S the file's size (input tables only).
    static LengthCheck CheckRecordLength(bool input, long r, long f, long s);

    WDBDefFrame(DBToolOwner* owner, int id, const wxString& title,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~WDBDefFrame() override;

    // Loads the table (its exception leaves before the frame is shown),
    // shows the frame and disables every other window until it goes.
    void ShowDefinition(DAT* table);
    WDBDef* GetPanel() const { return panel_; }

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

private:
    void onClose(wxCloseEvent& event);
    // False when the operator chose to stay in the definer.
    bool settleRecordLength();
    void closeNow();

    WDBDef* panel_;
    wxButton* ok_;
    wxButton* cancel_;
    DBToolOwner* owner_;
    std::unique_ptr<wxWindowDisabler> disabler_;
    DAT* table_;
};

#endif
