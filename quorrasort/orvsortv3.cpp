#include "quorrasort/orvsortv3.h"

#include <cstdio>

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/stdpaths.h>

#include "app/mainwindowops.h"
#include "app/ui/toolkitlinks.h"
#include "core/twkex.h"
#include "engine/llpsstore.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/assertbox.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/regconfig.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/unattended.h"
#include "guitoolkit/winhelpers.h"

#include "quorrasort/quorrasort.xpm"

bool OrvsortV3::helpShown_ = false;

namespace {

const int kExitRefused = -1;   // 255 to the parent, as a failed run
const int kSignalPollMs = 200;

// Drops what it is given.
class NoOutput : public wxMessageOutput {
protected:
    void Output(const wxString&) override {}
};

// Whether the command line asks for a run that ends by itself (autorun with
// -d or -k), known before the toolkit starts and parses it again for OnInit.
bool endsByItself(int argc, wxChar** argv)
{
    NoOutput quiet;
    wxMessageOutput* before = wxMessageOutput::Set(&quiet);
    wxCmdLineParser parser(argc, argv);
    DescribeCommandLine(parser);
    bool taken = parser.Parse(false) == 0;
    wxMessageOutput::Set(before);
    if (!taken)
        return false;
    return ReadCommandLine(parser).EndsByItself();
}

} // namespace

OrvsortV3::OrvsortV3()
{
    ProductId = 11;
    AppName = wxASCII_STR("QuorraSort");
    icon_ = wxIcon(quorrasort_xpm);
    AppIcon = &icon_;
    SetProductVersion(AppName, wxASCII_STR(kProgramVersion));
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxInitAllImageHandlers();

    std::string programDir = WxToPath(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath());
    SearchPath = BuildSearchPath(std::getenv("PATH"), WxToPath(GetProductInstallDir(AppName)),
                                 programDir);
    Bind(EVT_SETTINGS_APPLIED, &OrvsortV3::OnSettingsChanged, this);
}

OrvsortV3::~OrvsortV3()
{
    AppIcon = nullptr;
}

void OrvsortV3::OnInitCmdLine(wxCmdLineParser& parser)
{
    DescribeCommandLine(parser);
}

bool OrvsortV3::OnCmdLineParsed(wxCmdLineParser& parser)
{
    long asked = 0;
    options = ReadCommandLine(parser, &asked);
    if (options.autorun) {
        wxString program = argc > 0 ? argv[0] : wxString();
        std::string held;
        TraceFilePath = PrepareTraceFile(WxToPath(program).c_str(), &held);
        if (TraceFilePath.empty()) {
            // Another run writes its trace here: this one does not start.
            std::fprintf(stderr, "%s: %s\n", WxToWin1252(AppName).c_str(), held.c_str());
            failureTold_ = true;
            ExitNow(kExitRefused);
        }
    }
    if (!MustEndByItself()) {
        // A person ends this program as any other.
        ReleaseEndingSignals();
    } else {
        // Whatever would wait for a person ends the program instead, and
        // an ending signal ends the run with the reason in the trace, also
        // one that came before the trace was there.
        SetUnattendedEnd([this] {
            failureTold_ = true;   // the refusal said why
            ExitNow(kExitRefused);
        });
        KPString signal = EndingSignalText();
        if (signal.length() > 0) {
            ShowErrorBox(nullptr, Win1252ToWx(signal.c_str()));
            ExitNow(kExitRefused);
        }
        signalTimer_.SetOwner(this);
        Bind(wxEVT_TIMER, &OrvsortV3::OnSignalTimer, this);
        signalTimer_.Start(kSignalPollMs);
    }
    // The window is always built in its version-3 layout; the option is
    // accepted for old batch files and changes nothing.
    guiVersion = 3;
    return true;
}

bool OrvsortV3::OnCmdLineHelp(wxCmdLineParser& parser)
{
    wxMessageOutput::Get()->Output(UsageWithoutGuiVersion(parser.GetUsageString()));
    helpShown_ = true;
    return false;
}

bool OrvsortV3::OnCmdLineError(wxCmdLineParser& parser)
{
    wxMessageOutput::Get()->Output(UsageWithoutGuiVersion(parser.GetUsageString()));
    return false;
}

std::unique_ptr<StartupSplash> OrvsortV3::CreateSplash()
{
    return ShowStartupSplash(window_ != nullptr ? window_->GetFrame() : nullptr);
}

bool OrvsortV3::Initialize(int& argc, wxChar** argv)
{
    return StartWindowSystem(*this, argc, argv, endsByItself(argc, argv));
}

wxLayoutDirection OrvsortV3::GetLayoutDirection() const
{
    return ProgramLayoutDirection(*this);
}

bool OrvsortV3::OnInit()
{
    // Usage and parse errors go to standard error, as a command-line
    // program's do.
    delete wxMessageOutput::Set(new wxMessageOutputStderr);
    if (!wxApp::OnInit())
        return false;
    InstallAssertBox();
    InstallFocusReturn();
    InstallReadableSelection();

    delete wxConfigBase::Set(new RegistryConfig(wxASCII_STR("OrvelSort"),
                                                wxASCII_STR("Tarnwicke/Products"),
                                                wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE));
    MainWindowOps* main = nullptr;
    try {
        SetStateFlag(0, false);
        main = CreateMainWindow(guiVersion);
        SetTopWindow(main->GetFrame());
        InitServices(main);
        // On the screen before the setup loads: its questions are stacked
        // above the window they belong to, not hidden below it.
        ShowMainWindow();
        RaiseSplash();
        if (!options.positional.empty() && !LoadSetup(WxToPath(options.positional[0]).c_str())) {
            TellFailure();
            return false;
        }
        if (options.autorun)
            main->PostStartRun();
        return true;
    } catch (const TWKEx& e) {
        // A plug-in stopped by an ending signal fails its load; the signal
        // is the reason.
        KPString signal = EndingSignalText();
        wxString text = Win1252ToWx(signal.length() > 0 ? signal.c_str() : e.GetText());
        if (main != nullptr) {
            main->GetFrame()->Show();
            main->GetFrame()->Raise();
            ShowErrorBoxFull(0, main->GetFrame(), text, AppName, 0);
        } else if (options.autorun) {
            ShowErrorBoxFull(0, nullptr, text, AppName, 0);
        } else {
            wxMessageDialog box(nullptr, text, AppName, wxOK | wxCENTRE);
            box.ShowModal();
        }
        if (main != nullptr)
            main->GetFrame()->Destroy();
        TellFailure();
        return false;
    }
}

void OrvsortV3::OnSignalTimer(wxTimerEvent&)
{
    // A run notices the signal where it serves events; between runs (before
    // the queued run starts, say) the program ends here.
    KPString signal = EndingSignalText(runmode_.state == Runmode::COMPLETE);
    if (signal.length() == 0 || runmode_.IsRunning() || inRunSteps_ || loading_ || toolRunning_)
        return;
    signalTimer_.Stop();
    ShowErrorBox(topWindow(), Win1252ToWx(signal.c_str()));
    ExitNow(kExitRefused);
}

int OrvsortV3::OnRun()
{
    int code = wxApp::OnRun();
    // A signal that came while the program closed after its run (-d) is no
    // clean end either.
    KPString signal = EndingSignalText(runmode_.state == Runmode::COMPLETE);
    if (code == 0 && signal.length() > 0) {
        ShowErrorBox(nullptr, Win1252ToWx(signal.c_str()));
        TellFailure();
        code = kExitRefused & 0xff;
    }
    return code;
}

bool OrvsortV3::OnExceptionInMainLoop()
{
    ReportEventException();
    // Nobody is there to go on from the box.
    if (MustEndByItself())
        ExitNow(kExitRefused);
    return true;
}

void OrvsortV3::OnSettingsChanged(wxCommandEvent& event)
{
    SettingsChanged();
    event.Skip();
}
