/*
 * Converts lengths between twips and pixels, prepares program text for display, and attaches
 * shared behaviour to message boxes and number boxes. The message and error hooks both end in
 * ShowProgramMessage, which passes the text through ProgramText. The number-box helpers work by
 * binding event handlers to controls their caller already created.
 */
#include "baglabel/wxui.h"

#include <wx/gdicmn.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "baglabel/errors.h"
#include "baglabel/util.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

namespace {

constexpr double kTwipsPerInch = 1440;

int toPixels(double twips, int ppi)
{
    // Adding 0.5 before the cast, which truncates, rounds non-negative lengths to nearest: 567
    // twips at 96 pixels per inch is 37.8, becomes 38.3, and gives 38.
    return static_cast<int>(twips * ppi / kTwipsPerInch + 0.5);
}

}  // namespace

int TwipsToPixelsX(double twips)
{
    return toPixels(twips, wxGetDisplayPPI().x);
}

int TwipsToPixelsY(double twips)
{
    return toPixels(twips, wxGetDisplayPPI().y);
}

double PixelsToTwipsX(int pixels)
{
    return pixels * kTwipsPerInch / wxGetDisplayPPI().x;
}

double PixelsToTwipsY(int pixels)
{
    return pixels * kTwipsPerInch / wxGetDisplayPPI().y;
}

double ScreenDpi()
{
    return wxGetDisplayPPI().y;
}

wxString ProgramText(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return Win1252ToWx(lines);
}

int ShowProgramMessage(wxWindow* parent, const std::string& text, long style, int defaultAnswer)
{
    return ShowMessageBox(defaultAnswer, parent, ProgramText(text), wxASCII_STR(kProgramTitle), style);
}

void ShowProgramError(wxWindow* parent, const std::string& text)
{
    ShowProgramMessage(parent, text, wxOK | wxICON_ERROR);
}

UiHooks MakeUiHooks(wxWindow* parent, std::function<void()> dataFilesMissing)
{
    UiHooks h;
    // The hooks keep the bare parent pointer, so the window must outlive them.
    h.message = [parent](const std::string& text) { ShowProgramMessage(parent, text); };
    h.error = [parent](const std::string& text) { ShowProgramError(parent, text); };
    h.busy = [](bool on) {
        // Ending is guarded by wxIsBusy, so an "off" without an earlier "on" does nothing.
        if (on)
            wxBeginBusyCursor();
        else if (wxIsBusy())
            wxEndBusyCursor();
    };
    h.dataFilesMissing = std::move(dataFilesMissing);
    return h;
}

void FilterNumberKeys(wxTextCtrl* box, bool minus)
{
    box->Bind(wxEVT_CHAR, [minus](wxKeyEvent& e) {
        int c = e.GetUnicodeKey();
        // Backspace, Tab, arrows, Delete and shortcuts are no characters.
        bool typed = c != WXK_NONE && c >= 32 && c != WXK_DELETE && !e.ControlDown() && !e.AltDown();
        // Skip hands the key on to the text control; a key that is not skipped never reaches the
        // box.
        if (!typed || (c >= '0' && c <= '9') || c == '.' || (minus && c == '-')) e.Skip();
    });
}

void SelectAllOnFocus(wxTextCtrl* box)
{
    box->Bind(wxEVT_SET_FOCUS, [box](wxFocusEvent& e) {
        // After GTK has placed the cursor for the click that focused it.
        box->CallAfter([box] { box->SelectAll(); });
        e.Skip();
    });
}

void PairWithSpin(wxTextCtrl* box, wxSpinButton* spin)
{
    spin->Bind(wxEVT_SPIN, [box](wxSpinEvent& e) {
        // ChangeValue sends no wxEVT_TEXT, so a click does not come back through the text handler
        // below.
        box->ChangeValue(wxASCII_STR(std::to_string(e.GetPosition()).c_str()));
    });
    box->Bind(wxEVT_TEXT, [box, spin](wxCommandEvent& e) {
        int typed = Util_SafeCInt(WxToWin1252(box->GetValue()));
        // A number outside the spin range, such as one half typed, leaves the spin position as it
        // was. Empty text counts as 0.
        if (typed >= spin->GetMin() && typed <= spin->GetMax()) spin->SetValue(typed);
        e.Skip();
    });
}
