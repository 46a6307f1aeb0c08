// The panel that chooses the run's input or output database: which file or
// connection, of which type, which table, and the options of delimited
// files. It edits a working table and hands it to the run configuration on
// Apply; the main window hosts it alone in a RefreshableFrame.
//
// The working table is held by one reference of the table registry: a
// share of the run's input when the run reads it at random, else a
// replica. The panel releases it when it takes another and when destroyed.
#ifndef MAINWINDOW_DBSELECT_H
#define MAINWINDOW_DBSELECT_H

#include <memory>
#include <vector>

#include "core/dbinfo.h"
#include "core/mappable.h"
#include "dbtools/dbtoolowner.h"
#include "guitoolkit/refreshpanel.h"

class DAT;
class PSRun;
class wxButton;
class wxCheckBox;
class wxListBox;
class wxRadioButton;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class WDBSelectEx : public RefreshablePanel, public DBToolOwner {
public:
    enum {
        StaticId = 6401, SelectId = 6402, ViewId = 6403, TablesId = 6404, DefineId = 6405,
        HeaderId = 6406, QuotedId = 6407, OtherTextId = 6408, DelimiterId = 6409,
        CreateTableId = 8006, CreateTablePopupId = 8001, PanelId = 8000
    };
    enum { MODE_OPEN = 1, MODE_SAVE = 2 };

    // Opens the database chooser at once when the run's table has no path;
    // a cancelled chooser leaves IsCancelled true (the host then destroys
    // the frame without showing it).
    WDBSelectEx(PSRun* run, bool input, wxWindow* parent, int id = PanelId,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~WDBSelectEx() noexcept override;

    // Fails (shown here, then TWKExCancel to the host, which stays open
    // with the edits kept) on a clash with the other side, a refused
    // overwrite or a table error.
    void Apply(bool final) override;
    void Cancel() override;
    bool IsCancelled() override { return cancelled_; }
    void SetModified() override;
    void ClearModified() override;

    // Writes the controls into the working table; false when it has no
    // path. Errors are shown and still give true.
    virtual bool UpdateDAT(int mode, bool* tableExists);
    void UpdateControls() override;
    void SelectCurrentDBType() override;
    // What the import and the field definer need of their owner.
    wxWindow* GetToolParent() override { return this; }
    bool IsInputPanel() const override { return input_; }
    void Refresh() override;
    using RefreshablePanel::Refresh;

    // The chooser; mode MODE_OPEN or MODE_SAVE. False when cancelled or
    // failed (the working table is then unchanged).
    bool SelectDatabase(int mode);

    DAT* GetWorkingDAT() const { return working_; }
    const DBInfo& GetSelectedType() const { return selectedType_; }

    // Texts the panel shows, as the operator knows them.
    static const char* const kFileOpenForOutput;
    static const char* const kFileOpenForInput;
    static const char* const kTableOpenForInputIn;
    static const char* const kTableOpenForInputOut;

private:
    void OnSelectDifferent(wxCommandEvent& event);
    void OnView(wxCommandEvent& event);
    void OnCreateTable(wxCommandEvent& event);
    void OnTableSelected(wxCommandEvent& event);
    void OnOtherDelimiterText(wxCommandEvent& event);
    void OnDefine(wxCommandEvent& event);
    void OnDelimiterChoice(wxCommandEvent& event);
    void OnHeaderRecord(wxCommandEvent& event);
    void OnQuoted(wxCommandEvent& event);

    // Warns when the working table's file is UTF-8 text (TextMarkNote).
    void tellTextMark();
    // UpdateDAT's work; throws instead of showing.
    bool writeDAT(int mode, bool* tableExists);
    // The delimiter, header record and quoting the controls show, into a
    // table of the working table's kind.
    void optionsFromControls(DAT* table);
    // The clash message for the working table, empty when none.
    wxString clashMessage();
    void showImport(const wxString& path);
    bool hasOption(const char* name);
    static bool hasOption(DAT* table, const char* name);
    // Grows the frame to hold the rows the kind shows.
    void fitFrame();
    // Keeps the working table's output fields for the table chosen next,
    // unless fields kept before are still waiting for one.
    void keepOutputFields();
    void dropOutputFields();

    PSRun* run_;
    bool input_;
    DAT* working_;
    bool cancelled_;
    bool headerToggled_;
    bool fieldsDefined_;
    DBInfo selectedType_;
    wxString chosenPath_;
    // The output fields of the table the operator chose away from, rebuilt
    // into the next one. That table is released when another is chosen, so
    // the entries' targets are copies the panel owns.
    KPList<MapFrom> savedOutputFields_;
    std::vector<std::unique_ptr<Field>> savedTargets_;
    int selectedTable_;
    // Set by every change but the "Header Record" tick, so that unticking it
    // clears the modified mark only when nothing else changed.
    bool otherChange_;
    bool inHeader_;

    wxStaticBox* group_;
    wxListBox* tables_;
    wxStaticText* typeText_;
    wxButton* view_;
    wxButton* define_;
    wxButton* createTable_;
    wxRadioButton* comma_;
    wxRadioButton* tab_;
    wxRadioButton* other_;
    wxTextCtrl* otherText_;
    wxCheckBox* header_;
    wxCheckBox* quoted_;
};

#endif
