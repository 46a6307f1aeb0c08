// What the split program's application object does: start-up, the command
// line, the Split command, the delete-originals setting and the About box.
// It is attached to the wx application object (zepsplitapp.cpp) and
// handles the application's commands there; the window tests attach it to
// their own application object.
#ifndef SPLIT_ZEPSPLITPROGRAM_H
#define SPLIT_ZEPSPLITPROGRAM_H

#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "split/splitcmdline.h"
#include "split/zepsplit.h"

class HelpBookController;
class WZEPSplit;

class ZEPSplitProgram {
public:
    ZEPSplitProgram();
    ~ZEPSplitProgram();
    ZEPSplitProgram(const ZEPSplitProgram&) = delete;
    ZEPSplitProgram& operator=(const ZEPSplitProgram&) = delete;

    // Handles the application's commands (start-up, Split, Exit, About) on
    // the application object until Detach.
    void Attach(wxEvtHandler* app);
    void Detach();

    // Sets the program's name and icon for the toolkit, keeps the command
    // line and queues the start-up command to the application.
    void Initialise(int argc, const char* const* argv);

    void OnCreateMainWindow(wxCommandEvent& event);
    void ParseCommandLine();
    void OnSplit(wxCommandEvent& event);
    // The delimiter (TWKEx when it is not one character) and the four paths
    // (false after the first blank one's error box).
    bool CheckInputs();
    void RunSplit();
    void ReportSplitFailure(const wxString& message);
    void LoadSettings();
    void SaveSettings();
    void OnMainWindowClose();
    void OnMenuExit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    // F1 in the window: the main program's help book, which lies beside
    // this program, at the split program's page.
    void ShowHelp();
    // The help book's path; empty (the default) for the one beside the
    // running program.
    void SetHelpBook(const std::string& path) { helpBook_ = path; }

    WZEPSplit* GetWindow() const { return window_; }
    // Called by the window as it goes.
    void WindowGone(WZEPSplit* window);

    // 0 when the command line was accepted and the last split that ran
    // finished (or none ran); 1 otherwise, so a calling run can tell.
    int ExitStatus() const;

private:
    void destroyWindow();

    wxEvtHandler* app_ = nullptr;
    // Its window goes with the program's window.
    std::unique_ptr<HelpBookController> help_;
    std::string helpBook_;
    WZEPSplit* window_ = nullptr;
    std::vector<std::string> arguments_;
    SplitCommandLine commandLine_;
    ZEPSplit splitter_;
    bool commandLineRefused_ = false;
    // Set while the program must end by itself (-a -i).
    bool endsByItself_ = false;
    bool splitFailed_ = false;
    bool busy_ = false;
};

// Answers a command line that cannot be taken before the toolkit opens the
// display: the reason and the usage on standard error and, with -a, the
// reason in the trace as its error box. The program's exit status (1).
int RefuseSplitCommandLine(const SplitCommandLine& commandLine);

#endif
