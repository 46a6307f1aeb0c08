// The one main() of every window test program; see guitest.h.
#include "tests/guitest/guitest.h"
#include "tests/guitest/ownxserver.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <gtk/gtk.h>

#include <cstdint>

#include <gtest/gtest.h>
#include <wx/app.h>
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
        // A round trip to the X server first: input a test sent through it
        // (wxUIActionSimulator) is then queued here before we dispatch.
        gdk_display_sync(gdk_display_get_default());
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
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    // A busy display may take a while to map the window and give it its size.
    for (int i = 0; i < 200; ++i) {
        ProcessEvents();
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gtk_widget_get_mapped(widget) && gdk && gdk_window_is_viewable(gdk) &&
            gtk_widget_get_allocated_width(widget) > 1)
            break;
        wxMilliSleep(10);
    }
    // GTK works out styles and layout on its frame clock, not at once: ask
    // for a repaint and wait for the frame that does it (one whole cycle of
    // the clock runs within one dispatch), or the picture may be taken of a
    // window GTK has not laid out yet.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
        const gint64 first = gdk_frame_clock_get_frame_counter(clock);
        window->Refresh();
        for (int i = 0; i < 200 && gdk_frame_clock_get_frame_counter(clock) <= first; ++i) {
            ProcessEvents();
            wxMilliSleep(5);
        }
    }
    ProcessEvents();
    // GTK draws the window into an image of our own: other tests' windows
    // on the shared display may lie on top of it, so the screen is no
    // source, and raising the window would take the keyboard focus from a
    // test that needs it.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    if (width <= 1 || height <= 1)
        return std::string();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    wxImage image(width, height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // RGB24 is one native-endian 32-bit word per pixel: 0x00RRGGBB.
            uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
            image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
        }
    }
    cairo_surface_destroy(surface);
    std::string path = OutputDir() + "/" + name + ".png";
    return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) ? path : std::string();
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
    pid_t ownDisplay = 0;
    bool wantOwnDisplay = false;
    for (int i = 1; i < argc; ++i)
        wantOwnDisplay = wantOwnDisplay || std::strcmp(argv[i], "--own-display") == 0;
    // Tests that type real keys need the keyboard focus, which any window
    // another test shows on a shared display may take.
    if (wantOwnDisplay) {
        ownDisplay = guitest::StartOwnXServer();
        if (ownDisplay < 0) {
            std::fprintf(stderr, "gui test: cannot start Xvfb for a display of its own\n");
            return 1;
        }
    }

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
    // The desktop's own files (the recent files list) stay the test's too.
    ::setenv("XDG_DATA_HOME", (tempRoot + "/data").c_str(), 1);

    // GTK first, on its own: when many test programs start at once on one
    // display, starting it inside wx's start-up now and then failed; here a
    // failed try can be repeated (wx then finds GTK running).
    bool gtkUp = false;
    for (int attempt = 0; attempt < 50 && !(gtkUp = gtk_init_check(nullptr, nullptr)); ++attempt)
        ::usleep(100 * 1000);
    if (!gtkUp)
        std::fprintf(stderr, "gui test: GTK cannot open the display \"%s\"\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    wxApp::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!gtkUp || !wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "gui test: cannot start the window system (is DISPLAY set?)\n");
        removeTree(tempRoot);
        guitest::StopOwnXServer(ownDisplay);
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
    guitest::StopOwnXServer(ownDisplay);
    return result;
}
