// The one main() of every window test program; see guitest.h.
#include "tests/guitest/guitest.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

namespace {

std::string tempRoot;

class TestApp : public wxApp {
public:
    // wxApp's own OnInit would parse GoogleTest's arguments and refuse them.
    bool OnInit() override { return true; }
};

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

void removeTree(const std::string& dir)
{
    ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void emptyFolder(const std::string& dir)
{
    removeTree(dir);
    ::mkdir(dir.c_str(), 0700);
}

void closeLeftWindows()
{
    for (wxWindowList::compatibility_iterator n = wxTopLevelWindows.GetFirst(); n; n = n->GetNext())
        n->GetData()->Destroy();
    guitest::ProcessEvents();
}

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data()
        << " " << msg.utf8_str().data();
}

// A modal dialog that no expectation of the test answered would wait for a
// person until CTest's timeout: fail the test and close the dialog instead.
// Hooks registered later (wxTEST_DIALOG's) are asked first.
std::multiset<std::string> nativeAnswered;

class NoPersonHere : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        if (nativeAnswered.count(dialog->GetTitle().utf8_string()))
            return wxID_NONE;
        ADD_FAILURE() << "a modal dialog was shown with nobody to answer it: \""
                      << dialog->GetTitle().utf8_str().data() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Each test starts with empty settings and leaves no window behind.
class Isolation : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { guitest::ClearSettings(); }
    void OnTestEnd(const ::testing::TestInfo&) override { closeLeftWindows(); }
};

} // namespace

namespace guitest {

NativeDialogAnswered::NativeDialogAnswered(const std::string& title) : title_(title)
{
    nativeAnswered.insert(title_);
}

NativeDialogAnswered::~NativeDialogAnswered()
{
    nativeAnswered.erase(nativeAnswered.find(title_));
}

void ProcessEvents()
{
    for (int i = 0; i < 3; ++i) {
        wxTheApp->Yield(false);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

void SettleInput()
{
    for (int i = 0; i < 10; ++i) {
        ProcessEvents();
        wxMilliSleep(10);
    }
}

std::string OutputDir()
{
    std::string dir = std::string(QUORRA_TEST_OUTPUT_ROOT) + "/" + program_invocation_short_name;
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            ::mkdir(dir.substr(0, i).c_str(), 0777);
    return dir;
}

std::string SaveScreenshot(wxWindow* window, const std::string& name)
{
    window->Show();
    window->Raise();
    // Give the X server time to map and expose the window before reading it.
    for (int i = 0; i < 5; ++i) {
        ProcessEvents();
        window->Update();
        wxMilliSleep(20);
    }
    wxSize size = window->GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return std::string();
    wxBitmap bitmap(size.x, size.y);
    {
        wxClientDC screen(window);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    }
    std::string path = OutputDir() + "/" + name + ".png";
    return bitmap.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) ? path : std::string();
}

std::string UserConfigDir()
{
    return tempRoot + "/user";
}

std::string MachineConfigDir()
{
    return tempRoot + "/machine";
}

void ClearSettings()
{
    emptyFolder(UserConfigDir());
    emptyFolder(MachineConfigDir());
}

} // namespace guitest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest does so at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorra-gui-XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        std::perror("gui test: temporary folder");
        return 1;
    }
    tempRoot = pattern;
    guitest::ClearSettings();
    ::setenv("XDG_CONFIG_HOME", guitest::UserConfigDir().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", guitest::MachineConfigDir().c_str(), 1);

    wxApp::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "gui test: cannot start the window system (is DISPLAY set?)\n");
        removeTree(tempRoot);
        return 1;
    }
    wxInitAllImageHandlers();
    wxSetAssertHandler(failOnAssert);
    NoPersonHere noPersonHere;
    noPersonHere.Register();
    ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation);

    int result = RUN_ALL_TESTS();

    closeLeftWindows();
    noPersonHere.Unregister();
    wxTheApp->OnExit();
    wxEntryCleanup();
    removeTree(tempRoot);
    return result;
}
