// The bag-label program's main window: start-up (settings, font check,
// lookup library, customer table, the bag file of the command line), the
// page layout with its scaled drawing, and the commands. Closing it saves
// the settings and ends the program.
#ifndef BAGLABEL_FRMMAIN_H
#define BAGLABEL_FRMMAIN_H

#include <memory>
#include <string>

#include <wx/frame.h>

#include "baglabel/layoutview.h"
#include "baglabel/page.h"

class BagLabelSession;
class WxPrintDestination;
class wxPanel;
class wxTextCtrl;
class wxDC;
class wxColour;

class FrmMain : public wxFrame {
public:
    enum {
        // Menu items and the tool bar's buttons alike.
        IdOpen = wxID_OPEN,
        IdPreview = 3201,
        IdPrint = wxID_PRINT,
        IdExit = wxID_EXIT,
        IdReset = 3202,
        IdDate = 3203,
        IdPreferences = wxID_PREFERENCES,
        IdAbout = wxID_ABOUT,
        IdLayout = 3204,
        // The ten layout boxes.
        IdPageMarginLeft = 3210,
        IdPageMarginRight,
        IdPageMarginTop,
        IdPageMarginBottom,
        IdLabelMarginLeft,
        IdLabelMarginRight,
        IdLabelMarginTop,
        IdLabelMarginBottom,
        IdNumLabelsAcross,
        IdNumLabelsDown
    };

    // libraryDir: where the lookup library is looked for first, "" for the
    // program's own directory.
    explicit FrmMain(const std::string& libraryDir = std::string());
    ~FrmMain() override;

    // The start-up after the window is shown. False when the program is to
    // end: the reason was shown; closing the window then saves the settings.
    bool startUp(const std::string& commandLine);

    BagLabelSession& session() { return *session_; }
    WxPrintDestination* destination() const { return destination_.get(); }

    // What the layout boxes hold, and the geometry for printing made of them.
    PageLayoutTexts layoutTexts() const;
    void setLayoutTexts(const PageLayoutTexts& texts);
    PageGeometry getPageGeometry() const;
    const LayoutView& layoutView() const { return view_; }

    void loadRegistry();
    void saveRegistry();
    void refreshLayout();
    void updateControls();
    // Opens the bag file the command line names: the arguments joined and
    // trimmed; nothing for an empty one.
    void openCommandLineFile(const std::string& commandLine);
    // Asks about labels beyond the page's right or bottom margin; true to go on.
    bool checkLabelOverflow();

private:
    void buildMenus();
    void buildToolBar();
    wxPanel* buildControls();
    wxTextCtrl* layoutBox(wxWindow* parent, int id, bool margin);

    void onCommand(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onPaintLayout(wxPaintEvent& event);

    void openBagFile();
    // Print and preview: checks, the print settings, then the window.
    void showPrintWindow(bool preview);
    void showPreferences();

    std::unique_ptr<BagLabelSession> session_;
    std::unique_ptr<WxPrintDestination> destination_;
    wxPanel* layout_ = nullptr;
    wxTextCtrl* boxes_[10] = {};
    LayoutView view_;
    double frameWidthTwips_ = 0;
    double frameHeightTwips_ = 0;
};

// Draws the layout view: the page with its shadow, the label boxes and the
// dotted page margins, on background.
void DrawLayoutView(wxDC& dc, const LayoutView& view, const wxColour& background);

extern const char* const kArialMissing;  // "Please install the 'Arial' font!"

#endif
