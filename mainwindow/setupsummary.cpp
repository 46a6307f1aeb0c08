#include "mainwindow/setupsummary.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/ui/orvsort.h"
#include "app/psrun.h"
#include "core/dat.h"
#include "core/inisection.h"
#include "core/twkex.h"
#include "dataaccess/twkdat32.h"
#include "guitoolkit/textedge.h"

wxString OdbcSourceLabel(const KPString& connect)
{
    char dsn[256] = "";
    if (DATUTIL_ParseODBC(connect.c_str(), "DSN", dsn, sizeof dsn) == 1 && dsn[0] != '\0')
        return wxASCII_STR("ODBC data source ") + Win1252ToWx(dsn);
    return Win1252ToWx(MaskConnectPassword(connect.c_str(), false).c_str());
}

wxString TableLabel(DAT* table, bool shorten)
{
    if (KPString(table->GetTypeHandle()) == "ODB" && table->GetPath().length() > 0) {
        wxString label = OdbcSourceLabel(table->GetPath());
        KPString name = table->GetTableName();
        if (name.length() > 0)
            label += wxASCII_STR(", table ") + PathToWx(name.c_str());
        return label;
    }
    return PathToWx(table->GetDisplayPath(shorten).c_str());
}

Orvsort& hub()
{
    Orvsort* h = Orvsort::Get();
    if (h == nullptr)
        throw TWKEx("OrvSortMainWindow", "no application");
    return *h;
}

SetupSummary::SetupSummary(PSRun* run, wxWindow* parent)
    : RefreshablePanel(run, parent, wxID_ANY), run_(run)
{
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 2));
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(this, wxID_ANY, wxASCII_STR("Input database:")));
    input_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxST_ELLIPSIZE_MIDDLE);
    grid->Add(input_, wxSizerFlags(1).Expand());
    grid->Add(new wxStaticText(this, wxID_ANY, wxASCII_STR("Output database:")));
    output_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxST_ELLIPSIZE_MIDDLE);
    grid->Add(output_, wxSizerFlags(1).Expand());
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(grid, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxTOP, 6));
    SetSizer(box);
    Refresh();
}

SetupSummary::~SetupSummary()
{
    Detach();
}

void SetupSummary::Apply(bool)
{
}

void SetupSummary::Refresh()
{
    input_->SetLabel(describe(run_->GetInput()));
    output_->SetLabel(describe(run_->GetOutput()));
    Layout();
}

wxString SetupSummary::describe(DAT* table)
{
    if (table == nullptr)
        return wxASCII_STR("<none>");
    const char* type = table->GetTypeName();
    if (table->GetPath().length() == 0 && !table->IsAccessOrODBC())
        return wxASCII_STR("none chosen");
    wxString text = TableLabel(table, false);
    if (type != nullptr && *type != '\0')
        text += wxASCII_STR("  (") + Win1252ToWx(type) + wxASCII_STR(")");
    return text;
}
