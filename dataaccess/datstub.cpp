// The ADO driver module: it registers nothing until an engine stands
// behind it, so its database types are absent.
#include "dataaccess/datint.h"

// No ADO engine yet: the module does not start, so its types are absent.
datmodule *ADO_RegisterModule() { return nullptr; }

void ADO_TerminateModule() {}
