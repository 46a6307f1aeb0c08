#include "core/runmode.h"

#include "core/twkex.h"

void Runmode::Start()
{
    if (IsRunning())
        throw TWKEx("Unable to restart run as it is still runnning");
    state = RUNNING;
    changeMode = (changeMode == 2) ? 3 : 1;
}

void Runmode::Interrupt()
{
    if (!IsRunning())
        throw TWKEx("Unable to interrupt run as it is not runnning");
    state = INTERRUPTED;
}

void Runmode::Complete()
{
    if (!IsRunning())
        throw TWKEx("Unable to complete run as it is not runnning");
    state = COMPLETE;
    changeMode = (changeMode == 3) ? 2 : 0;
}

void Runmode::Reset()
{
    if (IsRunning())
        throw TWKEx("Runmode cannot reset states whilst running.");
    state = IDLE;
    changeMode = 0;
}

void Runmode::SettingsChanged()
{
    if (IsRunning())
        throw TWKEx("Runmode cannot change settings whilst running.");
    changeMode = (changeMode == 1) ? 3 : 2;
    if (state == INTERRUPTED || state == CHANGED)
        state = CHANGED;
}
