// The window helpers: path shortening, percentages, fitting texts to
// widths, sizing windows to texts and walking up to ancestors.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uilocale.h>

#include <gtk/gtk.h>

#include "guitoolkit/textedge.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/twkdialog.h"
#include "guitoolkit/winhelpers.h"
#include "tests/guitest/guitest.h"

namespace {

std::string S(const wxString& text)
{
    return WxToWin1252(text);
}

wxString W(const char* text)
{
    return Win1252ToWx(text);
}

TEST(AbbreviatePath, KeepsTheTailThatFits)
{
    struct Case {
        const char* path;
        size_t max;
        const char* shown;
    } cases[] = {
        // Exactly the limit, and shorter: unchanged.
        {"/home/ann/setup.twk", 19, "/home/ann/setup.twk"},
        {"/a/b", 40, "/a/b"},
        // Leading directories give way until the rest fits behind "/...".
        {"/home/user/documents/projects/quorra/setup.twk", 40, "/.../documents/projects/quorra/setup.twk"},
        {"/home/user/documents/projects/quorra/setup.twk", 25, "/.../quorra/setup.twk"},
        {"/home/user/documents/projects/quorra/setup.twk", 14, "/.../setup.twk"},
        // The file name alone is too long: its last characters.
        {"/data/a_very_long_customer_file_name.csv", 20, "/...er_file_name.csv"},
        // Both separators count; the result uses '/'.
        {"\\jobs\\march\\north\\input.dat", 20, "/.../north/input.dat"},
        // A drive path keeps its drive.
        {"C:\\jobs\\march\\north\\input.dat", 22, "C:/.../north/input.dat"},
        // A network path: its first remaining directory becomes "...", and
        // one directory always stays.
        {"//server/share/jobs/march/input.dat", 30, "//.../jobs/march/input.dat"},
        {"//server/share/jobs/march/input.dat", 20, "//.../input.dat"},
        {"\\\\server\\share\\input.dat", 20, "//.../input.dat"},
        // A relative path has nothing to stand before "...".
        {"jobs/march/north/input.dat", 20, ".../north/input.dat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(AbbreviatePath(W(c.path), c.max)), c.shown) << c.path << " / " << c.max;
}

TEST(FormatPercent, RoundsAndMarksTheEnds)
{
    struct Case {
        int decimals;
        long part, whole;
        const char* text;
    } cases[] = {
        {1, 5, 0, "(0.0%)"},     {1, 1, 8, "(12.5%)"},   {0, 1, 3, "(33%)"},
        {2, 10, 10, "(100%)"},   {1, 9999, 10000, "(100%)"}, {1, 1, 100000, "(<0.1%)"},
        {2, 1, 1000000, "(<0.01%)"}, {1, 0, 7, "(0.0%)"}, {0, 1, 1000, "(<1%)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(FormatPercent(c.decimals, c.part, c.whole)), c.text)
            << c.decimals << " " << c.part << "/" << c.whole;
}

TEST(PlaceBeside, ChoosesASideWithRoomAndNeverCoversTheOwner)
{
    const wxRect screen(0, 0, 1280, 1024);
    const wxSize size(440, 400);
    struct Case {
        wxRect owner;
        wxPoint at;
    } cases[] = {
        {wxRect(0, 0, 700, 565), wxPoint(700, 0)},        // right
        {wxRect(100, 700, 700, 300), wxPoint(800, 624)},  // right, kept on the screen
        {wxRect(600, 100, 700, 565), wxPoint(160, 100)},  // left
        {wxRect(0, 0, 1280, 500), wxPoint(0, 500)},       // below
        {wxRect(0, 600, 1280, 424), wxPoint(0, 200)},     // above
        {wxRect(0, 0, 1280, 1024), wxPoint(420, 312)},    // no room: over the owner
        {wxRect(300, 250, 900, 700), wxPoint(530, 400)},  // no room, the owner not at the corner
    };
    for (const Case& c : cases) {
        wxPoint at = PlaceBeside(c.owner, size, screen);
        EXPECT_EQ(at, c.at) << c.owner.x << "," << c.owner.y << " " << c.owner.width << "x" << c.owner.height;
        wxRect placed(at, size);
        EXPECT_TRUE(screen.Contains(placed));
        bool room = c.owner.width + size.x <= screen.width || c.owner.height + size.y <= screen.height;
        if (room) {
            EXPECT_FALSE(placed.Intersects(c.owner));
        }
    }
}

TEST(CentreOver, CentresOnTheOwnerInsideTheScreen)
{
    const wxRect screen(0, 0, 1280, 1024);
    struct Case {
        wxRect owner;
        wxSize size;
        wxPoint at;
    } cases[] = {
        {wxRect(100, 70, 700, 562), wxSize(669, 480), wxPoint(115, 111)},  // over the owner
        {wxRect(100, 70, 700, 562), wxSize(700, 562), wxPoint(100, 70)},   // as large: on it
        {wxRect(900, 700, 300, 300), wxSize(669, 480), wxPoint(611, 544)}, // kept on the screen
        {wxRect(100, 70, 700, 562), wxSize(1100, 840), wxPoint(0, 0)},     // larger than room
        {wxRect(0, 0, 400, 300), wxSize(1400, 1100), wxPoint(0, 0)},       // larger than the screen
        {screen, wxSize(640, 480), wxPoint(320, 272)},                     // no owner: the screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(CentreOver(c.owner, c.size, screen), c.at) << c.owner.x << "," << c.owner.y << " " << c.size.x;
    // A screen that does not start at the origin (a second display).
    EXPECT_EQ(CentreOver(wxRect(1300, 0, 200, 200), wxSize(600, 400), wxRect(1280, 0, 1024, 768)),
              wxPoint(1280, 0));
}

TEST(SmallTextHelpers, TruncateAndFilter)
{
    EXPECT_EQ(S(TruncateWithEllipsis(W("abcdef"), 6)), "abcdef");
    EXPECT_EQ(S(TruncateWithEllipsis(W("abcdefg"), 6)), "abcdef...");
    char out[32];
    FilterNameChars("Bag-1 @home_\xE9/x.y", out);
    EXPECT_STREQ(out, "Bag-1@home_xy");
}

class WindowHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, W("Helpers"));
        outer = new wxPanel(frame);
        inner = new wxPanel(outer);
        label = new wxStaticText(inner, wxID_ANY, W("x"), wxPoint(7, 9), wxSize(20, 23));
    }
    void TearDown() override
    {
        frame->Destroy();
        guitest::ProcessEvents();
    }
    wxFrame* frame;
    wxPanel* outer;
    wxPanel* inner;
    wxStaticText* label;
};

TEST_F(WindowHelpers, AncestorsStopAtTheTop)
{
    const struct {
        int levels;
        wxWindow* expected;
    } cases[] = {{0, inner}, {1, inner}, {2, outer}, {3, frame}, {9, frame}, {-1, frame}};
    for (const auto& c : cases)
        EXPECT_EQ(GetAncestorWindow(label, c.levels), c.expected) << c.levels;
    EXPECT_EQ(GetTopAncestorWindow(label), frame);
    EXPECT_EQ(GetTopAncestorWindow(frame), frame);
}

TEST_F(WindowHelpers, SizeToTextKeepsHeightAndPlace)
{
    const wxString text = W("Residue bag file");
    SizeWindowToText(label, text);
    EXPECT_EQ(label->GetSize().x, label->GetTextExtent(text + W("W")).x);
    EXPECT_EQ(label->GetSize().y, 23);
    EXPECT_EQ(label->GetPosition(), wxPoint(7, 9));
    SetHeightFromWindow(label, outer);
    EXPECT_EQ(label->GetSize().y, outer->GetSize().y);
}

TEST_F(WindowHelpers, ATextFieldSizedToATextHoldsIt)
{
    // GTK pads the text inside a field: sized for "W" and one more "W", the
    // field's text area itself must take "WW" (wx reckons the padding a
    // pixel short, which the last letter's trailing space absorbs).
    wxTextCtrl* field = new wxTextCtrl(outer, wxID_ANY, W("WW"), wxPoint(5, 40));
    SizeWindowToText(field, W("W"));
    guitest::SaveScreenshot(frame, "text_field_sized_to_text");
    GtkWidget* entry = static_cast<GtkWidget*>(field->GetHandle());
    ASSERT_TRUE(GTK_IS_ENTRY(entry));
    GdkRectangle area;
    gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
    EXPECT_GE(area.width + 1, field->GetTextExtent(W("WW")).x);
}

double luminance(const GdkRGBA& c)
{
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double contrast(const GdkRGBA& a, const GdkRGBA& b)
{
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The selected row of a list that is disabled (the table of a one-table
// file in the database windows) is drawn as the theme draws the selection of
// an enabled list, not in its pale text for disabled rows on the
// selection's colour.
TEST_F(WindowHelpers, ADisabledListKeepsItsSelectionReadable)
{
    InstallReadableSelection();
    wxListBox* list = new wxListBox(outer, wxID_ANY, wxPoint(5, 80), wxSize(160, 60));
    list->Append(W("customers"));
    list->SetSelection(0);
    list->Disable();
    frame->Show();
    guitest::ProcessEvents();
    guitest::SaveScreenshot(frame, "disabled_list_selection");
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(static_cast<GtkWidget*>(list->GetHandle())));
    ASSERT_TRUE(GTK_IS_TREE_VIEW(view));
    GtkStyleContext* style = gtk_widget_get_style_context(view);
    auto colours = [style](GtkStateFlags state, GdkRGBA& text, GdkRGBA& back) {
        gtk_style_context_save(style);
        gtk_style_context_set_state(style, state);
        gtk_style_context_get_color(style, state, &text);
        GdkRGBA* background = nullptr;
        gtk_style_context_get(style, state, "background-color", &background, nullptr);
        back = *background;
        gdk_rgba_free(background);
        gtk_style_context_restore(style);
    };
    GdkRGBA text, back, enabledText, enabledBack;
    colours(GtkStateFlags(GTK_STATE_FLAG_SELECTED | GTK_STATE_FLAG_INSENSITIVE), text, back);
    colours(GtkStateFlags(GTK_STATE_FLAG_SELECTED | GTK_STATE_FLAG_FOCUSED), enabledText, enabledBack);
    EXPECT_TRUE(gdk_rgba_equal(&text, &enabledText)) << gdk_rgba_to_string(&text);
    EXPECT_TRUE(gdk_rgba_equal(&back, &enabledBack)) << gdk_rgba_to_string(&back);
    EXPECT_GE(contrast(text, back), 3.0) << gdk_rgba_to_string(&text) << " on " << gdk_rgba_to_string(&back);
}

// A file chooser opens at a size of its own reckoning, on this screen most
// of it, and centred on a smaller parent it was pushed against the screen's
// top-left corner: it comes out no larger than its parent or half the
// screen, whichever is larger, in the middle of the parent.
TEST(NativeDialog, AFileChooserStandsOverItsParent)
{
    wxFrame* parent = new wxFrame(nullptr, wxID_ANY, W("Parent"), wxPoint(300, 250), wxSize(700, 500));
    parent->Show();
    guitest::SettleInput();
    const wxRect over = parent->GetScreenRect();
    wxRect shown;
    {
        // wx keeps a chooser's title as its message: the hooks see none.
        guitest::NativeDialogAnswered answered("");
        wxFileDialog dialog(parent, W("Load Setup"), wxString(), wxString(), W("Setup Files (*.twk)|*.twk"),
                            wxFD_OPEN);
        CentreNativeDialog(&dialog);
        dialog.CallAfter([&dialog, &shown] {
            guitest::SettleInput();
            GtkWidget* widget = static_cast<GtkWidget*>(dialog.GetHandle());
            int x = 0, y = 0, w = 0, h = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
            shown = wxRect(x, y, w, h);
            dialog.EndModal(wxID_CANCEL);
        });
        dialog.ShowModal();
    }
    EXPECT_LE(shown.width, std::max(over.width, 640)) << shown.width;
    EXPECT_LE(shown.height, std::max(over.height, 512)) << shown.height;
    EXPECT_NEAR(shown.x + shown.width / 2, over.x + over.width / 2, 4);
    EXPECT_NEAR(shown.y + shown.height / 2, over.y + over.height / 2, 4);
    parent->Destroy();
    guitest::ProcessEvents();
}

// A box asked from a panel of a window opens over that window, not over the
// main window behind it; asked from a panel of a window not shown yet, over
// the window that one was opened from.
TEST(MessageBox, StandsOverTheWindowThatAsked)
{
    wxFrame* main = new wxFrame(nullptr, wxID_ANY, W("Main"), wxPoint(0, 0), wxSize(900, 700));
    main->Show();
    wxFrame* asking = new wxFrame(main, wxID_ANY, W("Asking"), wxPoint(480, 360), wxSize(380, 280),
                                  wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT);
    wxPanel* panel = new wxPanel(asking);
    wxFrame* hidden = new wxFrame(main, wxID_ANY, W("Hidden"), wxPoint(40, 40), wxSize(200, 150));
    wxPanel* hiddenPanel = new wxPanel(hidden);
    asking->Show();
    guitest::SettleInput();
    for (wxWindow* from : {static_cast<wxWindow*>(panel), static_cast<wxWindow*>(hiddenPanel)}) {
        const wxRect over = (from == panel ? asking : main)->GetScreenRect();
        auto* box = new TWKDialog(from, W("DAT: sorted.csv (OpenTable) - File not found"), W("QuorraSort"), "OK",
                                  TWK_ICONKIND_ERROR, wxString());
        box->Show();
        guitest::SettleInput();
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(GTK_WINDOW(box->GetHandle()), &x, &y);
        gtk_window_get_size(GTK_WINDOW(box->GetHandle()), &w, &h);
        EXPECT_NEAR(x + w / 2, over.x + over.width / 2, 4) << (from == panel);
        EXPECT_NEAR(y + h / 2, over.y + over.height / 2, 4) << (from == panel);
        box->Destroy();
        guitest::ProcessEvents();
    }
    main->Destroy();
    guitest::ProcessEvents();
}

// A message naming long paths (a left commit's advice) keeps the box
// narrow: each path is broken where it would pass the box's width, after a
// '/' where it can be, so that no part of the text is cut off on a screen
// of 1,280 pixels; every character of the message is still shown.
TEST(MessageBox, LongPathsAreBrokenToTheBoxesWidth)
{
    const std::string deep = "/srv/jobs/mailing-house/customers/2026/december/week-51/very-long-job-folder-name";
    const std::string advice = "The folder '" + deep + "' holds a commit a run left unsettled (its journal '" + deep +
                               "/.quorra-run.Ab12Cd/#quorra-journal'): no file of that folder is read or written "
                               "until that commit is settled (remove the folder '" + deep + "/.quorra-run.Ab12Cd').";
    const wxString message = W(advice.c_str());
    auto* box = new TWKDialog(nullptr, message, W("QuorraVizOdaverur"), "OK", TWK_ICONKIND_ERROR, wxString());
    EXPECT_LT(box->GetSize().x, 700);
    EXPECT_EQ(box->GetMessageText(), message);
    wxStaticText* text = nullptr;
    for (wxWindow* child : box->FindWindow(TWKDialog::PanelId)->GetChildren())
        if (auto* t = dynamic_cast<wxStaticText*>(child))
            text = t;
    ASSERT_NE(text, nullptr);
    auto bare = [](wxString s) {
        s.Replace(W(" "), W(""));
        s.Replace(W("\n"), W(""));
        return s;
    };
    EXPECT_EQ(bare(text->GetLabel()), bare(message));
    for (const wxString& line : wxSplit(text->GetLabel(), '\n', '\0'))
        EXPECT_LE(text->GetTextExtent(line).x, 400) << S(line);
    box->Destroy();
    guitest::ProcessEvents();
}

TEST_F(WindowHelpers, FitToWidthEndsForAnyWidth)
{
    const wxString text = W("/home/ann/jobs/march/customers/north/input.dat");
    int full = label->GetTextExtent(text).x;
    EXPECT_EQ(FitTextToWidth(label, text, full), text);
    wxString fitted = FitTextToWidth(label, text, full / 2);
    EXPECT_LE(label->GetTextExtent(fitted).x, full / 2);
    EXPECT_EQ(S(fitted.Left(4)), "/hom");
    EXPECT_EQ(S(fitted.Right(4)), ".dat");
    EXPECT_NE(fitted.Find(W(" ... ")), wxNOT_FOUND);
    // Widths too narrow for anything end with the gap alone.
    for (int width : {0, 1, -5})
        EXPECT_EQ(S(FitTextToWidth(label, text, width)), " ... ") << width;
    EXPECT_EQ(S(FitTextToWidth(label, W("ab"), 0)), " ... ");
}

TEST_F(WindowHelpers, TitleJoinsItsParts)
{
    struct Case {
        const char* path;
        const char* extra;
        bool modified;
        const char* name;
        const char* title;
    } cases[] = {
        {"/jobs/a.twk", "", false, "", "Sort - [/jobs/a.twk]"},
        {"/jobs/a.twk", "Running", true, " Main", "Sort Main - [/jobs/a.twk *] - Running"},
        {"", "", true, "", "Sort - [*]"},
        {"", "x", false, "", "Sort - x"},
        {"/home/user/documents/projects/quorra/setup.twk", "", false, "", "Sort - [/.../documents/projects/quorra/setup.twk]"},
    };
    for (const Case& c : cases) {
        SetWindowTitle(frame, W(c.path), W(c.extra), c.modified, W(c.name), W("Sort"));
        EXPECT_EQ(S(frame->GetTitle()), c.title);
    }
}

} // namespace

// The programs lay their windows out as the toolkit would, without building
// its table of languages: under the toolkit's own locale, which they leave
// at "C", the toolkit's answer, left to right.
TEST_F(WindowHelpers, ProgramsLayOutTheirWindowsAsTheToolkitWould)
{
    ASSERT_EQ(wxUILocale::GetCurrent().GetName(), wxASCII_STR("C"));
    EXPECT_EQ(ProgramLayoutDirection(*wxTheApp), wxTheApp->wxAppBase::GetLayoutDirection());
    EXPECT_EQ(ProgramLayoutDirection(*wxTheApp), wxLayout_LeftToRight);
}
