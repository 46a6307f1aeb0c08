// The import of a table's settings from another setup file: the frame lists
// every table section of that file with its direction, path and table name,
// shows the field definitions of the one selected, and on OK loads it into
// the selection panel's current table. For an input table the other
// setup's input mappings are carried into the run's field map; for an
// output table the operator is told that the output mappings were not.
//
// An import is tried first on a scratch table; only when that succeeds is
// the panel's table loaded, so that a section which cannot be loaded
// leaves the table, the field map and the panel as they were.
#ifndef DBTOOLS_DBIMPORT_H
#define DBTOOLS_DBIMPORT_H

#include <memory>

#include <wx/frame.h>
#include <wx/panel.h>

#include "core/kplist.h"
#include "core/kpstring.h"

class DAT;
class DBToolOwner;
class INIFile;
class INISection;
class Mappable;
class PSRun;
class TWKEx;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxWindowDisabler;

class WDBImport : public wxPanel {
public:
    enum { LabelId = 6300, TablesId = 6301, FieldsId = 6302 };

    // One table section of the other setup file.
    struct dat_info {
        dat_info() : index(-1), mapIndex(-1) {}
        int index;      // the section's position in the file
        KPString type;  // "Input" or "Output"
        KPString path;  // its "Path"
        KPString table; // its "Table"
        int mapIndex;   // the section holding this table's mappings, -1 none
    };

    WDBImport(PSRun* run, wxWindow* parent, int id, int input,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~WDBImport() noexcept override;

    // Lists the table sections of the file for the table; null for either
    // empties the lists. Neither is owned.
    void Load(INIFile* file, DAT* table);
    // Imports the selected entry; true when nothing was selected or the
    // table was loaded, false after a load failure shown in an error box
    // (the table and the field map are then unchanged).
    bool Import();
    void OnTableSelected(wxListEvent& event);

    const KPList<dat_info>& GetEntries() const { return entries_; }
    wxListCtrl* GetTablesList() const { return tables_; }
    wxListCtrl* GetFieldsList() const { return fields_; }

private:
    // Loads the selected section into the table, then once more merged
    // with its mappings; the merged section (null without one). Throws.
    INISection* loadInto(DAT* table);
    void mapInputs(DAT* table, const INISection* merged, Mappable* map);
    void showFailure(const TWKEx& ex);

    KPList<dat_info> entries_;
    wxListCtrl* tables_;
    wxListCtrl* fields_;
    DAT* table_;
    INIFile* file_;
    int selected_;
    PSRun* run_;
    int input_;
};

class WDBImportFrame : public wxFrame {
public:
    enum { PanelId = 6500, OwnerId = 6401 };

    // Reads the setup file first: one that cannot be read lets its TWKEx
    // out before any window is made.
    WDBImportFrame(PSRun* run, const wxString& setupPath, DBToolOwner* owner, int id = OwnerId, const wxString& title = wxString(),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~WDBImportFrame() noexcept override;

    void ShowImport(DAT* table);
    WDBImport* GetPanel() const { return panel_; }

    void OnImport(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

private:
    void onClose(wxCloseEvent& event);
    void closeNow();

    WDBImport* panel_;
    wxButton* ok_;
    wxButton* cancel_;
    DBToolOwner* owner_;
    std::unique_ptr<INIFile> file_;
    int input_;
    std::unique_ptr<wxWindowDisabler> disabler_;
};

#endif
