#include "mainwindow/setupsummary.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/ui/orvsort.h"
#include "app/psrun.h"
#include "core/dat.h"
#include "core/twkex.h"
#include "guitoolkit/textedge.h"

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
    wxString text = Win1252ToWx(table->GetDisplayPath(false).c_str());
    if (type != nullptr && *type != '\0')
        text += wxASCII_STR("  (") + Win1252ToWx(type) + wxASCII_STR(")");
    return text;
}
