// Helpers of the window tests. How to write one:
//
//  1. In tests/<folder>/CMakeLists.txt:
//       quorra_gui_test(my_window_test SOURCES my_window_test.cpp LIBS guitoolkit)
//     Add FOCUS when a test needs the keyboard focus (Tab, typed keys):
//     the other tests share one display, where any window shown may take
//     the focus, so each FOCUS test starts an Xvfb of its own (the program's
//     argument --own-display) and takes a CTest resource lock.
//     Do not add a main(): the shared one starts the wx application without
//     a main window, points XDG_CONFIG_HOME and XDG_CONFIG_DIRS at empty
//     temporary folders (emptied again before every test, removed at the
//     end), turns wx assertions into test failures and closes windows a
//     test left open. Under CTest the tests run under xvfb-run -a when no
//     display is set (scripts/test does that).
//  2. Write plain TEST()s. Create windows with new (wx owns them); drive
//     them by direct calls and synthetic events, e.g.
//       wxCommandEvent press(wxEVT_BUTTON, 6610);
//       frame->GetEventHandler()->ProcessEvent(press);
//     then guitest::ProcessEvents() to run what was queued and delete
//     windows ended with Destroy(). A window that writes into a variable
//     when deleted (an owner pointer) must be deleted before that variable
//     goes out of scope.
//  3. Never wait for a person. Message boxes: set TraceFilePath
//     (guitoolkit/appglobals.h) and compare the trace file. Other modal
//     dialogs: end them with wx/testing.h, e.g.
//       wxTEST_DIALOG(RunMyDialog(), wxExpectModal<wxMessageDialog>(wxYES));
//     and for dialogs whose answer is a member (the toolkit's own) with
//     guitest::ExpectPress (tests/guitest/expect.h). A modal dialog that
//     nothing answers fails the test and is closed at once.
//  4. Save a picture of every window you test:
//       guitest::SaveScreenshot(frame, "frame_with_buttons");
//     It lands in guitest::OutputDir() (build/test-output/<program>/);
//     look at it before landing.
#ifndef TESTS_GUITEST_GUITEST_H
#define TESTS_GUITEST_GUITEST_H

#include <string>

class wxWindow;

namespace guitest {

// Runs queued events, idle handlers and deferred window deletions.
void ProcessEvents();

// After keys or clicks sent through wxUIActionSimulator (tests marked
// FOCUS; Raise() the frame first so that the X server sends it the keys):
// runs what the server delivered, waiting a little for late events.
void SettleInput();

// This test program's output folder, created on first use.
std::string OutputDir();

// Shows the window and saves a picture of it, drawn by GTK whatever lies
// on top of it on the screen, as <OutputDir>/<name>.png. Returns the file's
// path, empty on failure.
std::string SaveScreenshot(wxWindow* window, const std::string& name);

// A dialog that the test answers on the toolkit's own side (GTK's print
// dialog, which wx shows from its ShowModal): while one of these lives, a
// modal dialog with this title is shown instead of failing the test.
class NativeDialogAnswered {
public:
    explicit NativeDialogAnswered(const std::string& title);
    ~NativeDialogAnswered();
    NativeDialogAnswered(const NativeDialogAnswered&) = delete;
    NativeDialogAnswered& operator=(const NativeDialogAnswered&) = delete;

private:
    std::string title_;
};

// The temporary folders behind XDG_CONFIG_HOME and XDG_CONFIG_DIRS.
std::string UserConfigDir();
std::string MachineConfigDir();
// Empties both (done before every test).
void ClearSettings();

} // namespace guitest

#endif
