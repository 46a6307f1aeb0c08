// The application object of quorrasort: the toolkit's application built on
// the hub (orvsort.h). It fixes the program's identity, the search path for
// services, the command line and the registry configuration, and in OnInit
// creates the main window, starts the services, shows the window, loads a
// setup file named on the command line and, with autorun, queues the run.
#ifndef APP_ORVSORTV3_H
#define APP_ORVSORTV3_H

#include <memory>

#include <wx/app.h>
#include <wx/icon.h>
#include <wx/timer.h>

#include "app/ui/orvsort.h"

class OrvsortV3 : public wxApp, public Orvsort {
public:
    OrvsortV3();
    ~OrvsortV3() override;

    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    int OnRun() override;
    // A failure that left a window's handler is told, and the window stays
    // with the setup as it was; a run that must end by itself ends failed.
    bool OnExceptionInMainLoop() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    wxLayoutDirection GetLayoutDirection() const override;

    void OnSettingsChanged(wxCommandEvent& event);
    void OnSignalTimer(wxTimerEvent& event);

    // Whether the command line asked for the usage text (the program then
    // ends without an error); read after the application object is gone.
    static bool HelpShown() { return helpShown_; }

protected:
    std::unique_ptr<StartupSplash> CreateSplash() override;

private:
    wxIcon icon_;
    // Watches for an ending signal while no run serves events.
    wxTimer signalTimer_;
    static bool helpShown_;
};

#endif
