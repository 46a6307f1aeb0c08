// The print preview frame with its export button, without a printer set up.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "guitoolkit/preview.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"
#include "tests/core/testutil.h"
#include "tests/guitest/guitest.h"
#include "tests/guitest/mnemonics.h"

namespace {

const int kExportCommand = 7301;

// A one-page report.
class SmallReport : public wxPrintout {
public:
    SmallReport() : wxPrintout(wxASCII_STR("Small report")) {}
    bool HasPage(int page) override { return page == 1; }
    void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override
    {
        *minPage = *maxPage = *from = *to = 1;
    }
    bool OnPrintPage(int) override
    {
        wxDC* dc = GetDC();
        FitThisSizeToPageMargins(wxSize(600, 800), wxPageSetupDialogData());
        dc->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
        dc->DrawText(wxASCII_STR("Run Statistics"), 40, 40);
        dc->SetFont(wxFont(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
        const char* lines[] = {"Records read      1,204", "Records written   1,198", "Dropped               6"};
        int y = 90;
        for (const char* line : lines) {
            dc->DrawText(wxASCII_STR(line), 40, y);
            y += 22;
        }
        dc->DrawLine(40, 80, 560, 80);
        return true;
    }
};

// Where each button of the bar sits in its row.
int indexInRow(wxWindow* window)
{
    wxSizer* row = window->GetContainingSizer();
    for (size_t i = 0; row != nullptr && i < row->GetItemCount(); ++i)
        if (row->GetItem(i)->GetWindow() == window)
            return static_cast<int>(i);
    return -1;
}

void closeFrame(wxFrame* frame)
{
    frame->Close(true);
    guitest::ProcessEvents();
}

TEST(PreviewFrame, ExportSitsAfterPrintAndSendsItsCommand)
{
    int received = 0;
    auto onCommand = [&](wxCommandEvent& e) {
        ++received;
        EXPECT_EQ(e.GetEventType(), wxEVT_BUTTON);
    };
    wxTheApp->Bind(wxEVT_BUTTON, onCommand, kExportCommand);
    wxPrintData printData;
    wxPreviewAndExportFrame* frame = ShowPrintPreview(nullptr, new SmallReport, new SmallReport, &printData,
                                                      "Run Statistics", 70, kExportCommand);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(WxToWin1252(frame->GetTitle()), "Run Statistics");
    EXPECT_GE(frame->GetSize().x, 640);
    EXPECT_GE(frame->GetSize().y, 480);
    EXPECT_EQ(frame->GetControlBar()->GetPrintPreview()->GetZoom(), 70);
    auto* bar = dynamic_cast<wxPreviewAndExportControlBar*>(frame->GetControlBar());
    ASSERT_NE(bar, nullptr);
    wxWindow* print = bar->FindWindow(wxID_PREVIEW_PRINT);
    wxButton* exportButton = bar->GetExportButton();
    ASSERT_NE(print, nullptr);
    ASSERT_NE(exportButton, nullptr);
    EXPECT_EQ(WxToWin1252(exportButton->GetLabelText()), "Export...");
    EXPECT_EQ(guitest::MnemonicFaults(frame), std::vector<std::string>());
    EXPECT_EQ(exportButton->GetContainingSizer(), print->GetContainingSizer());
    EXPECT_EQ(indexInRow(exportButton), indexInRow(print) + 1);
    // The print button's height, as far as GTK lets a text button shrink.
    EXPECT_NEAR(exportButton->GetSize().y, print->GetSize().y, 2);
    // Its text is not clipped.
    EXPECT_GE(exportButton->GetSize().x, exportButton->GetBestSize().x);
    EXPECT_FALSE(guitest::SaveScreenshot(frame, "preview_with_export").empty());

    wxCommandEvent press(wxEVT_BUTTON, wxPreviewAndExportControlBar::ExportButtonId);
    press.SetEventObject(exportButton);
    exportButton->GetEventHandler()->ProcessEvent(press);
    guitest::ProcessEvents();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(frame->IsShown());
    // The zoom is left alone: wx's own bar zooms in on its id 9.
    EXPECT_EQ(frame->GetControlBar()->GetPrintPreview()->GetZoom(), 70);
    wxTheApp->Unbind(wxEVT_BUTTON, onCommand, kExportCommand);
    closeFrame(frame);
}

TEST(PreviewFrame, NoExportButtonWithoutItsIdOrWithoutPrint)
{
    struct Case {
        bool printable;
        int exportId;
        const char* title;
        const char* shownTitle;
    } cases[] = {
        {true, wxPreviewAndExportFrame::NoExport, "Report", "Report"},
        {false, kExportCommand, nullptr, "Print Preview And Export"},
        {false, wxPreviewAndExportFrame::NoExport, "Caf\xE9", "Caf\xE9"},
    };
    for (const Case& c : cases) {
        wxPrintData printData;
        wxPreviewAndExportFrame* frame = CreatePrintPreview(
            nullptr, new SmallReport, c.printable ? new SmallReport : nullptr, &printData, c.title, 100, c.exportId);
        EXPECT_FALSE(frame->IsShown());
        EXPECT_EQ(WxToWin1252(frame->GetTitle()), c.shownTitle);
        auto* bar = dynamic_cast<wxPreviewAndExportControlBar*>(frame->GetControlBar());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetExportButton(), nullptr);
        EXPECT_EQ(bar->FindWindow(wxPreviewAndExportControlBar::ExportButtonId), nullptr);
        EXPECT_EQ(bar->FindWindow(wxID_PREVIEW_PRINT) != nullptr, c.printable);
        EXPECT_NE(bar->FindWindow(wxID_PREVIEW_NEXT), nullptr);
        closeFrame(frame);
    }
}

// A preview that says it cannot be used, and notes that it was deleted.
class UnusablePreview : public wxPrintPreview {
public:
    UnusablePreview(bool* deleted, wxPrintDialogData* data)
        : wxPrintPreview(new SmallReport, nullptr, data), deleted_(deleted)
    {
    }
    ~UnusablePreview() override { *deleted_ = true; }
    bool IsOk() const override { return false; }

private:
    bool* deleted_;
};

TEST(PreviewFrame, NothingOrAnUnusablePreviewOpensNoWindow)
{
    size_t windows = wxTopLevelWindows.GetCount();
    EXPECT_EQ(raisedText([] { CreatePreviewFrame(nullptr, nullptr, "x", 100, -3); }),
              "Error: Nothing to preview");
    EXPECT_EQ(raisedText([] { ShowPrintPreview(nullptr, nullptr, new SmallReport, nullptr, "x", 100, -3); }),
              "Error: Nothing to preview");
    bool deleted = false;
    wxPrintDialogData data;
    EXPECT_EQ(raisedText([&] { CreatePreviewFrame(new UnusablePreview(&deleted, &data), nullptr, "x", 100, -3); }),
              "Error: Unable to preview - maybe the printer is not setup");
    EXPECT_TRUE(deleted);
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
}

wxPoint centreOf(const wxRect& r)
{
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

// The preview stands in the middle of the window it was opened from, the
// same each time; a modal dialog opened over it (as Print opens the print
// dialog) hands the keyboard back to it, so that Esc closes it at once,
// though the preview keeps the window it was opened from disabled.
TEST(PreviewFrame, OpensOverItsOwnerAndHasTheKeysAfterADialog)
{
    InstallFocusReturn();
    wxFrame* owner = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Owner"), wxPoint(30, 40), wxSize(720, 560));
    owner->Show();
    guitest::SettleInput();
    wxPrintData printData;
    wxPoint firstAt;
    for (int round = 0; round < 2; ++round) {
        wxPreviewAndExportFrame* frame = ShowPrintPreview(owner, new SmallReport, new SmallReport, &printData,
                                                          "Report", 100, wxPreviewAndExportFrame::NoExport);
        guitest::SettleInput();
        EXPECT_FALSE(owner->IsEnabled());
        wxPoint centre = centreOf(frame->GetScreenRect()), ownerCentre = centreOf(owner->GetScreenRect());
        EXPECT_NEAR(centre.x, ownerCentre.x, 2) << round;
        EXPECT_NEAR(centre.y, ownerCentre.y, 2) << round;
        if (round == 0)
            firstAt = frame->GetPosition();
        else
            EXPECT_EQ(frame->GetPosition(), firstAt);

        {
            guitest::NativeDialogAnswered answered("Print");
            wxDialog dialog(frame, wxID_ANY, wxASCII_STR("Print"));
            dialog.CallAfter([&dialog] {
                // The dialog has the keyboard while it is open.
                dialog.SetFocus();
                dialog.EndModal(wxID_CANCEL);
            });
            dialog.ShowModal();
        }
        guitest::SettleInput();
        wxWindow* focus = wxWindow::FindFocus();
        ASSERT_NE(focus, nullptr) << round;
        EXPECT_EQ(wxGetTopLevelParent(focus), frame) << round;

        wxWeakRef<wxFrame> preview(frame);
        wxUIActionSimulator keyboard;
        keyboard.Char(WXK_ESCAPE);
        guitest::SettleInput();
        EXPECT_TRUE(!preview || !preview->IsShown()) << round;
        if (preview)
            closeFrame(preview);
        EXPECT_TRUE(owner->IsEnabled());
    }
    owner->Destroy();
    guitest::ProcessEvents();
}

} // namespace
