/*
 * Walks a window's tree and flattens its menu titles and controls into a list of shown text, Alt
 * letter and whether a letter is required. LabelledControls builds that list afresh on each call,
 * menu titles first. The checks below only filter or compare its entries, so they share its order
 * and omissions.
 */
#include "tests/guitest/mnemonics.h"

#include <cctype>
#include <map>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

namespace guitest {

namespace {

LabelledControl describe(const wxString& label, bool needsKey)
{
    wxString shown;
    int at = wxControl::FindAccelIndex(label, &shown);
    char key = 0;
    // The index counts in the stripped text and is negative without a mark: "E&xit" gives "Exit",
    // 1 and 'x'. Lower case lets "&Save" and "Clo&se" clash.
    if (at >= 0 && static_cast<size_t>(at) < shown.length())
        key = static_cast<char>(std::tolower(static_cast<unsigned char>(shown[at].GetValue())));
    return LabelledControl{shown.utf8_string(), key, needsKey};
}

void collect(wxWindow* w, std::vector<LabelledControl>& out)
{
    for (wxWindow* child : w->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        bool button = dynamic_cast<wxButton*>(child) != nullptr;
        bool choice = dynamic_cast<wxCheckBox*>(child) != nullptr ||
                      dynamic_cast<wxRadioButton*>(child) != nullptr;
        wxString label = child->GetLabel();
        // A check box or radio button without text is still listed, and so reported as lacking a
        // letter; a button without text is left out.
        if ((button && !label.empty()) || choice)
            out.push_back(describe(label, true));
        else if (dynamic_cast<wxStaticText*>(child) != nullptr && describe(label, false).key != 0)
            out.push_back(describe(label, false));
        collect(child, out);
    }
}

} // namespace

std::vector<LabelledControl> LabelledControls(wxWindow* top)
{
    std::vector<LabelledControl> out;
    if (auto* frame = dynamic_cast<wxFrame*>(top))
        if (wxMenuBar* bar = frame->GetMenuBar())
            for (size_t i = 0; i < bar->GetMenuCount(); ++i)
                out.push_back(describe(bar->GetMenuLabel(i), false));
    // Dereferences top, which must not be null.
    collect(top, out);
    return out;
}

std::vector<std::string> MnemonicFaults(wxWindow* top)
{
    std::vector<std::string> faults;
    std::map<char, std::string> owner;
    for (const LabelledControl& c : LabelledControls(top)) {
        if (c.key == 0) {
            if (c.needsKey)
                faults.push_back("no letter: " + c.shown);
            continue;
        }
        // emplace keeps the first owner, so three controls on 's' give two faults, both naming the
        // first.
        auto [it, fresh] = owner.emplace(c.key, c.shown);
        if (!fresh)
            faults.push_back(std::string("letter ") + c.key + " twice: " + it->second + ", " + c.shown);
    }
    return faults;
}

std::vector<std::string> ShownButtonTexts(wxWindow* top)
{
    std::vector<std::string> shown;
    for (const LabelledControl& c : LabelledControls(top))
        if (c.needsKey)
            shown.push_back(c.shown);
    return shown;
}

} // namespace guitest
