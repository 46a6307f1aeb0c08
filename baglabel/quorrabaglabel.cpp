// The bag-label program: its main window, started with the bag file the
// command line names.
#include <clocale>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "baglabel/errors.h"
#include "core/dat.h"
#include "baglabel/frmmain.h"
#include "baglabel/util.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/assertbox.h"
#include "guitoolkit/winhelpers.h"

namespace {

std::string commandLine;

}  // namespace

// Outside the nameless namespace: wx's wxGetApp() names the class.
class BagLabelApp : public wxApp {
public:
    bool Initialize(int& argc, wxChar** argv) override { return StartWindowSystem(*this, argc, argv); }
    wxLayoutDirection GetLayoutDirection() const override { return ProgramLayoutDirection(*this); }

    // wx's own command-line parser is not used.
    bool OnInit() override
    {
        // The run labels show today's date in the locale's short format;
        // numbers in the layout boxes are read the same in every locale.
        std::setlocale(LC_TIME, "");
        AppName = wxASCII_STR(kProgramTitle);
        InstallAssertBox();
        InstallFocusReturn();
        InstallReadableSelection();
        // A bag file a killed run left in its commit is ended as its data
        // source answers.
        AskDataSourcesOfLeftCommits();
        auto* frame = new FrmMain;
        frame->Show();
        if (frame->startUp(commandLine)) return true;
        // Closing saves the settings on the way out.
        frame->Close(true);
        return false;
    }

    // A failure that left a window's handler is told, and the window stays.
    bool OnExceptionInMainLoop() override { return ReportEventException(); }
};

wxIMPLEMENT_APP_NO_MAIN(BagLabelApp);

int main(int argc, char** argv)
{
    commandLine = Util_CommandLine(argc, argv);
    return wxEntry(argc, argv);
}
