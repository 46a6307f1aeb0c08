// The input and output tables of the setup as text, above the service
// notebook, re-read whenever the run configuration changes. The database
// selection windows take over choosing them; this line stays as the
// operator's view of what the setup reads and writes.
#ifndef MAINWINDOW_SETUPSUMMARY_H
#define MAINWINDOW_SETUPSUMMARY_H

#include "core/kpstring.h"
#include "guitoolkit/refreshpanel.h"

class DAT;
class PSRun;
class Orvsort;
class wxStaticText;

class SetupSummary : public RefreshablePanel {
public:
    SetupSummary(PSRun* run, wxWindow* parent);
    ~SetupSummary() override;

    void Apply(bool final) override;
    void Refresh() override;
    using RefreshablePanel::Refresh;

    // The table's path and type as one line; "<none>" without a table.
    static wxString describe(DAT* table);

private:
    PSRun* run_;
    wxStaticText* input_;
    wxStaticText* output_;
};

// An ODBC database is known by its data source's name; a connection that
// names none shows its text, password masked.
wxString OdbcSourceLabel(const KPString& connect);
// A table as the windows name it: its display path (shortened when asked),
// and for an ODBC table its data source's name with the table's.
wxString TableLabel(DAT* table, bool shorten);

// The application's hub; throws TWKEx when there is none.
Orvsort& hub();

#endif
