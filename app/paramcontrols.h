// The parameter controls of one service page, as the setup file reads and
// writes them. The field map's section of a setup file holds each
// parameter's value as its control shows it; loading a setup puts the values
// back into the controls. The parameters panel implements this over its
// windows; the model needs nothing else of them, so it is tested without a
// display.
//
// A parameter is named by its element number in the parameter registry
// (PManagerHelper::t_element::id). A page holds a row for every parameter of
// the registry, rows of other services hidden but present; an element without
// a row on the page is simply left out.
//
// Three kinds of control: a text control, a choice and a three-state check
// box. Only the last two have an unset state ("- please select -"), which the
// setup file writes as "not set".
#ifndef APP_PARAMCONTROLS_H
#define APP_PARAMCONTROLS_H

#include "core/kpstring.h"

struct PSPARAM;

class ParamControls {
public:
    virtual ~ParamControls() = default;

    // Whether the page has the element's label and value control.
    virtual bool HasControl(int element) const = 0;
    // The label's text as shown, for example "Customer ID (as supplied)".
    virtual KPString GetLabel(int element) const = 0;
    // The value text the control shows.
    virtual KPString GetValue(int element) const = 0;
    // A choice or a three-state check box, as opposed to a text control.
    virtual bool IsChoice(int element) const = 0;
    // A choice or check box in its unset state; a text control never is.
    virtual bool IsUnset(int element) const = 0;
    // Shows the value and marks the control modified. False when the
    // control does not accept it (a choice without that item).
    virtual bool SetValue(int element, const char* value) = 0;
    // Puts a choice or check box into its unset state.
    virtual void SetUnset(int element) = 0;
    // Refills a choice's items from the parameter's description.
    virtual void SetChoices(int element, const PSPARAM& param) = 0;
    // Lets the parameters panel that holds the control bring the parameters
    // that depend on this one in line; nothing when the control is not on
    // such a panel.
    virtual void PropagateFromPage(int element, const char* mainService) = 0;
    // The page of the named service when this page is one of a notebook of
    // service pages; null when there is no such page.
    virtual ParamControls* PageOfService(const char* name) = 0;
};

#endif
