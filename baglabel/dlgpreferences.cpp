#include "baglabel/dlgpreferences.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "baglabel/settings.h"
#include "baglabel/ui.h"
#include "baglabel/util.h"
#include "baglabel/wxui.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

const char* const kFontChanged = "You have changed the font name.\r\nContinue?";
const char* const kDataPathChanged =
    "You have changed the data file path.\r\n"
    "The application needs to be restarted for the changes to take effect.";

namespace {

// A frame of labelled rows: the label in the first column, the control
// stretching in the second.
wxStaticBoxSizer* frame(wxWindow* parent, const char* title)
{
    return new wxStaticBoxSizer(wxVERTICAL, parent, wxASCII_STR(title));
}

void addRow(wxFlexGridSizer* grid, wxWindow* parent, const char* label, wxWindow* control)
{
    auto* text = new wxStaticText(parent, wxID_ANY, wxASCII_STR(label));
    LabelField(text, control);
    grid->Add(text, wxSizerFlags().CentreVertical());
    grid->Add(control, wxSizerFlags(1).Expand());
}

wxFlexGridSizer* rows()
{
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
    grid->AddGrowableCol(1);
    return grid;
}

}  // namespace

DlgPreferences::DlgPreferences(wxWindow* parent, Settings& settings, const UiHooks& ui)
    : wxDialog(parent, wxID_ANY, wxASCII_STR("Preferences")), settings_(settings), ui_(ui)
{
    auto* data = frame(this, "Data Files");
    tDataPath_ = new wxTextCtrl(data->GetStaticBox(), IdDataPath, PathToWx(settings.dataPath), wxDefaultPosition,
                                wxSize(TwipsToPixelsX(4500), -1));
    auto* dataRows = rows();
    addRow(dataRows, data->GetStaticBox(), "&Path", tDataPath_);
    data->Add(dataRows, wxSizerFlags().Expand().Border(wxALL, 4));

    auto* labels = frame(this, "Labels");
    cmbLabelType_ = new wxChoice(labels->GetStaticBox(), IdLabelType);
    cmbLabelType_->Append(wxASCII_STR("Bag Label"));
    cmbLabelType_->Append(wxASCII_STR("Tray Label"));
    // The bundle type comes only from an older setting; it is offered
    // while it is the current one so that OK does not change it unasked.
    if (settings.labelType == BundleLabel) cmbLabelType_->Append(wxASCII_STR("Bundle Label"));
    cmbLabelType_->SetStringSelection(wxASCII_STR(VizOdaverur_LabelTypeName(settings.labelType).c_str()));
    cPrintBlankLabels_ = new wxCheckBox(labels->GetStaticBox(), IdPrintBlank,
                                        wxASCII_STR("Print a &blank label when the depot changes"));
    cPrintBlankLabels_->SetValue(settings.printBlankLabels);
    auto* labelRows = rows();
    addRow(labelRows, labels->GetStaticBox(), "&Type", cmbLabelType_);
    labelRows->AddSpacer(0);
    labelRows->Add(cPrintBlankLabels_);
    labels->Add(labelRows, wxSizerFlags().Expand().Border(wxALL, 4));

    auto* font = frame(this, "Font");
    tFontName_ = new wxTextCtrl(font->GetStaticBox(), IdFontName, Win1252ToWx(settings.barcodeFontName));
    auto* reset = new wxButton(font->GetStaticBox(), IdResetFont, wxASCII_STR("&Reset Font"));
    auto* fontRow = new wxBoxSizer(wxHORIZONTAL);
    fontRow->Add(tFontName_, wxSizerFlags(1).CentreVertical());
    fontRow->Add(reset, wxSizerFlags().Border(wxLEFT, 8));
    auto* fontRows = rows();
    auto* nameText = new wxStaticText(font->GetStaticBox(), wxID_ANY, wxASCII_STR("&Name"));
    LabelField(nameText, tFontName_);
    fontRows->Add(nameText, wxSizerFlags().CentreVertical());
    fontRows->Add(fontRow, wxSizerFlags(1).Expand());
    font->Add(fontRows, wxSizerFlags().Expand().Border(wxALL, 4));

    auto* top = new wxBoxSizer(wxVERTICAL);
    for (wxSizer* s : {static_cast<wxSizer*>(data), static_cast<wxSizer*>(labels), static_cast<wxSizer*>(font)})
        top->Add(s, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxTOP, 8));
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), wxSizerFlags().Expand().Border(wxALL, 8));
    SetSizerAndFit(top);

    Bind(wxEVT_BUTTON, &DlgPreferences::onOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &DlgPreferences::onResetFont, this, IdResetFont);
}

void DlgPreferences::onResetFont(wxCommandEvent&)
{
    tFontName_->SetValue(wxASCII_STR(kDefaultBarcodeFont));
}

void DlgPreferences::onOk(wxCommandEvent&)
{
    std::string font = WxToWin1252(tFontName_->GetValue());
    if (Util_Trim(font) != Util_Trim(settings_.barcodeFontName)) {
        // Anything but Yes leaves every preference as it was.
        if (ShowProgramMessage(this, kFontChanged, wxYES | wxNO | wxCANCEL | wxICON_QUESTION, wxID_YES) != wxID_YES)
            return;
        settings_.barcodeFontName = font;
    }
    settings_.printBlankLabels = cPrintBlankLabels_->GetValue();
    settings_.setLabelType(VizOdaverur_LabelTypeFromName(WxToWin1252(cmbLabelType_->GetStringSelection())));
    std::string path = WxToPath(tDataPath_->GetValue());
    if (Util_Trim(path) != Util_Trim(settings_.dataPath)) {
        settings_.dataPath = path;
        // The sort data and the customer table are read only at start-up.
        ui_.show(kDataPathChanged);
    }
    EndDialog(wxID_OK);
}
