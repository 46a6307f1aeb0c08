#include "guitoolkit/unattended.h"

#include <cstdio>
#include <memory>

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"

namespace {

const char kWouldWait[] = "the window \"%s\" would wait for a person; the unattended run ends";

std::function<void()>& endFunction()
{
    static auto &end = *new std::function<void()>();  // kept to the process's end
    return end;
}

// Sees every modal dialog (the toolkit's boxes, file choosers, wx's own)
// before it shows.
class RefusingHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        std::string title = dialog != nullptr ? WxToWin1252(dialog->GetTitle()) : std::string();
        char reason[512];
        std::snprintf(reason, sizeof reason, kWouldWait, title.c_str());
        RefuseUnattended(reason);
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

std::unique_ptr<RefusingHook>& hook()
{
    static std::unique_ptr<RefusingHook> h;
    return h;
}

} // namespace

void SetUnattendedEnd(std::function<void()> end)
{
    endFunction() = std::move(end);
    if (endFunction() && !hook()) {
        hook() = std::make_unique<RefusingHook>();
        hook()->Register();
    } else if (!endFunction() && hook()) {
        hook()->Unregister();
        hook().reset();
    }
}

bool IsUnattendedEnd()
{
    return static_cast<bool>(endFunction());
}

void RefuseUnattended(const std::string& reason)
{
    std::fprintf(stderr, "%s: %s\n", WxToWin1252(AppName).c_str(), reason.c_str());
    std::fflush(stderr);
    if (endFunction())
        endFunction()();
}
