// Texts the parameter windows show or compare, each in one place.
#ifndef ENGINE_PARAMS_PARAMTEXTS_H
#define ENGINE_PARAMS_PARAMTEXTS_H

namespace paramtext {

// What an unset control shows; never written to a service.
const char kPleaseEnter[] = "- please enter -";     // text control
const char kPleaseSelect[] = "- please select -";   // choice, undetermined check box

// Ranges that make a three-state check box (exact, case-sensitive).
const char kYesNoShort[] = "Y%N";
const char kYesNoLong[] = "Yes%No";
const char kCheckBoxLabel[] = "Yes?";

// Window names given at creation.
const char kLabelName[] = "staticText";
const char kTextName[] = "text";
const char kChoiceName[] = "mychoice";
const char kCheckName[] = "check";
const char kGroupBoxName[] = "groupBox";

// The static box of a panel in window style version 2.
const char kEditCaption[] = "Edit the Parameters";

// The text control's pop-up menu.
const char kMenuClear[] = "Clear";
const char kMenuDefault[] = "Default (%s)";
const char kMenuMin[] = "Min (%s)";
const char kMenuMax[] = "Max (%s)";

// Failures.
const char kUnknownValueWindow[] = "ParamPair:getValue - unknown window";
const char kUnknownModifiedWindow[] = "WHelper:getWindowValue - unknown window";

} // namespace paramtext

#endif
