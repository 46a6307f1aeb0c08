/*
 * Runs the main window, where ten text boxes describe the page and a picture beside them shows how
 * the labels fall on it. An edit in a box leads to refreshLayout, which computes view_ from the
 * box texts, the label size in the settings and the destination's printable area; the paint
 * handler and the overflow check only read that result. Menu and tool bar commands meet in
 * onCommand, which updates the controls afterwards unless the window is closing. Preview and print
 * share showPrintWindow and are enabled while a bag file is open. The constructor builds the
 * window, and startUp then loads the saved layout and the data files.
 */
#include "baglabel/frmmain.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "baglabel/dlgabout.h"
#include "baglabel/dlgdate.h"
#include "baglabel/dlgpreferences.h"
#include "baglabel/dlgpreview.h"
#include "baglabel/dlgprint.h"
#include "baglabel/errors.h"
#include "baglabel/fontcheck.h"
#include "baglabel/forms/wxprint.h"
#include "baglabel/regsettings.h"
#include "baglabel/session.h"
#include "baglabel/util.h"
#include "baglabel/wxui.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

const char* const kArialMissing = "Please install the 'Arial' font!";

namespace {

constexpr int kWindowWidthTwips = 8000;
// The layout frame's drawing area.
constexpr int kLayoutWidthTwips = 3600;
constexpr int kLayoutHeightTwips = 5000;

// The layout boxes in the order of PageLayoutTexts and of their ids.
std::string PageLayoutTexts::*const kBoxes[10] = {
    &PageLayoutTexts::pageMarginLeft,  &PageLayoutTexts::pageMarginRight,  &PageLayoutTexts::pageMarginTop,
    &PageLayoutTexts::pageMarginBottom, &PageLayoutTexts::labelMarginLeft, &PageLayoutTexts::labelMarginRight,
    &PageLayoutTexts::labelMarginTop,  &PageLayoutTexts::labelMarginBottom, &PageLayoutTexts::labelsAcross,
    &PageLayoutTexts::labelsDown};

// The Date button's picture: a calendar leaf with a red band on top.
wxBitmap calendarImage()
{
    wxBitmap bmp(16, 16, 24);
    wxMemoryDC dc(bmp);
    // This grey is also the mask colour set at the end, which makes the area around the leaf
    // transparent. The two must stay equal, and nothing drawn on the leaf may use it.
    dc.SetBackground(wxBrush(wxColour(240, 240, 240)));
    dc.Clear();
    dc.SetPen(wxPen(wxColour(90, 90, 90)));
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(1, 2, 14, 13);
    dc.SetBrush(wxBrush(wxColour(200, 40, 40)));
    dc.DrawRectangle(1, 2, 14, 4);
    dc.SetPen(wxPen(wxColour(120, 120, 120)));
    for (int y = 8; y <= 12; y += 2)
        for (int x = 3; x <= 12; x += 3) dc.DrawPoint(x, y);
    // The bitmap has to leave the device context before it is converted to an image.
    dc.SelectObject(wxNullBitmap);
    wxImage img = bmp.ConvertToImage();
    img.SetMaskColour(240, 240, 240);
    return wxBitmap(img);
}

wxBitmap toolImage(const char* id)
{
    return wxArtProvider::GetBitmap(wxASCII_STR(id), wxASCII_STR(wxART_TOOLBAR), wxSize(16, 16));
}

}  // namespace

FrmMain::FrmMain(const std::string& libraryDir)
    : wxFrame(nullptr, wxID_ANY, wxASCII_STR(kProgramTitle), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    // The session comes first because the layout and the controls read its settings and its bag
    // file. The callback given to the hooks shows the preferences and saves at once, so changes
    // made there do not wait for the window to close.
    session_ = std::make_unique<BagLabelSession>(MakeUiHooks(this,
                                                             [this] {
                                                                 showPreferences();
                                                                 saveRegistry();
                                                             }),
                                                 libraryDir);
    // updateControls needs the menu bar, the tool bar and the status bar. The status bar is
    // created last of the three, so its presence shows that the others exist too.
    session_->ui.loaded = [this] {
        if (GetStatusBar() != nullptr) updateControls();
    };
    // May be null when there is no destination; getPageGeometry then falls back to A4, and the
    // print windows are handed a null pointer.
    destination_ = WxPrintDestination::find();

    buildMenus();
    buildToolBar();
    CreateStatusBar();
    wxPanel* controls = buildControls();
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(controls, wxSizerFlags(1).Expand());
    // The width goes through the sizer: a frame resized after its size
    // hints gives GTK's tool bar a first allocation too narrow for it.
    top->SetMinSize(wxSize(TwipsToPixelsX(kWindowWidthTwips), -1));
    SetSizer(top);
    top->SetSizeHints(this);
    Centre();

    // Tool bar clicks arrive as menu events with the same ids, so this one binding serves both.
    Bind(wxEVT_MENU, &FrmMain::onCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &FrmMain::onClose, this);
    refreshLayout();
    updateControls();
}

FrmMain::~FrmMain() = default;

// The ids are shared with the tool bar. updateControls switches the print and preview entries in
// both places by id, so a new command that depends on an open file has to be added there too.
void FrmMain::buildMenus()
{
    auto* file = new wxMenu;
    file->Append(IdOpen, wxASCII_STR("&Open...\tCtrl+O"));
    file->AppendSeparator();
    file->Append(IdPreview, wxASCII_STR("Pa&ge Preview"));
    file->Append(IdPrint, wxASCII_STR("&Print...\tCtrl+P"));
    file->AppendSeparator();
    file->Append(IdExit, wxASCII_STR("E&xit\tCtrl+Q"));
    auto* options = new wxMenu;
    options->Append(IdReset, wxASCII_STR("Reset Values"));
    options->AppendSeparator();
    options->Append(IdDate, wxASCII_STR("Collection Date"));
    options->AppendSeparator();
    options->Append(IdPreferences, wxASCII_STR("Preferences"));
    auto* help = new wxMenu;
    help->Append(IdAbout, wxASCII_STR((std::string("A&bout ") + kProgramTitle + "...").c_str()));
    auto* bar = new wxMenuBar;
    bar->Append(file, wxASCII_STR("&File"));
    bar->Append(options, wxASCII_STR("&Options"));
    bar->Append(help, wxASCII_STR("&Help"));
    SetMenuBar(bar);
}

void FrmMain::buildToolBar()
{
    wxToolBar* tb = CreateToolBar(wxTB_HORIZONTAL | wxTB_TEXT | wxTB_FLAT);
    tb->AddTool(IdOpen, wxASCII_STR("Open"), toolImage(wxART_FILE_OPEN));
    tb->AddTool(IdPrint, wxASCII_STR("Print"), toolImage(wxART_PRINT));
    tb->AddTool(IdPreview, wxASCII_STR("Page"), toolImage(wxART_FIND));
    tb->AddTool(IdDate, wxASCII_STR("Date"), calendarImage());
    // The tools show up only after Realize, so it follows the last AddTool.
    tb->Realize();
}

// Creates one box and files it in boxes_ by its distance from IdPageMarginLeft. The ten ids must
// therefore be consecutive and in the order of kBoxes: page margins 0 to 3, label margins 4 to 7,
// counts 8 and 9. An id out of that run would land on another box's place or outside the array.
wxTextCtrl* FrmMain::layoutBox(wxWindow* parent, int id, bool margin)
{
    auto* box = new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxSize(TwipsToPixelsX(800), -1));
    if (margin) box->SetMaxLength(6);
    FilterNumberKeys(box, margin);
    SelectAllOnFocus(box);
    // Typing recomputes the picture at once. Texts set with ChangeValue send no such event, so
    // code that uses it must refresh the layout itself.
    box->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { refreshLayout(); });
    boxes_[id - IdPageMarginLeft] = box;
    return box;
}

wxPanel* FrmMain::buildControls()
{
    auto* panel = new wxPanel(this);

    auto* layoutFrame = new wxStaticBoxSizer(wxVERTICAL, panel, wxASCII_STR("Page Layout"));
    layout_ = new wxPanel(layoutFrame->GetStaticBox(), IdLayout, wxDefaultPosition,
                          wxSize(TwipsToPixelsX(kLayoutWidthTwips), TwipsToPixelsY(kLayoutHeightTwips)));
    // Tells wx that the paint handler covers the whole panel, so the background is not erased
    // first, which would flicker.
    layout_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    layout_->Bind(wxEVT_PAINT, &FrmMain::onPaintLayout, this);
    layout_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        refreshLayout();
        // Skip lets the default size handling run as well.
        e.Skip();
    });
    layoutFrame->Add(layout_, wxSizerFlags(1).Expand());

    // A frame of four margin boxes in two rows, or of the two counts.
    auto grid = [this](wxStaticBoxSizer* frame, int firstId, int count, const char* const* labels, bool margin) {
        auto* g = new wxFlexGridSizer(4, wxSize(6, 6));
        for (int i = 0; i < count; ++i) {
            g->Add(new wxStaticText(frame->GetStaticBox(), wxID_ANY, wxASCII_STR(labels[i])),
                   wxSizerFlags().CentreVertical().Right());
            // Caption i goes with id firstId + i, so the captions must keep the order of the ids:
            // with the label margins, "Top:" is i = 2 and fills boxes_[6].
            g->Add(layoutBox(frame->GetStaticBox(), firstId + i, margin));
        }
        frame->Add(g, wxSizerFlags().Border(wxALL, 6));
        return frame;
    };
    static const char* const sides[] = {"Left:", "Right:", "Top:", "Bottom:"};
    static const char* const counts[] = {"Across:", "Down:"};
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(grid(new wxStaticBoxSizer(wxVERTICAL, panel, wxASCII_STR("Page Margins (millimetres)")),
                    IdPageMarginLeft, 4, sides, true),
               wxSizerFlags().Expand());
    right->Add(grid(new wxStaticBoxSizer(wxVERTICAL, panel, wxASCII_STR("Label Margins (millimetres)")),
                    IdLabelMarginLeft, 4, sides, true),
               wxSizerFlags().Expand().Border(wxTOP, 8));
    right->Add(grid(new wxStaticBoxSizer(wxVERTICAL, panel, wxASCII_STR("Number of Labels")), IdNumLabelsAcross, 2,
                    counts, false),
               wxSizerFlags().Expand().Border(wxTOP, 8));
    // Both counts start at 1, so the first picture has a label to show before any saved layout is
    // loaded.
    boxes_[8]->ChangeValue(wxASCII_STR("1"));
    boxes_[9]->ChangeValue(wxASCII_STR("1"));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(layoutFrame, wxSizerFlags(1).Expand().Border(wxALL, 8));
    row->Add(right, wxSizerFlags().Border(wxTOP | wxRIGHT | wxBOTTOM, 8));
    panel->SetSizer(row);
    return panel;
}

// Gives the texts just as typed, without checking them. Judging the counts is left to
// countRefusal, before printing.
PageLayoutTexts FrmMain::layoutTexts() const
{
    PageLayoutTexts t;
    for (int i = 0; i < 10; ++i) t.*kBoxes[i] = WxToWin1252(boxes_[i]->GetValue());
    return t;
}

void FrmMain::setLayoutTexts(const PageLayoutTexts& t)
{
    // ChangeValue sends no text event, so the picture is computed once at the end from the
    // complete set, not ten times from a mix of old and new texts.
    for (int i = 0; i < 10; ++i) boxes_[i]->ChangeValue(Win1252ToWx(t.*kBoxes[i]));
    refreshLayout();
}

// Depends on three things that change separately: the boxes, the destination and the label size in
// the settings. Code that changes one of them must call refreshLayout, or view_ goes stale.
PageGeometry FrmMain::getPageGeometry() const
{
    double w = destination_ ? destination_->printableWidthTwips() : kA4WidthTwips;
    double h = destination_ ? destination_->printableHeightTwips() : kA4HeightTwips;
    const Settings& s = session_->settings;
    return Page_FromLayout(layoutTexts(), w, h, s.labelWidthMm, s.labelHeightMm);
}

void FrmMain::loadRegistry()
{
    // The present texts go in with the call, and what t holds afterwards is put back into the
    // boxes.
    PageLayoutTexts t = layoutTexts();
    VizOdaverur_LoadSettings(session_->settings, t);
    setLayoutTexts(t);
}

void FrmMain::saveRegistry()
{
    VizOdaverur_SaveSettings(session_->settings, layoutTexts());
}

// Returns false when the registry step throws, Arial is missing or the data files do not open. A
// bag file that fails to load does not count: openCommandLineFile reports its own errors, and the
// program still starts.
bool FrmMain::startUp(const std::string& commandLine)
{
    try {
        // The saved settings are loaded before the data files are opened, so openDataFiles runs
        // with them in place.
        loadRegistry();
        updateControls();
        std::string face = "Arial";
        double size = 0;
        if (!Util_IsFontInstalled(face, size)) {
            ShowProgramError(this, kArialMissing);
            return false;
        }
        if (!session_->openDataFiles()) return false;
        openCommandLineFile(commandLine);
        return true;
    } catch (const std::exception& e) {
        ShowProgramError(this, e.what());
        return false;
    }
}

void FrmMain::openCommandLineFile(const std::string& commandLine)
{
    // Quotes are part of the name: a quoted path names no file.
    std::string path = Util_Trim(commandLine);
    // Without a file name there is nothing to load, and the controls keep the state startUp gave
    // them.
    if (path.empty()) return;
    try {
        session_->loadBagFile(path);
    } catch (const std::exception& e) {
        ShowProgramError(this, e.what());
    }
    // Runs after a failed load as well, so the status bar and the print commands follow what the
    // session really has open.
    updateControls();
}

void FrmMain::refreshLayout()
{
    // Does nothing until both the picture panel and the session exist, as size events can reach it
    // while the window is being built.
    if (!layout_ || !session_) return;
    wxSize px = layout_->GetClientSize();
    frameWidthTwips_ = PixelsToTwipsX(px.x);
    frameHeightTwips_ = PixelsToTwipsY(px.y);
    view_ = Layout_Compute(getPageGeometry(), true, frameWidthTwips_, frameHeightTwips_);
    // Only marks the panel for repainting; the drawing happens later in onPaintLayout, from the
    // view_ stored just above.
    layout_->Refresh();
}

void FrmMain::updateControls()
{
    refreshLayout();
    bool open = session_->bagFile.isOpen();
    for (int id : {IdPrint, IdPreview}) {
        GetMenuBar()->Enable(id, open);
        GetToolBar()->EnableTool(id, open);
    }
    SetStatusText(open ? wxASCII_STR("Bag file \"") + PathToWx(session_->bagFile.fileName()) + wxASCII_STR("\" open.")
                       : wxASCII_STR("Bag file not open."));
}

// Returns true when the labels fit or the user accepts each overflow. The right edge is asked
// about first, and a refusal there skips the question about the bottom. No is the default button,
// and an answer other than Yes stops the printing. It judges view_, so the layout must have been
// refreshed since the last change.
bool FrmMain::checkLabelOverflow()
{
    if (Layout_OverflowsRight(view_) &&
        ShowProgramMessage(this, kOverflowRight, wxYES | wxNO | wxICON_EXCLAMATION, wxID_NO) != wxID_YES)
        return false;
    if (Layout_OverflowsBottom(view_) &&
        ShowProgramMessage(this, kOverflowBottom, wxYES | wxNO | wxICON_EXCLAMATION, wxID_NO) != wxID_YES)
        return false;
    return true;
}

void FrmMain::onCommand(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case IdOpen:
        openBagFile();
        break;
    case IdPreview:
        showPrintWindow(true);
        break;
    case IdPrint:
        showPrintWindow(false);
        break;
    case IdExit:
        Close();
        // Returns without updateControls, because onClose has already asked for the window to be
        // destroyed.
        return;
    case IdReset: {
        // Puts the default texts of PageLayoutTexts into the boxes. The label size in the settings
        // is not touched, and the registry keeps the old layout until the next saveRegistry.
        PageLayoutTexts fresh;
        setLayoutTexts(fresh);
        break;
    }
    case IdDate: {
        DlgDate dlg(this, *session_);
        dlg.ShowModal();
        break;
    }
    case IdPreferences:
        showPreferences();
        break;
    case IdAbout: {
        DlgAbout dlg(this, session_->sortData.library);
        dlg.ShowModal();
        break;
    }
    default:
        event.Skip();
        return;
    }
    updateControls();
}

void FrmMain::onClose(wxCloseEvent&)
{
    // Saving comes before Destroy because the layout is read from the text boxes. Handling the
    // close event replaces wx's default, so Destroy has to be called here.
    saveRegistry();
    Destroy();
}

void FrmMain::openBagFile()
{
    wxFileDialog dlg(this, wxASCII_STR("Open"), wxString(), wxString(),
                     wxASCII_STR("Bag files (*.bag)|*.bag|All files (*.*)|*.*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    CentreNativeDialog(&dlg);
    if (dlg.ShowModal() != wxID_OK) return;
    try {
        session_->loadBagFile(WxToPath(dlg.GetPath()));
    } catch (const std::exception& e) {
        ShowProgramError(this, e.what());
    }
    // Reached after a successful and a failed load alike, so an exception cannot leave the window
    // busy.
    session_->ui.setBusy(false);
}

namespace {

// Why a count box does not give a page its labels; empty when it does. A
// text that is no number, or a number past the counts a page takes, is
// refused as such: read as 0, it would be told as no label at all.
std::string countRefusal(const std::string& text, const char* what)
{
    const int kMostLabels = 32767;  // counts are 16-bit whole numbers
    std::string t = Util_Trim(text);
    // The limit is 32767.5 because a fraction below it still rounds to 32767: "32767.4" passes and
    // "32767.5" is refused. An empty text skips this test and is told below as no labels.
    if (!t.empty() && (!Util_IsNumber(t) || Util_SafeCDbl(t) >= kMostLabels + 0.5))
        return std::string("The number of labels ") + what + " is not valid\r\nEnter a number between 1 and " +
               std::to_string(kMostLabels) + ".";
    if (Util_SafeCInt(t) < 1)
        return kNoLabelsPerPage;
    return std::string();
}

} // namespace

void FrmMain::showPrintWindow(bool preview)
{
    // The order matters: the counts are checked first, then the user is asked about overflow, and
    // only then does the printer get its first page and geometry. A refusal on the way leaves the
    // printer as it was.
    try {
        PageLayoutTexts texts = layoutTexts();
        std::string refusal = countRefusal(texts.labelsAcross, "across");
        if (refusal.empty())
            refusal = countRefusal(texts.labelsDown, "down");
        // Without a slot on the page there is nothing to lay labels on.
        if (!refusal.empty()) {
            ShowProgramError(this, refusal.c_str());
            return;
        }
        PageGeometry g = getPageGeometry();
        if (!checkLabelOverflow()) return;
        session_->printer.setFirstPage(1);
        session_->printer.setGeometry(g);
        if (preview) {
            DlgPreview dlg(this, *session_, destination_.get());
            dlg.ShowModal();
        } else {
            DlgPrint dlg(this, *session_, destination_.get());
            dlg.ShowModal();
        }
    } catch (const std::exception& e) {
        ShowProgramError(this, e.what());
    }
}

void FrmMain::showPreferences()
{
    DlgPreferences dlg(this, session_->settings, session_->ui);
    dlg.ShowModal();
    // The label size is part of the settings, so the picture is computed again however the dialog
    // was closed.
    refreshLayout();
}

void FrmMain::onPaintLayout(wxPaintEvent&)
{
    // A paint handler must create a wxPaintDC even if it draws nothing; otherwise the area stays
    // marked for repainting on some platforms.
    wxPaintDC dc(layout_);
    DrawLayoutView(dc, view_, layout_->GetParent()->GetBackgroundColour());
}

// Draws from back to front: background, shadow, page, labels, margins. It uses nothing but its
// arguments, so it can draw a view on a device context other than the window's.
void DrawLayoutView(wxDC& dc, const LayoutView& view_, const wxColour& background)
{
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    auto rect = [](const TwipsRect& r) {
        // A side is at least one pixel long, so a very small label still shows.
        return wxRect(TwipsToPixelsX(r.x), TwipsToPixelsY(r.y), std::max(1, TwipsToPixelsX(r.width)),
                      std::max(1, TwipsToPixelsY(r.height)));
    };
    // A view without a page leaves just the cleared background.
    if (view_.outline.width <= 0) return;
    // The page, white with a shadow.
    wxRect page = rect(view_.outline);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(128, 128, 128)));
    // The shadow is the page's rectangle moved 3 pixels right and down; the white page then covers
    // all but its right and lower edges.
    dc.DrawRectangle(page.x + 3, page.y + 3, page.width, page.height);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(page);
    // The labels, then the page margins dotted over them. A label that does
    // not fit is cut at the page's edge: the paper ends there.
    wxDCClipper onPage(dc, page);
    dc.SetPen(wxPen(wxColour(40, 70, 140)));
    dc.SetBrush(wxBrush(wxColour(200, 215, 245)));
    for (const TwipsRect& r : view_.labels) dc.DrawRectangle(rect(r));
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    // The transparent brush keeps the labels visible inside the margin rectangle. It is left out
    // when the margins leave no area between them, and the clipping to the page still holds for
    // it.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    if (view_.margin.width > 0 && view_.margin.height > 0) dc.DrawRectangle(rect(view_.margin));
}
