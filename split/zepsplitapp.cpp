// The split program's entry: the wx application object wxZEPSplit, with the
// program's own behaviour chained behind it (zepsplitprogram.h).
#include <cstdio>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "core/twkex.h"
#include "guitoolkit/assertbox.h"
#include "guitoolkit/winhelpers.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "split/splitcmdline.h"
#include "split/zepsplitprogram.h"

namespace {

// The command line as the process got it: paths are bytes, and wx would
// convert them through the locale on the way in.
int rawArgc = 0;
char** rawArgv = nullptr;
bool endsByItself = false;

} // namespace

class wxZEPSplit : public wxApp {
public:
    ~wxZEPSplit() override = default;

    bool Initialize(int& argc, wxChar** argv) override
    {
        return StartWindowSystem(*this, argc, argv, endsByItself);
    }

    wxLayoutDirection GetLayoutDirection() const override { return ProgramLayoutDirection(*this); }

    // wx's own command-line parser is not used.
    bool OnInit() override
    {
        InstallAssertBox();
        InstallFocusReturn();
        InstallReadableSelection();
        program_.Attach(this);
        try {
            program_.Initialise(rawArgc, rawArgv);
        } catch (TWKEx& e) {
            ShowErrorBox(nullptr, PathToWx(e.GetText()));
        }
        return true;
    }

    // A failed split or a refused command line ends the process with 1.
    int OnRun() override
    {
        int status = wxApp::OnRun();
        return status != 0 ? status : program_.ExitStatus();
    }

    // A failure that left a window's handler is told, and the window stays.
    bool OnExceptionInMainLoop() override { return ReportEventException(); }

    int OnExit() override
    {
        program_.Detach();
        return wxApp::OnExit();
    }

private:
    ZEPSplitProgram program_;
};

wxIMPLEMENT_APP_NO_MAIN(wxZEPSplit);

int main(int argc, char** argv)
{
    // Answered before the toolkit opens the display, so it needs none.
    if (SplitHelpAsked(argc, argv)) {
        std::fputs(SplitUsage().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // So is the settling of a folder's left commits: no window takes part.
    int settled = SettleFromCommandLine(argc, argv);
    if (settled >= 0)
        return settled;
    // So is a command line that cannot be taken: nothing would be split, and
    // a box saying so would wait for a person who may not be there.
    SplitCommandLine commandLine = ParseSplitCommandLine(argc, argv);
    if (!commandLine.Accepted())
        return RefuseSplitCommandLine(commandLine);
    rawArgc = argc;
    rawArgv = argv;
    endsByItself = commandLine.EndsByItself();
    int status = wxEntry(argc, argv);
    // Without a window system nothing was split: a failure like any other.
    return WindowSystemFailed() ? 1 : status;
}
