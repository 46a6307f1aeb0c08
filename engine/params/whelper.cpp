/*
 * Creates the control that fits a parameter's range and moves values between 8-bit texts and what
 * the controls show. The kind of a control is found by dynamic_cast, so a further kind needs its
 * own branch in the functions that tell them apart. ParamPair::setValue compares the shown value
 * before and after a write and reports to the enclosing WPanel; refilling a choice and unsetting a
 * check box bypass that report. The modified state lies in the toolkit's flag for a text control,
 * in the choice's own flag, and in the shown state of a check box.
 */
#include "engine/params/whelper.h"

#include <cstring>

#include <wx/stattext.h>

#include "core/twkex.h"
#include "engine/params/paramtexts.h"
#include "engine/params/wpanel.h"
#include "guitoolkit/textedge.h"

namespace {

wxString wx(const char* text)
{
    return Win1252ToWx(text);
}

KPString bytes(const wxString& text)
{
    return KPString(WxToWin1252(text).c_str());
}

// ASCII letters only: the plug-ins compare their values the same way, and
// the answer must not depend on the process's locale.
bool sameNoCase(const KPString& a, const KPString& b)
{
    if (a.length() != b.length())
        return false;
    for (int i = 0; i < a.length(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        // Bytes above 0x7F must match exactly: "Ä" and "ä" differ.
        if (x != y)
            return false;
    }
    return true;
}

int findNoCase(wxChoice* choice, const KPString& value)
{
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        if (sameNoCase(bytes(choice->GetString(i)), value))
            return static_cast<int>(i);
    return wxNOT_FOUND;
}

WPanel* panelOf(wxWindow* control)
{
    // Climbs from the parent, so a control inside a nested window still finds its panel; the
    // result is null when it stands in none.
    for (wxWindow* w = control->GetParent(); w; w = w->GetParent())
        if (WPanel* panel = dynamic_cast<WPanel*>(w))
            return panel;
    return nullptr;
}

} // namespace

/* Creation. */

wxStaticText* WHelper::createLabel(wxWindow* parent, int id, const KPString& text)
{
    return new wxStaticText(parent, id, wx(text.c_str()), wxDefaultPosition, wxDefaultSize, 0,
                            wxASCII_STR(paramtext::kLabelName));
}

wxWindow* WHelper::createControl(wxWindow* parent, int id, const PSPARAM& param)
{
    if (std::strchr(param.range, '%') == nullptr)
        return createTextControl(parent, id, param);
    // Tested before the choice, as these ranges hold a "%" too. "y%n" or "N%Y" does not match and
    // becomes a choice.
    if (std::strcmp(param.range, paramtext::kYesNoShort) == 0 ||
        std::strcmp(param.range, paramtext::kYesNoLong) == 0)
        return createCheckBox(parent, id, param);
    return createChoice(parent, id, param);
}

TextControl* WHelper::createTextControl(wxWindow* parent, int id, const PSPARAM& param)
{
    TextControl* text = new TextControl(param, parent, id, wx(param.def), wxDefaultPosition,
                                        wxDefaultSize, 0, wxDefaultValidator,
                                        wxASCII_STR(paramtext::kTextName));
    text->SetValue(wxASCII_STR(paramtext::kPleaseEnter));
    return text;
}

myChoice* WHelper::createChoice(wxWindow* parent, int id, const PSPARAM& param)
{
    myChoice* choice = new myChoice(param, parent, id, wxDefaultPosition, wxDefaultSize, 0,
                                    nullptr, 0, wxDefaultValidator,
                                    wxASCII_STR(paramtext::kChoiceName));
    fillChoice(choice, param);
    return choice;
}

myCheckBox* WHelper::createCheckBox(wxWindow* parent, int id, const PSPARAM& param)
{
    return new myCheckBox(param, parent, id, wxASCII_STR(paramtext::kCheckBoxLabel),
                          wxDefaultPosition, wxDefaultSize, wxCHK_3STATE, wxDefaultValidator,
                          wxASCII_STR(paramtext::kCheckName));
}

/* Choice items. */

void WHelper::fillChoice(myChoice* choice, const PSPARAM& param)
{
    setChoiceItems(choice, KPString(param.range).split('%'));
}

void WHelper::setChoices(wxWindow* control, const PSPARAM& param)
{
    if (myChoice* choice = isChoice(control))
        fillChoice(choice, param);
}

// Both sides are joined with "|" and compared as one text, order and case included: the values A
// and B expect "- please select -|A|B". An empty list expects an empty text, which is what a
// choice without items gives.
bool WHelper::choiceItemsDiffer(myChoice* choice, const KPList<KPString>& values)
{
    wxString expected;
    if (values.count() > 0) {
        expected = wxASCII_STR(paramtext::kPleaseSelect);
        for (KPIterator<KPString> it(values); it; ++it)
            expected << '|' << wx(it.current().c_str());
    }
    wxString actual;
    for (unsigned i = 0; i < choice->GetCount(); ++i) {
        if (i > 0)
            actual << '|';
        actual << choice->GetString(i);
    }
    return expected != actual;
}

void WHelper::setChoiceItems(myChoice* choice, const KPList<KPString>& values)
{
    // Leaves a new choice without items when its range is only "%", and spares an unchanged one
    // the refill.
    if (!choiceItemsDiffer(choice, values))
        return;
    KPString selected = choice->GetCount() > 0 ? bytes(choice->GetStringSelection()) : KPString();
    wxArrayString items;
    items.reserve(static_cast<size_t>(values.count()) + 1);
    // myChoice::SetSelection relies on the placeholder being item 0. When an empty list replaces
    // existing items, it is the only item left.
    items.push_back(wxASCII_STR(paramtext::kPleaseSelect));
    for (KPIterator<KPString> it(values); it; ++it)
        items.push_back(wx(it.current().c_str()));
    choice->Freeze();
    choice->Clear();
    choice->Append(items);
    choice->Thaw();
    int index = selected.length() == 0 ? 0 : findNoCase(choice, selected);
    // A value found again goes through myChoice::SetSelection and so marks the choice modified;
    // falling back to item 0 leaves the mark as it was. The panel is not told from here.
    choice->SetSelection(index == wxNOT_FOUND ? 0 : index);
}

/* States. */

KPString WHelper::getUnsetText(wxWindow* control)
{
    if (isTextControl(control))
        return paramtext::kPleaseEnter;
    if (isChoice(control))
        return paramtext::kPleaseSelect;
    return KPString();
}

bool WHelper::isUnset(wxWindow* control)
{
    if (TextControl* text = isTextControl(control))
        return bytes(text->GetValue()) == paramtext::kPleaseEnter;
    // No selection counts as unset too, which covers a choice without items.
    if (myChoice* choice = isChoice(control))
        return choice->GetSelection() == wxNOT_FOUND ||
               bytes(choice->GetStringSelection()) == paramtext::kPleaseSelect;
    if (myCheckBox* check = isCheckBox(control))
        return check->Get3StateValue() == wxCHK_UNDETERMINED;
    return false;
}

// A check box is set directly, because ParamPair::setValue knows only checked and unchecked for it
// and would turn the placeholder into unchecked.
void WHelper::setUnset(wxWindow* control)
{
    if (isTextControl(control) || isChoice(control))
        ParamPair::setValue(control, getUnsetText(control), false);
    else if (myCheckBox* check = isCheckBox(control))
        check->Set3StateValue(wxCHK_UNDETERMINED);
}

void WHelper::setDefault(wxWindow* control)
{
    if (const PSPARAM* param = getParam(control))
        ParamPair::setValue(control, param->def, false);
}

bool WHelper::getWindowValue(wxWindow* control)
{
    if (TextControl* text = isTextControl(control))
        return text->IsModified();
    if (myChoice* choice = isChoice(control))
        return choice->isModified();
    if (myCheckBox* check = isCheckBox(control))
        return check->isModified();
    throw TWKEx(paramtext::kUnknownModifiedWindow);
}

// A check box has no mark to set: being determined is what makes it modified.
void WHelper::markModified(wxWindow* control)
{
    if (TextControl* text = isTextControl(control))
        text->MarkDirty();
    else if (myChoice* choice = isChoice(control))
        choice->markModified();
}

// A null window gives null, as dynamic_cast does, so the callers can try one kind after another
// without a check of their own.
TextControl* WHelper::isTextControl(wxWindow* window)
{
    return dynamic_cast<TextControl*>(window);
}

myChoice* WHelper::isChoice(wxWindow* window)
{
    return dynamic_cast<myChoice*>(window);
}

myCheckBox* WHelper::isCheckBox(wxWindow* window)
{
    return dynamic_cast<myCheckBox*>(window);
}

// Points at the control's own copy of the record, so it is valid only while the control lives.
const PSPARAM* WHelper::getParam(wxWindow* window)
{
    if (TextControl* text = isTextControl(window))
        return &text->GetParam();
    if (myChoice* choice = isChoice(window))
        return &choice->param;
    if (myCheckBox* check = isCheckBox(window))
        return &check->param;
    return nullptr;
}

/* Values. */

KPString ParamPair::getValue(wxWindow* control)
{
    if (TextControl* text = WHelper::isTextControl(control))
        return bytes(text->GetValue());
    if (myChoice* choice = WHelper::isChoice(control))
        return bytes(choice->GetStringSelection());
    if (myCheckBox* check = WHelper::isCheckBox(control)) {
        switch (check->Get3StateValue()) {
        case wxCHK_CHECKED:
            return "Y";
        case wxCHK_UNCHECKED:
            return "N";
        default:
            return paramtext::kPleaseSelect;
        }
    }
    throw TWKEx(paramtext::kUnknownValueWindow);
}

bool ParamPair::setValue(wxWindow* control, const KPString& value, bool modified)
{
    // Reading the old value first also rejects other windows: getValue throws before anything
    // changes, so getParam() below is not null.
    KPString before = getValue(control);
    bool found = true;
    if (TextControl* text = WHelper::isTextControl(control)) {
        // ChangeValue sends no text event, unlike SetValue; the modified flag is set afterwards
        // because ChangeValue clears it.
        text->ChangeValue(wx(value.c_str()));
        if (modified)
            text->MarkDirty();
        else
            text->DiscardEdits();
    } else if (myChoice* choice = WHelper::isChoice(control)) {
        int index = findNoCase(choice, value);
        if (index != wxNOT_FOUND) {
            choice->SetSelection(index);
        } else {
            // Ends after one more call: setUnset comes back with the placeholder, which is item 0.
            // The panel is then told twice, by the inner call and by this one.
            found = false;
            // A choice without the placeholder item (it has no items at all)
            // shows nothing: unsetting it again would come back here for ever.
            if (value == paramtext::kPleaseSelect)
                choice->SetSelection(wxNOT_FOUND);
            else
                WHelper::setUnset(choice);
        }
        // Has to follow the selection: choosing item 3 with modified false first sets the mark in
        // myChoice::SetSelection, and clearModified() then removes it. The caller's flag also
        // applies when the value was not found.
        if (modified)
            choice->markModified();
        else
            choice->clearModified();
    } else if (myCheckBox* check = WHelper::isCheckBox(control)) {
        // The match is exact: "y" or an empty value gives unchecked, just as "N" does.
        check->Set3StateValue(value == "Y" || value == "Yes" ? wxCHK_CHECKED : wxCHK_UNCHECKED);
    }
    // Compares what is shown, not what was asked for: "letter" on a selected "Letter" is no
    // change. The panel is told even then, with false.
    bool changed = getValue(control) != before;
    if (WPanel* panel = panelOf(control))
        panel->onValueChanged(WHelper::getParam(control)->name, changed);
    return found;
}
