/*
 * Guards and helps the typing of a free-text parameter. The handlers bound in the constructor
 * share the kept record and the length limit: entering the field swaps the placeholder for the
 * default, typed keys and pastes are checked against room(), and a right click builds a
 * SortPopupMenu from the record's range and default. The menu writes to its owner with SetValue,
 * which does not pass through the length checks.
 */
#include "engine/params/textcontrol.h"

#include <wx/clipbrd.h>
#include <wx/utils.h>

#include "engine/params/paramtexts.h"
#include "guitoolkit/textedge.h"

namespace {

// A menu label shows '&' as itself, not as the mark of a shortcut letter.
wxString menuText(const char* format, const wxString& value)
{
    wxString shown = value;
    shown.Replace(wxASCII_STR("&"), wxASCII_STR("&&"));
    return wxString::Format(wxASCII_STR(format), shown);
}

} // namespace

TextControl::TextControl(const PSPARAM& param, wxWindow* parent, wxWindowID id,
                         const wxString& value, const wxPoint& pos, const wxSize& size,
                         long style, const wxValidator& validator, const wxString& name)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name),
      param_(param),
      limit_(param.length > 0 ? param.length : 0)
{
    SetToolTip(Win1252ToWx(param_.description));
    Bind(wxEVT_RIGHT_DOWN, &TextControl::OnRightDown, this);
    Bind(wxEVT_SET_FOCUS, &TextControl::OnSetFocus, this);
    Bind(wxEVT_CHAR, &TextControl::OnChar, this);
    Bind(wxEVT_TEXT_PASTE, &TextControl::OnPaste, this);
}

void TextControl::SetParam(const PSPARAM& param)
{
    param_ = param;
}

SortPopupMenu* TextControl::BuildPopupMenu()
{
    // The range splits at its first '-': "1-99" gives 1 and 99, "-5" an empty
    // minimum and 5, a range without '-' is all minimum.
    wxString range = Win1252ToWx(param_.range);
    int dash = range.Find('-');
    wxString min = dash == wxNOT_FOUND ? range : range.Left(dash);
    wxString max = dash == wxNOT_FOUND ? wxString() : range.Mid(dash + 1);
    // The control keeps the menu because PopupMenu does not delete it; the assignment releases the
    // one from the previous click.
    menu_ = std::make_shared<SortPopupMenu>(this, Win1252ToWx(param_.name),
                                            Win1252ToWx(param_.def), min, max);
    return menu_.get();
}

void TextControl::OnRightDown(wxMouseEvent& event)
{
    // Not passed on: the toolkit's own context menu would follow ours.
    PopupMenu(BuildPopupMenu(), event.GetPosition());
}

void TextControl::OnSetFocus(wxFocusEvent& event)
{
    if (GetValue() == wxASCII_STR(paramtext::kPleaseEnter)) {
        // SetValue sends a text event but leaves the field unmodified. Selecting the text
        // afterwards lets the first typed key replace the default.
        SetValue(Win1252ToWx(param_.def));
        SelectAll();
    }
    event.Skip();
}

// Limit 10, a full field and 3 selected characters give 3. The result is negative when the program
// set a longer text: with limit 2 the 16 characters of "- please enter -" give -14. It means
// something only with a limit above 0, so callers test that first.
long TextControl::room() const
{
    long from = 0, to = 0;
    GetSelection(&from, &to);
    return limit_ - (GetLastPosition() - (to - from));
}

void TextControl::OnChar(wxKeyEvent& event)
{
    wxChar key = event.GetUnicodeKey();
    // Backspace, Tab and Enter lie below the space and arrow keys have no character, so editing
    // and moving still work in a full field.
    bool typing = key != WXK_NONE && key >= wxChar(' ') && key != WXK_DELETE &&
                  !event.ControlDown() && !event.AltDown();
    if (limit_ > 0 && typing && room() <= 0) {
        wxBell();
        return;
    }
    event.Skip();
}

void TextControl::OnPaste(wxClipboardTextEvent& event)
{
    if (limit_ <= 0) {
        event.Skip();
        return;
    }
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data))
            text = data.GetText();
        wxTheClipboard->Close();
    }
    // A single-line field takes the first line of what is pasted.
    text = text.BeforeFirst('\n');
    long left = room();
    // With room for 3, a pasted "12345" rings the bell and becomes "123".
    if (left < static_cast<long>(text.length())) {
        wxBell();
        text = left > 0 ? text.Left(static_cast<size_t>(left)) : wxString();
    }
    // The event is not skipped here, or the toolkit would paste the whole text as well. With
    // nothing to insert, the field and its selection stay as they are.
    if (!text.empty())
        WriteText(text);
}

SortPopupMenu::SortPopupMenu(wxTextCtrl* owner, const wxString& title, const wxString& def,
                             const wxString& min, const wxString& max)
    : wxMenu(title), owner_(owner), def_(def), min_(min), max_(max)
{
    // The range "-5" with the default "3" gives "Clear", "Default (3)" and "Max (5)".
    if (min_.empty())
        Append(ID_CLEAR, wxASCII_STR(paramtext::kMenuClear));
    if (!def_.empty())
        Append(ID_DEFAULT, menuText(paramtext::kMenuDefault, def_));
    if (!min_.empty() && min_.Find('@') == wxNOT_FOUND)
        Append(ID_MIN, menuText(paramtext::kMenuMin, min_));
    if (!max_.empty() && max_.Find('@') == wxNOT_FOUND)
        Append(ID_MAX, menuText(paramtext::kMenuMax, max_));
    Bind(wxEVT_MENU, &SortPopupMenu::OnClear, this, ID_CLEAR);
    Bind(wxEVT_MENU, &SortPopupMenu::OnDefault, this, ID_DEFAULT);
    Bind(wxEVT_MENU, &SortPopupMenu::OnMin, this, ID_MIN);
    Bind(wxEVT_MENU, &SortPopupMenu::OnMax, this, ID_MAX);
}

void SortPopupMenu::OnClear(wxCommandEvent&)
{
    // An empty text is not the placeholder, so the field does not count as unset and the default
    // does not return on the next focus.
    owner_->SetValue(wxString());
}

void SortPopupMenu::OnDefault(wxCommandEvent&)
{
    owner_->SetValue(def_);
}

void SortPopupMenu::OnMin(wxCommandEvent&)
{
    owner_->SetValue(min_);
}

void SortPopupMenu::OnMax(wxCommandEvent&)
{
    owner_->SetValue(max_);
}
