// The choice and the three-state check box of a parameter. Each keeps a copy
// of the parameter's record; the choice also keeps whether it holds a value
// that the operator or a program step gave it. WHelper creates them and
// ParamPair reads and writes their values (whelper.h).
//
// Ownership: wx owns the controls (their parent deletes them).
#ifndef ENGINE_PARAMS_PARAMCONTROLS_H
#define ENGINE_PARAMS_PARAMCONTROLS_H

#include <wx/checkbox.h>
#include <wx/choice.h>

#include "engine/psengine.h"

class myCheckBox : public wxCheckBox {
public:
    // Starts undetermined; the style should be wxCHK_3STATE without the
    // user's third state, so that a click never makes it undetermined again.
    myCheckBox(const PSPARAM& param, wxWindow* parent, wxWindowID id, const wxString& label,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = wxCHK_3STATE, const wxValidator& validator = wxDefaultValidator,
               const wxString& name = wxASCII_STR(wxCheckBoxNameStr));

    // True unless the box is undetermined.
    virtual bool isModified() const;

    const PSPARAM& GetParam() const { return param; }

    PSPARAM param;

private:
    // An undetermined box that takes the focus shows the record's default.
    void onSetFocus(wxFocusEvent& event);
};

class myChoice : public wxChoice {
public:
    myChoice(const PSPARAM& param, wxWindow* parent, wxWindowID id,
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             int n = 0, const wxString choices[] = nullptr, long style = 0,
             const wxValidator& validator = wxDefaultValidator,
             const wxString& name = wxASCII_STR(wxChoiceNameStr));

    virtual void markModified() { modified = true; }
    virtual void clearModified() { modified = false; }
    virtual bool isModified() const { return modified; }

    // Selecting an item above 0 marks the choice modified; item 0, the
    // placeholder, leaves the mark as it is. Selections by text come here too.
    // A pick the operator makes does not: the panel marks it.
    void SetSelection(int n) override;

    const PSPARAM& GetParam() const { return param; }

    PSPARAM param;
    bool modified;
};

#endif
