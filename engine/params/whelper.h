// Binding service parameters to controls. A parameter's range decides its
// control:
//   no "%" in it               a TextControl, unset while it shows "- please enter -"
//   exactly "Y%N" or "Yes%No"  a three-state myCheckBox, unset while undetermined
//   any other "%" list         a myChoice, unset while it shows "- please select -"
// WHelper creates the controls, fills choices and handles the unset and
// modified states; ParamPair reads and writes the value a control shows.
// Everything that moves parameter values between the services, the windows
// and the setup file goes through these two.
//
// Values are the plug-ins' 8-bit texts (Windows-1252); they cross into the
// window and back without losing a byte. Choice values match items without
// regard to ASCII letter case.
//
// A choice whose range lists no value at all (only "%" characters) has no
// items: it shows nothing, gives the empty value and counts as unset.
#ifndef ENGINE_PARAMS_WHELPER_H
#define ENGINE_PARAMS_WHELPER_H

#include "core/kplist.h"
#include "core/kpstring.h"
#include "engine/params/paramcontrols.h"
#include "engine/params/textcontrol.h"
#include "engine/psengine.h"

class wxStaticText;
class wxWindow;

class WHelper {
public:
    // Controls are created with default position and size, window names
    // "staticText", "text", "mychoice" and "check".
    static wxStaticText* createLabel(wxWindow* parent, int id, const KPString& text);
    static wxWindow* createControl(wxWindow* parent, int id, const PSPARAM& param);
    // Created with the record's default as its text, then set, with the
    // toolkit's text-changed event, to "- please enter -".
    static TextControl* createTextControl(wxWindow* parent, int id, const PSPARAM& param);
    static myChoice* createChoice(wxWindow* parent, int id, const PSPARAM& param);
    static myCheckBox* createCheckBox(wxWindow* parent, int id, const PSPARAM& param);

    // The range's values, split at every "%" without empty pieces.
    static void fillChoice(myChoice* choice, const PSPARAM& param);
    // For a choice: fillChoice with the given record (not the one it holds).
    static void setChoices(wxWindow* control, const PSPARAM& param);
    // Whether the items differ from the placeholder followed by the list
    // (nothing at all for an empty list).
    static bool choiceItemsDiffer(myChoice* choice, const KPList<KPString>& values);
    // Only when they differ: the placeholder and the list become the items;
    // the selected text stays selected when still there, else the placeholder.
    static void setChoiceItems(myChoice* choice, const KPList<KPString>& values);

    // "- please enter -", "- please select -", or empty for other windows.
    static KPString getUnsetText(wxWindow* control);
    static bool isUnset(wxWindow* control);
    // The placeholder, or undetermined, not modified; a check box is not
    // reported to its panel.
    static void setUnset(wxWindow* control);
    // The default of the record the control holds, not modified.
    static void setDefault(wxWindow* control);
    // Whether the control counts as modified; throws TWKEx
    // "WHelper:getWindowValue - unknown window" for other windows.
    static bool getWindowValue(wxWindow* control);
    static void markModified(wxWindow* control);

    static TextControl* isTextControl(wxWindow* window);
    static myChoice* isChoice(wxWindow* window);
    static myCheckBox* isCheckBox(wxWindow* window);
    // The record a parameter control holds, null for other windows.
    static const PSPARAM* getParam(wxWindow* window);
};

class ParamPair {
public:
    // A text control's text, a choice's selected item (empty when none), or
    // "Y", "N" or "- please select -" for a check box. Throws TWKEx
    // "ParamPair:getValue - unknown window" for other windows.
    static KPString getValue(wxWindow* control);
    // Shows the value with the given modified state (a check box has none)
    // without sending a control event, then tells the control's panel the
    // parameter's name and whether the shown value changed. False only when
    // a choice has no such item: it is then shown unset.
    static bool setValue(wxWindow* control, const KPString& value, bool modified);
};

#endif
