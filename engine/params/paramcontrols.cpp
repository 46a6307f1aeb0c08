/*
 * Builds the choice and the check box of a parameter and decides when each counts as modified: the
 * choice keeps a flag, the check box reads the answer off its own state.
 */
#include "engine/params/paramcontrols.h"

#include "engine/params/whelper.h"
#include "guitoolkit/textedge.h"

myCheckBox::myCheckBox(const PSPARAM& param, wxWindow* parent, wxWindowID id,
                       const wxString& label, const wxPoint& pos, const wxSize& size, long style,
                       const wxValidator& validator, const wxString& name)
    : wxCheckBox(parent, id, label, pos, size, style, validator, name), param(param)
{
    WHelper::setUnset(this);
    SetToolTip(Win1252ToWx(param.description));
    Bind(wxEVT_SET_FOCUS, &myCheckBox::onSetFocus, this);
}

bool myCheckBox::isModified() const
{
    return Get3StateValue() != wxCHK_UNDETERMINED;
}

// The box counts as modified from here on, since either determined state does: a default of "N"
// gives an unchecked box, no longer an undetermined one.
void myCheckBox::onSetFocus(wxFocusEvent& event)
{
    if (!isModified())
        ParamPair::setValue(this, param.def, false);
    event.Skip();
}

myChoice::myChoice(const PSPARAM& param, wxWindow* parent, wxWindowID id, const wxPoint& pos,
                   const wxSize& size, int n, const wxString choices[], long style,
                   const wxValidator& validator, const wxString& name)
    : wxChoice(parent, id, pos, size, n, choices, style, validator, name),
      param(param),
      modified(false)
{
    SetToolTip(Win1252ToWx(param.description));
}

void myChoice::SetSelection(int n)
{
    // A selection of -1 (none) leaves the mark alone too.
    if (n > 0)
        modified = true;
    wxChoice::SetSelection(n);
}
