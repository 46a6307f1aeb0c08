// The help book as built beside the program: every page reads as HTML with
// its title, the contents and index lead to pages, and every topic the
// setup-editing panels record in the online-help map is there, anchor and all.
#include "tests/mainwindow/panel_fixture.h"

#include <set>
#include <utility>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpdata.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>

#include "mainwindow/dbselect.h"
#include "mainwindow/helpbook.h"
#include "mainwindow/inputmap.h"
#include "mainwindow/onlinehelp.h"
#include "mainwindow/outputmap.h"

namespace {

const char kBook[] = QUORRA_BIN_DIR "/quorrasort.htb";

// A help controller holding the built book, and a window to read its pages in.
class HelpBookTest : public ServicePanelTest {
protected:
    void SetUp() override
    {
        ServicePanelTest::SetUp();
        static bool archives = false;
        if (!archives) {
            wxFileSystem::AddHandler(new wxArchiveFSHandler);
            archives = true;
        }
        host_ = new wxFrame(nullptr, wxID_ANY, S("host"), wxDefaultPosition, wxSize(600, 400));
        help_.reset(new HelpBookController(host_));   // also teaches wx to read the pages
        ASSERT_TRUE(help_->AddBook(wxFileName(wxString::FromUTF8(kBook)), false));
        html_ = new wxHtmlWindow(host_);
    }
    void TearDown() override
    {
        help_.reset();
        host_->Destroy();
        ServicePanelTest::TearDown();
    }

    // Loads the page ("page.htm" or "page.htm#anchor") of the book; its title,
    // or "" when it did not load. A missing anchor fails the test.
    wxString Load(const wxString& topic)
    {
        wxString page = topic.BeforeFirst(wxT('#'));
        wxString anchor = topic.AfterFirst(wxT('#'));
        if (!html_->LoadPage(wxString::FromUTF8(kBook) + S("#zip:") + page))
            return wxString();
        if (!anchor.empty()) {
            EXPECT_NE(html_->GetInternalRepresentation()->Find(wxHTML_COND_ISANCHOR, &anchor), nullptr)
                << "no anchor " << anchor << " in " << page;
        }
        return html_->GetOpenedPageTitle();
    }

    wxFrame* host_ = nullptr;
    std::unique_ptr<HelpBookController> help_;
    wxHtmlWindow* html_ = nullptr;
};

TEST_F(HelpBookTest, EveryPageReadsAsHtmlWithItsTitle)
{
    const wxHtmlHelpDataItems& contents = help_->GetHelpData()->GetContentsArray();
    ASSERT_GE(contents.size(), 8u);
    std::set<wxString> pages;
    for (size_t i = 0; i < contents.size(); ++i) {
        const wxHtmlHelpDataItem& item = contents[i];
        wxString title = Load(item.page);
        EXPECT_FALSE(title.empty()) << item.page;
        EXPECT_FALSE(title.Contains(S(".htm"))) << item.page;   // the location stands in for a missing title
        // Read as plain text, the page would show its tags ("<- Remove" is a
        // button's label).
        EXPECT_FALSE(html_->ToText().Contains(S("</"))) << item.page;
        pages.insert(item.page.BeforeFirst(wxT('#')));
    }
    // The index leads to pages of the contents only.
    const wxHtmlHelpDataItems& index = help_->GetHelpData()->GetIndexArray();
    EXPECT_GE(index.size(), contents.size());
    for (size_t i = 0; i < index.size(); ++i) {
        const wxHtmlHelpDataItem& item = index[i];
        EXPECT_EQ(pages.count(item.page.BeforeFirst(wxT('#'))), 1u) << item.name << " -> " << item.page;
    }
    host_->Show();
    guitest::SaveScreenshot(host_, "help_page");
}

TEST_F(HelpBookTest, EveryTopicThePanelsRecordHasAPage)
{
    Table(PSRun::INPUT_SLOT, File("in.csv", "Name,Postcode\r\nAnn,ZZ1\r\n"), DAT::MODE_READ_RANDOM);
    Table(PSRun::OUTPUT_SLOT, dir_ + "/out.csv", DAT::MODE_WRITE_SEQUENTIAL);
    OnlineHelpMap& map = GetOnlineHelpMap();
    int before = map.GetCount();
    new WDBSelectEx(run_.get(), true, host_);
    new WDBSelectEx(run_.get(), false, host_);
    new InputMappingPanel(run_.get(), PSRun::INPUT_SLOT, host_);
    new OutputMappingPanel(run_.get(), PSRun::INPUT_SLOT, host_);
    std::set<wxString> topics;
    for (int i = before; i < map.GetCount(); ++i) {
        const OnlineHelpMap::HelpEntry& e = map.GetEntry(i);
        wxString topic = wxString::FromUTF8(e.page.c_str());
        if (e.anchor.length() > 0)
            topic += S("#") + wxString::FromUTF8(e.anchor.c_str());
        topics.insert(topic);
    }
    EXPECT_GE(topics.size(), 10u);   // four panels, the output panel's controls by anchor
    for (const wxString& topic : topics)
        EXPECT_FALSE(Load(topic).empty()) << topic;
}

// The help window takes the wanted size where the screen has room and the
// middle of the work area.
TEST(FitHelpWindowTest, StaysInsideTheWorkArea)
{
    struct Case {
        wxRect area;
        wxSize wanted;
        wxRect expected;
    } cases[] = {
        {{0, 0, 1280, 1024}, {800, 600}, {240, 212, 800, 600}},
        {{0, 0, 800, 600}, {1000, 700}, {0, 0, 800, 600}},          // larger than the screen
        {{1280, 24, 1024, 744}, {800, 600}, {1392, 96, 800, 600}},  // a second screen below a panel
        {{0, 0, 640, 480}, {800, 300}, {0, 90, 640, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitHelpWindow(c.area, c.wanted), c.expected)
            << c.area.x << "," << c.area.y << " " << c.wanted.x << "x" << c.wanted.y;
}

}  // namespace

// The help window closes from the keyboard: Esc, and Ctrl+W.
TEST_F(HelpBookTest, EscapeOrCtrlWClosesTheHelpWindow)
{
    struct Key {
        int code;
        int modifiers;
    } keys[] = {{WXK_ESCAPE, wxMOD_NONE}, {'W', wxMOD_CONTROL}};
    for (const Key& k : keys) {
        ASSERT_TRUE(help_->DisplayContents());
        wxFrame* frame = help_->GetFrame();
        ASSERT_NE(frame, nullptr);
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = k.code;
        key.m_controlDown = (k.modifiers & wxMOD_CONTROL) != 0;
        key.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(key);
        guitest::ProcessEvents();
        EXPECT_EQ(help_->GetFrame(), nullptr) << "key " << k.code;
    }
}
