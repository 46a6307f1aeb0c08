#include "guitoolkit/twkdialog.h"

#include <algorithm>

#include <wx/artprov.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "guitoolkit/msgbox.h"
#include "guitoolkit/picture.xpm"
#include "guitoolkit/winhelpers.h"

namespace {

const long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;

// Ends the modal loop; a button pressed while the dialog is not modal (a
// test's dialog hook answers for it) only records its answer.
void endDialog(wxDialog* dialog, int code)
{
    if (dialog->IsModal())
        dialog->EndModal(code);
}

wxBitmap iconOf(int kind)
{
    const char* art;
    switch (kind) {
    case TWK_ICONKIND_ERROR: art = wxART_ERROR; break;
    case TWK_ICONKIND_INFO: art = wxART_INFORMATION; break;
    case TWK_ICONKIND_WARNING: art = wxART_WARNING; break;
    case TWK_ICONKIND_QUESTION: art = wxART_QUESTION; break;
    case TWK_ICONKIND_PICTURE: return wxBitmap(kPictureXpm);
    default: return wxNullBitmap;
    }
    return wxArtProvider::GetBitmap(wxASCII_STR(art), wxASCII_STR(wxART_OTHER));
}

// The message with a line break put into every word wider than `width`
// (a long path): after a '/' where one comes early enough, else where the
// width ends. Wrap breaks lines only between words, and a box as wide as
// its longest path goes off the screen.
wxString breakLongWords(wxWindow* measure, const wxString& message, int width)
{
    wxString out, word;
    auto flush = [&]() {
        while (!word.empty() && measure->GetTextExtent(word).x > width) {
            size_t fits = 1;
            while (fits < word.length() && measure->GetTextExtent(word.Left(fits + 1)).x <= width)
                ++fits;
            size_t slash = word.Left(fits).rfind(wxUniChar('/'));
            size_t cut = slash != wxString::npos && slash > 0 ? slash + 1 : fits;
            out += word.Left(cut) + wxUniChar('\n');
            word = word.Mid(cut);
        }
        out += word;
        word.clear();
    };
    for (wxUniChar c : message) {
        if (c == wxUniChar(' ') || c == wxUniChar('\n')) {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

} // namespace

TWKDialog::TWKDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                     const char* buttons, int iconKind, const wxString& details)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, kDialogStyle,
               wxASCII_STR("dialog")),
      message_(nullptr), buttons_(), details_(nullptr), result_(0), iconKind_(iconKind)
{
    build(message, buttons, iconKind, details);
}

TWKDialog::TWKDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                     const char* buttons)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               kDialogStyle | wxSTAY_ON_TOP, wxASCII_STR("dialog")),
      message_(nullptr), buttons_(), details_(nullptr), result_(0), iconKind_(0)
{
    build(message, buttons, 0, wxString());
}

void TWKDialog::build(const wxString& message, const char* buttons, int iconKind,
                      const wxString& details)
{
    wxString labels[MaxButtons];
    labels[0] = wxASCII_STR("&OK");
    SplitButtonLabels(buttons, labels);

    wxPanel* panel = new wxPanel(this, PanelId, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxNO_BORDER, wxASCII_STR("panel"));
    wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap icon = iconOf(iconKind);
    if (icon.IsOk())
        top->Add(new wxStaticBitmap(panel, wxID_ANY, icon),
                 wxSizerFlags().CentreVertical().Border(wxALL, 15));
    messageText_ = message;
    message_ = new wxStaticText(panel, wxID_ANY, message);
    top->Add(message_, wxSizerFlags(1).Border(wxALL, 15));

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    int buttonsWidth = 0;
    for (int i = 0; i < MaxButtons; ++i) {
        if (i > 0 && labels[i].empty())
            continue;
        buttons_[i] = new wxButton(panel, ButtonBase + i, labels[i]);
        row->Add(buttons_[i], wxSizerFlags().Border(wxALL, 4));
        buttonsWidth += buttons_[i]->GetBestSize().x + 8;
    }
    int wrap = std::max(400, buttonsWidth);
    message_->SetLabel(breakLongWords(message_, message, wrap));
    message_->Wrap(wrap);

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, wxSizerFlags().Expand());
    if (!details.empty()) {
        details_ = new wxTextCtrl(panel, wxID_ANY, details, wxDefaultPosition, wxSize(-1, 120),
                                  wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator,
                                  wxASCII_STR("text"));
        column->Add(details_, wxSizerFlags(1).Expand().Border(wxALL, 5));
    }
    column->Add(row, wxSizerFlags().Centre());
    panel->SetSizer(column);

    wxBoxSizer* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, wxSizerFlags(1).Expand());
    SetSizerAndFit(whole);
    // Over the window that asked, placed by that window's frame: a box
    // asked from a panel inside a frame is centred over that frame.
    PlaceOverOwner(this, GetParent());

    Bind(wxEVT_BUTTON, &TWKDialog::onButton, this, ButtonBase, ButtonBase + MaxButtons - 1);
    // No button has the Cancel id wx looks for on Esc.
    Bind(wxEVT_CHAR_HOOK, &TWKDialog::onCharHook, this);
}

void TWKDialog::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_ESCAPE || event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    if (escape_ >= 1 && escape_ <= MaxButtons && buttons_[escape_ - 1] != nullptr) {
        wxCommandEvent press(wxEVT_BUTTON, ButtonBase + escape_ - 1);
        press.SetEventObject(buttons_[escape_ - 1]);
        buttons_[escape_ - 1]->GetEventHandler()->ProcessEvent(press);
        return;
    }
    result_ = 0;
    endDialog(this, wxID_CANCEL);
}

void TWKDialog::SetDefaultButton(int number)
{
    if (number < 1 || number > MaxButtons || buttons_[number - 1] == nullptr)
        return;
    // GTK lets Enter press the focused button, not the default one: both.
    buttons_[number - 1]->SetDefault();
    buttons_[number - 1]->SetFocus();
}

void TWKDialog::onButton(wxCommandEvent& event)
{
    result_ = event.GetId() - ButtonBase + 1;
    endDialog(this, wxID_OK);
}

ChoiceDialog::ChoiceDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                           const wxArrayString& choices)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, kDialogStyle),
      choice_(nullptr)
{
    wxPanel* panel = new wxPanel(this, PanelId, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxNO_BORDER, wxASCII_STR("panel"));
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(panel, wxID_ANY, message, wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_CENTRE_HORIZONTAL),
                wxSizerFlags().Expand().Border(wxALL, 10));
    choice_ = new wxChoice(panel, ChoiceId, wxDefaultPosition, wxDefaultSize, choices);
    if (!choices.empty()) {
        choice_->SetSelection(0);
        chosen_ = choices[0];
    }
    column->Add(choice_, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, 10));
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(panel, wxID_OK, wxASCII_STR("&OK")), wxSizerFlags().Border(wxALL, 4));
    row->Add(new wxButton(panel, wxID_CANCEL, wxASCII_STR("&Cancel")),
             wxSizerFlags().Border(wxALL, 4));
    column->Add(row, wxSizerFlags().Centre().Border(wxALL, 6));
    panel->SetSizer(column);

    wxBoxSizer* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, wxSizerFlags(1).Expand());
    SetSizerAndFit(whole);
    // Over the window that asked, placed by that window's frame: a box
    // asked from a panel inside a frame is centred over that frame.
    PlaceOverOwner(this, GetParent());

    Bind(wxEVT_BUTTON, &ChoiceDialog::onOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &ChoiceDialog::onCancel, this, wxID_CANCEL);
}

void ChoiceDialog::onOk(wxCommandEvent&)
{
    chosen_ = choice_->GetStringSelection();
    endDialog(this, wxID_OK);
}

void ChoiceDialog::onCancel(wxCommandEvent&)
{
    chosen_.clear();
    endDialog(this, wxID_CANCEL);
}
