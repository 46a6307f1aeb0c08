#include "baglabel/dlgprint.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "baglabel/forms/wxprint.h"
#include "baglabel/session.h"
#include "baglabel/util.h"
#include "baglabel/wxui.h"
#include "guitoolkit/textedge.h"

DlgPrint::DlgPrint(wxWindow* parent, BagLabelSession& session, WxPrintDestination* destination)
    : wxDialog(parent, wxID_ANY, wxASCII_STR("Print")),
      model_(session.printer, destination, session.bagFile, session.ui),
      destination_(destination)
{
    auto numberBox = [this](int id) {
        auto* box = new wxTextCtrl(this, id, wxString(), wxDefaultPosition, wxSize(TwipsToPixelsX(900), -1));
        FilterNumberKeys(box, false);
        SelectAllOnFocus(box);
        return box;
    };

    copiesFrame_ = new wxStaticBox(this, wxID_ANY, wxASCII_STR("Copies"));
    copiesLabel_ = new wxStaticText(this, wxID_ANY, wxASCII_STR("&Number of Copies:"));
    tbNumCopies_ = numberBox(IdNumCopies);
    copiesSpin_ = new wxSpinButton(this, IdCopiesSpin, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
    copiesSpin_->SetRange(PrintDialogModel::kMinCopies, PrintDialogModel::kMaxCopies);
    copiesSpin_->SetValue(1);
    auto* copies = new wxStaticBoxSizer(copiesFrame_, wxHORIZONTAL);
    copies->Add(copiesLabel_, wxSizerFlags().Centre().Border(wxALL, 4));
    copies->Add(tbNumCopies_, wxSizerFlags().Centre().Border(wxTOP | wxBOTTOM, 4));
    copies->Add(copiesSpin_, wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM | wxRIGHT, 4));

    rangeFrame_ = new wxStaticBox(this, wxID_ANY, wxASCII_STR("Page Range"));
    optAll_ = new wxRadioButton(this, IdAll, wxASCII_STR("&All"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    optRange_ = new wxRadioButton(this, IdRange, wxASCII_STR("&Range"));
    tbFrom_ = numberBox(IdFrom);
    toLabel_ = new wxStaticText(this, wxID_ANY, wxASCII_STR("&To"));
    tbTo_ = numberBox(IdTo);
    auto* rangeRow = new wxBoxSizer(wxHORIZONTAL);
    rangeRow->Add(optRange_, wxSizerFlags().Centre());
    rangeRow->Add(tbFrom_, wxSizerFlags().Centre().Border(wxLEFT, 8));
    rangeRow->Add(toLabel_, wxSizerFlags().Centre().Border(wxLEFT | wxRIGHT, 8));
    rangeRow->Add(tbTo_, wxSizerFlags().Centre());
    auto* range = new wxStaticBoxSizer(rangeFrame_, wxVERTICAL);
    range->Add(optAll_, wxSizerFlags().Border(wxALL, 4));
    range->Add(rangeRow, wxSizerFlags().Border(wxALL, 4));

    print_ = new wxButton(this, IdPrint, wxASCII_STR("&Print"));
    print_->SetDefault();
    auto* cancel = new wxButton(this, IdCancel, wxASCII_STR("&Cancel"));
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(print_, wxSizerFlags().Expand().Border(wxBOTTOM, 4));
    buttons->Add(cancel, wxSizerFlags().Expand());

    lPrint_ = new wxStaticText(this, wxID_ANY, wxString());
    status_ = new wxStatusBar(this, wxID_ANY, 0);

    auto* frames = new wxBoxSizer(wxVERTICAL);
    frames->Add(copies, wxSizerFlags().Expand().Border(wxBOTTOM, 6));
    frames->Add(range, wxSizerFlags().Expand());
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(frames, wxSizerFlags(1).Expand().Border(wxALL, 8));
    body->Add(buttons, wxSizerFlags().Border(wxTOP | wxRIGHT | wxBOTTOM, 8));
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(body, wxSizerFlags(1).Expand());
    top->Add(lPrint_, wxSizerFlags().Border(wxLEFT | wxRIGHT | wxBOTTOM, 8));
    top->Add(status_, wxSizerFlags().Expand());
    SetSizerAndFit(top);

    Bind(wxEVT_RADIOBUTTON, &DlgPrint::onOption, this, IdAll);
    Bind(wxEVT_RADIOBUTTON, &DlgPrint::onOption, this, IdRange);
    Bind(wxEVT_BUTTON, &DlgPrint::onPrint, this, IdPrint);
    PairWithSpin(tbNumCopies_, copiesSpin_);

    if (destination_) destination_->setParent(this);
    model_.activate();
    tbNumCopies_->ChangeValue(wxASCII_STR(model_.copiesText.c_str()));
    tbFrom_->ChangeValue(wxASCII_STR(model_.fromText.c_str()));
    tbTo_->ChangeValue(wxASCII_STR(model_.toText.c_str()));
    for (wxWindow* w : std::initializer_list<wxWindow*>{print_, copiesFrame_, rangeFrame_, optAll_, optRange_,
                                                         copiesLabel_, tbNumCopies_, copiesSpin_, tbFrom_, tbTo_})
        w->Enable(model_.enabled);
    showModel();
}

void DlgPrint::showModel()
{
    model_.allSelected = optAll_->GetValue();
    status_->SetStatusText(Win1252ToWx(model_.status));
    lPrint_->SetLabel(Win1252ToWx(model_.printerText));
    tbFrom_->Enable(model_.rangeBoxesEnabled());
    tbTo_->Enable(model_.rangeBoxesEnabled());
}

void DlgPrint::onOption(wxCommandEvent&)
{
    model_.refreshControls();
    showModel();
}

void DlgPrint::onPrint(wxCommandEvent&)
{
    model_.allSelected = optAll_->GetValue();
    model_.fromText = WxToWin1252(tbFrom_->GetValue());
    model_.toText = WxToWin1252(tbTo_->GetValue());
    model_.copiesText = WxToWin1252(tbNumCopies_->GetValue());
    status_->SetStatusText(wxASCII_STR("Printing..."));
    bool printed = model_.print();
    showModel();
    // A printer that takes the document at once leaves the dialog open for
    // a further print. Printing to a file went through the desktop's own
    // print dialog, confirmed there: this one left behind reads as a job
    // not yet started.
    if (printed && destination_ && destination_->toFile()) EndDialog(wxID_OK);
}
