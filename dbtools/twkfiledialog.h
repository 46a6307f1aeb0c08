// The program's file-open and file-save dialog. Its wildcard offers one
// filter per database type, and one type is an ODBC data source, which is
// no file at all: switching the dialog to the filter whose description
// begins with "ODBC" ends the dialog at once with wxID_OK and the
// pseudo-path "ODBC;", so that the caller goes on to ask for a connection.
//
// GTK's own file chooser tells nobody when its filter changes, so the
// dialog is built on wx's generic file control, which does. Otherwise it
// answers like wxFileDialog: the same styles, the same accessors.
#ifndef DBTOOLS_TWKFILEDIALOG_H
#define DBTOOLS_TWKFILEDIALOG_H

#include <wx/filedlg.h>

class wxFileCtrlEvent;
class wxGenericFileCtrl;

class TWKFileDialog : public wxFileDialogBase {
public:
    enum { FileCtrlId = 8110 };

    TWKFileDialog(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                  const wxString& defaultFile, const wxString& wildcard, long style,
                  const wxPoint& pos = wxDefaultPosition);

    int ShowModal() override;
    // Directory and name joined with '/'; a name that is an absolute path
    // as it is. Empty after the ODBC pseudo-result.
    void GetPaths(wxArrayString& paths) const override;
    void GetFilenames(wxArrayString& files) const override { files = names_; }
    void SetPath(const wxString& path) override;
    void SetFilterIndex(int filterIndex) override;

    // The 0-based position of the ODBC pseudo-filter (the last description
    // beginning with "ODBC", case-sensitive), -1 without one.
    static int FindOdbcFilter(const wxString& wildcard);
    static const char* PseudoPath() { return "ODBC;"; }

    wxGenericFileCtrl* GetFileCtrl() const { return ctrl_; }

private:
    void onFilterChanged(wxFileCtrlEvent& event);
    void onActivated(wxFileCtrlEvent& event);
    void onOk(wxCommandEvent& event);
    // True when the typed or chosen names may end the dialog (they exist
    // when they must; an existing file may be replaced when asked).
    bool acceptable();

    wxGenericFileCtrl* ctrl_;
    wxArrayString names_;
    int odbcIndex_;
};

#endif
