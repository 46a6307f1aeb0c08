// The "Run Information" window's panel: a title, a status line, the run's
// statistics in titled sections of name and value rows, a gauge, and Stop
// and Close. The run owns the statistics (RunInfo) and drives the panel
// through the RunPanel operations; the panel only shows them and lets the
// operator interrupt the run.
//
// Stop is enabled exactly while the run goes, Close exactly while it does
// not. The rows shown are those that exist when the panel is built.
#ifndef APP_WRUN_H
#define APP_WRUN_H

#include <memory>

#include "app/runinfo.h"
#include "app/runsteps.h"
#include "guitoolkit/refreshpanel.h"

class Runmode;
class wxButton;
class wxGauge;
class wxStaticBoxSizer;
class wxStaticText;

class WRun : public RefreshablePanel, public RunPanel {
public:
    enum { StopId = 13002, CloseId = 13003 };

    WRun(RefresherBase* refresher, std::shared_ptr<RunInfo> info, Runmode& mode, const wxString& stopLabel,
         wxWindow* parent, int id = wxID_ANY, long style = wxTAB_TRAVERSAL,
         const wxString& name = wxASCII_STR("WRun"));

    // RunPanel.
    void SetProgress(int percent) override;
    void SetStatusText(const char* text) override;
    void UpdateValues() override;
    void SetRunning(bool running);
    bool IsRunning() const { return running_; }
    // The run is over: its shown window takes the keyboard on Close, so
    // that Return and Esc close it, wherever a question or an error box
    // asked before handed the keyboard back.
    void TakeKeyboard();
    // A run that failed: the status line says so with the reason's first
    // line, and the whole reason is shown below it, wrapped to the window's
    // width, so that the window keeps it after the error box is gone.
    void ShowFailure(const char* reason);

    // The close box during a run asks as Stop does; the window closes only
    // once the run is stopped, so a run never goes on unseen.
    bool CanClose() override;
    void Apply(bool) override {}
    void Refresh() override {}
    using RefreshablePanel::Refresh;

    // The titled boxes know their borders only once shown: the hosting
    // frame is fitted again then.
    void FitFrame();

    std::shared_ptr<RunInfo> GetRunInfo() const { return info_; }
    int GetProgress() const;
    wxString GetStatusText() const;

    virtual void OnStop(wxCommandEvent& event);
    virtual void OnCloseButton(wxCommandEvent& event);

private:
    // Asks "Stop the run?" and stops on Yes; true when the run stopped.
    bool askStop();
    // The keyboard to the button that can be pressed (Stop while the run
    // goes, else Close) when it sits nowhere in this window or on a
    // disabled control, where no key, Esc included, would reach the window.
    void giveKeyboardToButton();
    // valueLeast: the room every value label keeps, measured on the first
    // and the same for all (they share one font).
    void buildSectionBox(wxSizer* row, RunSection& section, wxSize& valueLeast);

    std::shared_ptr<RunInfo> info_;
    Runmode& mode_;
    wxStaticText* title_;
    wxStaticText* status_;
    wxStaticText* reason_;
    wxGauge* gauge_;
    wxButton* stop_;
    wxButton* close_;
    int labels_;
    bool running_;
};

#endif
