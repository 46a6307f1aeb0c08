// The text control of a parameter whose range is not a "%" list. It keeps a
// copy of the parameter's record, shows the description as its tool tip,
// limits typing to the record's length, fills in the default when the
// operator enters a field that is still unset, and offers on the right mouse
// button a small menu with "Clear", the default and the range's minimum and
// maximum.
//
// The length limit is applied to typing and pasting only. The toolkit's own
// limit would also cut texts set by the program, such as the placeholder
// "- please enter -" in a field of length 2, and the field would then no
// longer count as unset.
//
// Ownership: wx owns the control (its parent deletes it); the control owns
// the last pop-up menu it showed.
#ifndef ENGINE_PARAMS_TEXTCONTROL_H
#define ENGINE_PARAMS_TEXTCONTROL_H

#include <memory>

#include <wx/menu.h>
#include <wx/textctrl.h>

#include "engine/psengine.h"

class SortPopupMenu;

class TextControl : public wxTextCtrl {
public:
    TextControl(const PSPARAM& param, wxWindow* parent, wxWindowID id,
                const wxString& value = wxString(), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator,
                const wxString& name = wxASCII_STR(wxTextCtrlNameStr));

    // Replaces the kept record; the tool tip and the length limit stay.
    void SetParam(const PSPARAM& param);
    const PSPARAM& GetParam() const { return param_; }

    // Builds the menu the right mouse button shows and keeps it as the last
    // one (released with the control or replaced by the next).
    SortPopupMenu* BuildPopupMenu();
    SortPopupMenu* GetLastMenu() const { return menu_.get(); }

private:
    void OnRightDown(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnPaste(wxClipboardTextEvent& event);
    // Characters that may still be typed in place of the selection.
    long room() const;

    PSPARAM param_;
    int limit_;   // 0: no limit
    std::shared_ptr<SortPopupMenu> menu_;
};

// The pop-up menu of a TextControl: each item sets the owner's text through
// its ordinary set-value operation, so the parameters panel takes it as a
// change by the operator.
class SortPopupMenu : public wxMenu {
public:
    enum { ID_CLEAR = 12201, ID_DEFAULT = 12202, ID_MIN = 12203, ID_MAX = 12204 };

    // Items only under their conditions: "Clear" when the minimum is empty,
    // the default when it is not empty, the minimum and the maximum when not
    // empty and without "@". The texts are shown as given.
    SortPopupMenu(wxTextCtrl* owner, const wxString& title, const wxString& def,
                  const wxString& min, const wxString& max);

    void OnClear(wxCommandEvent& event);
    void OnDefault(wxCommandEvent& event);
    void OnMin(wxCommandEvent& event);
    void OnMax(wxCommandEvent& event);

private:
    wxTextCtrl* owner_;
    wxString def_, min_, max_;
};

#endif
