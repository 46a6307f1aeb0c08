/*
 * Adapts the UTIL argument and log functions to the class layer, turning their integer results
 * into bool and a missing value into TWKEx. The switch calls count 0 as found, while the value
 * calls pass through checkValues, where zero or more means found. The calls that take switches and
 * options hand argc to the library by address, so the caller's count can change with the vector.
 */
#include "core/cmdline.h"

#include "core/twkex.h"
#include "util/args.h"
#include "util/diag.h"

void SetDiagnostics(int level, const char* file)
{
    DIAG_SetLevel(level);
    DIAG_SetOutput(file ? file : DIAG_STDERR);
}

bool ArgTakeSwitch(int& argc, char** argv, const char* shortForm, const char* longForm)
{
    return UTIL_ArgTakeSwitch(&argc, argv, shortForm, longForm) == 0;
}

bool ArgTakeSwitchInRange(int& argc, char** argv, int start, int& end, const char* shortForm,
                          const char* longForm)
{
    return UTIL_ArgTakeSwitchInRange(&argc, argv, start, &end, shortForm, longForm) == 0;
}

static bool checkValues(int result, const char* shortForm)
{
    // This test has to come before the sign test below, or an option given without its value could
    // be reported as absent.
    if (result == UTIL_ARG_NOVALUE)
        throw TWKEx("UTIL", KPString::format("No value given for option '%s'", shortForm ? shortForm : "").c_str());
    return result >= 0;
}

bool ArgTakeOptionValues(int& argc, char** argv, const char* shortForm, const char* longForm,
                         char** values, int n)
{
    return checkValues(UTIL_ArgTakeValues(&argc, argv, shortForm, longForm, values, n), shortForm);
}

bool ArgTakeOptionValue(int& argc, char** argv, const char* shortForm, const char* longForm,
                        KPString& value)
{
    char* v = nullptr;
    bool found = ArgTakeOptionValues(argc, argv, shortForm, longForm, &v, 1);
    // When the option is absent, value is left untouched, so a default set by the caller survives.
    if (found)
        value = v;
    return found;
}

bool ArgTakeOptionValuesInRange(int& argc, char** argv, int start, int& end, const char* shortForm,
                                const char* longForm, char** values, int n)
{
    return checkValues(
        UTIL_ArgTakeValuesInRange(&argc, argv, start, &end, shortForm, longForm, values, n), shortForm);
}

int ArgCountOptions(int argc, char** argv)
{
    return UTIL_ArgCountOptions(&argc, argv);
}

char* ArgNthOption(int argc, char** argv, int n)
{
    return UTIL_ArgNthOption(&argc, argv, n);
}
