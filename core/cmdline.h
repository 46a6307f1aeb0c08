// Class-layer wrappers of the argument-vector helpers and the diagnostics
// settings: a missing option value becomes an exception.
#ifndef CORE_CMDLINE_H
#define CORE_CMDLINE_H

#include "core/kpstring.h"

// Level threshold and destination of the utility library's log; a null
// file selects standard error.
void SetDiagnostics(int level, const char* file);

// True when the switch was present (every occurrence is removed).
bool ArgTakeSwitch(int& argc, char** argv, const char* shortForm, const char* longForm);
bool ArgTakeSwitchInRange(int& argc, char** argv, int start, int& end, const char* shortForm,
                          const char* longForm);

// True when the option was found with its n values (the option and its
// values are removed); false when absent. A missing value throws TWKEx
// ("UTIL", "No value given for option '<short form>'").
bool ArgTakeOptionValues(int& argc, char** argv, const char* shortForm, const char* longForm,
                         char** values, int n);
bool ArgTakeOptionValue(int& argc, char** argv, const char* shortForm, const char* longForm,
                        KPString& value);
bool ArgTakeOptionValuesInRange(int& argc, char** argv, int start, int& end, const char* shortForm,
                                const char* longForm, char** values, int n);

int ArgCountOptions(int argc, char** argv);
char* ArgNthOption(int argc, char** argv, int n);

#endif
