// The question put to the user when an ODBC connection names no data
// source: a small dialog listing the data sources, and the hook that lets
// the data access library ask it (the library itself has no windows).
#ifndef GUITOOLKIT_ODBCPROMPT_H
#define GUITOOLKIT_ODBCPROMPT_H

#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>

class wxListView;

// A data source's name and description, as Windows-1252 bytes.
using OdbcSource = std::pair<std::string, std::string>;

class OdbcSourceDialog : public wxDialog
{
public:
    enum Ids
    {
        IdList = 6700,
    };

    OdbcSourceDialog(wxWindow* parent, const std::vector<OdbcSource>& sources);

    // The chosen source's name; empty until one is chosen.
    std::string Chosen() const;

private:
    void OnSelection();
    void OnActivated();

    wxListView* list_;
    std::vector<OdbcSource> sources_;
};

// Shows the dialog over `parent`; true with the connection text of the
// chosen source ("DSN=<name>;"), false when the user cancelled.
bool AskOdbcSource(wxWindow* parent, const std::vector<OdbcSource>& sources, std::string& connection);

// Lets the data access library ask through the dialog (over the top
// window). While TraceFilePath is set (an unattended run) the question is
// refused, as it is when no hook is installed.
void InstallOdbcPrompt();

#endif
