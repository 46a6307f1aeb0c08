// The main window's run windows: the run information window, the
// unfinished and out-of-range parameters windows, and the mapping windows a
// failed check opens.
#include <wx/app.h>
#include <wx/display.h>

#include "app/ui/orvsort.h"
#include "app/psrun.h"
#include "app/ui/wrun.h"
#include "core/twkex.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/refreshframe.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "mainwindow/onlinehelp.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/setupsummary.h"
#include "mainwindow/wunset.h"

namespace {

const char kUnableRunDialog[] = "Unable to initialise dialog: ";

} // namespace

void OrvSortMainWindow::ShowRunWindow(std::shared_ptr<PSRun> run, std::shared_ptr<RunInfo> info, bool hidden)
{
    if (runFrame_ != nullptr) {
        if (runPanel_ != nullptr && runPanel_->GetRunInfo() == info) {
            runFrame_->Raise();
            return;
        }
        // The window of a run before, left open: it would go on showing
        // that run's figures while this one fills its own. A window for this
        // run takes its place.
        runFrame_->Destroy();
        runFrame_ = nullptr;
        runPanel_ = nullptr;
    }
    auto* frame = new RefreshableFrame(&runFrame_, this, wxID_ANY, wxASCII_STR("Run Information"),
                                       wxDefaultPosition, wxSize(440, 400), wxCAPTION | wxFRAME_FLOAT_ON_PARENT, 0);
    try {
        runPanel_ = new WRun(run.get(), info, hub().GetRunmode(), wxASCII_STR("&Stop"), frame->GetPanelParent());
        frame->SetPanel(runPanel_);
        // Esc closes the window once the run is over, as its Close does
        // (the button is disabled while the run goes on).
        BindEscapeTo(frame, WRun::CloseId);
        AddHelpPage(frame, "run.htm");
        frame->CentreOnParent();
        if (!hidden) {
            frame->Show();
            runPanel_->FitFrame();
        }
    } catch (const TWKEx& e) {
        runPanel_ = nullptr;
        frame->Destroy();
        ShowErrorBox(this, wxASCII_STR(kUnableRunDialog) + Win1252ToWx(e.GetText()));
    }
}

WRun* OrvSortMainWindow::GetRunPanel()
{
    // The frame's record clears itself when wx deletes the frame.
    if (runFrame_ == nullptr)
        runPanel_ = nullptr;
    return runPanel_;
}

void OrvSortMainWindow::CloseRunWindow()
{
    if (runFrame_ != nullptr) {
        runFrame_->Destroy();
        runFrame_ = nullptr;
    }
    runPanel_ = nullptr;
}

void OrvSortMainWindow::EndRunDisplay()
{
    SetBusy(false);
    if (WRun* panel = GetRunPanel()) {
        panel->SetRunning(false);
        panel->TakeKeyboard();
    }
    // The operator chose to exit during the run: close now that it has
    // stopped, from the event loop rather than inside the run's caller.
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        CallAfter([this] { Close(false); });
    }
}

void OrvSortMainWindow::showUnset(RefreshableFrame*& record, int kind, const char* title,
                                  std::shared_ptr<PSRun> run, bool unattended)
{
    if (record != nullptr) {
        record->Raise();
        return;
    }
    auto* frame = new RefreshableFrame(&record, this, wxID_ANY, wxASCII_STR(title), wxDefaultPosition,
                                       wxSize(440, 400),
                                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER |
                                           wxFRAME_FLOAT_ON_PARENT,
                                       wxOK);
    auto* panel = new WUnset(run.get(), static_cast<WUnset::Kind>(kind), GetServicePage(-1),
                             frame->GetPanelParent());
    frame->SetPanel(panel);
    AddHelpPage(frame, "unset.htm");
    // Beside the main window: the operator completes the parameters it
    // lists on the main window's page, which it must not cover.
    int display = wxDisplay::GetFromWindow(this);
    wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    frame->Move(PlaceBeside(GetRect(), frame->GetSize(), screen));
    frame->Show();
    if (unattended) {
        panel->DefaultAll();
        panel->Refresh();
    }
}

void OrvSortMainWindow::ShowUnfinishedParameters(std::shared_ptr<PSRun> run, bool unattended)
{
    showUnset(unfinishedFrame_, WUnset::Unfinished, "Unfinished Parameters", run, unattended);
}

void OrvSortMainWindow::ShowOutOfRangeParameters(std::shared_ptr<PSRun> run)
{
    showUnset(outOfRangeFrame_, WUnset::OutOfRange, "Out Of Range Parameters", run, false);
}

void OrvSortMainWindow::OpenInputMappings()
{
    wxCommandEvent event(wxEVT_MENU, InputMappings);
    OnInputMappings(event);
}

void OrvSortMainWindow::OpenOutputMappings()
{
    wxCommandEvent event(wxEVT_MENU, OutputMappings);
    OnOutputMappings(event);
}
