/*
 * Lays report lines out twice through the same code. The Write methods store a row in lines_ and
 * pass it to LayoutTextLine, LayoutTableRow or Advance, which move y_ down the page and set
 * pageFull_. With no device attached, text is measured by character counts and StartPendingPage
 * notes page starts in pageStarts_. RenderPage later replays one page's rows through the same
 * methods, which then draw on dc_. The constructor leaves dc_ on its measuring device, so call
 * AttachPrintout with null, then BeginReport, before writing, and AttachPrintout with a printout
 * before RenderPage.
 */
#include "app/ui/dcreport.h"

#include <cmath>

#include <wx/printdlg.h>

#include "core/debugtrace.h"
#include "core/twkex.h"
#include "guitoolkit/textedge.h"

static const char kCannotInitialise[] = "Unable to initialise printing";
static const char kNoPrinter[] = "Unable to initialise the printer - maybe a printer is not set up?";
static const char kNoTempPreview[] = "Unable to produce temp preview";

// ======================================================================
// RepPrintout
// ======================================================================

ReportPrintout::ReportPrintout() : wxPrintout(wxASCII_STR("Printout")), documentBegun_(false) {}

bool ReportPrintout::OnBeginDocument(int startPage, int endPage)
{
    // A repeated begin reports success without reaching the base class, until EndDocument clears
    // the flag.
    if (documentBegun_)
        return true;
    documentBegun_ = true;
    return wxPrintout::OnBeginDocument(startPage, endPage);
}

void RepPrintout::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo)
{
    OnPreparePrinting();
    *minPage = *pageFrom = 1;
    *maxPage = *pageTo = 1;
    // Clears the begun flag, so that the next OnBeginDocument reaches the base class again.
    EndDocument();
}

// ======================================================================
// Font weights
// ======================================================================

wxFontWeight ReportWeightToWx(int weight)
{
    // The stored values lie below wx's scale, which starts at 100, so the argument may be of
    // either kind: 92 becomes bold, 600 passes through unchanged, and 90 or a number out of range
    // falls to normal.
    switch (weight) {
    case REPORT_WEIGHT_BOLD:
        return wxFONTWEIGHT_BOLD;
    case REPORT_WEIGHT_NORMAL + 1:
        return wxFONTWEIGHT_LIGHT;
    default:
        if (weight >= wxFONTWEIGHT_THIN && weight <= wxFONTWEIGHT_MAX)
            return static_cast<wxFontWeight>(weight);
        return wxFONTWEIGHT_NORMAL;
    }
}

// Folds wx's scale into three stored values, so a round trip loses detail: 700 and up is bold, 1
// to 300 is light, and the rest, such as 600 or 0, is normal.
int WxWeightToReport(int wxWeight)
{
    if (wxWeight >= wxFONTWEIGHT_BOLD)
        return REPORT_WEIGHT_BOLD;
    if (wxWeight > 0 && wxWeight <= wxFONTWEIGHT_LIGHT)
        return REPORT_WEIGHT_NORMAL + 1;
    return REPORT_WEIGHT_NORMAL;
}

// ======================================================================
// TWKDCReport: construction and devices
// ======================================================================

TWKDCReport::TWKDCReport(wxPrintData* printData, wxFontData* fontData, wxPrintout*, bool)
    : dc_(nullptr), charWidth_(0), charHeight_(0), savedPageWidth_(0), savedPageHeight_(0),
      linesPerPage_(0), pageFull_(false), pageWidth_(0), pageHeight_(0),
      topMargin_(0), leftMargin_(0), y_(0)
{
    if (printData == nullptr || fontData == nullptr)
        throw TWKEx(kCannotInitialise);
    try {
        measurePage(printData, fontData);
    } catch (const TWKEx& e) {
        // A failure in measurePage reaches the caller under one heading, with its specific text
        // passed along as the third argument.
        throw TWKEx(kCannotInitialise, nullptr, e.GetText());
    }
    // Every later division is by these: a font that measures nothing, or a
    // page of no size, leaves no way to lay anything out.
    if (charWidth_ <= 0 || charHeight_ <= 0 || savedPageWidth_ <= 2 * leftMargin_ ||
        savedPageHeight_ <= 2 * topMargin_)
        throw TWKEx(kCannotInitialise);
}

TWKDCReport::~TWKDCReport()
{
    dc_ = nullptr;
    // Takes the bitmap out of the device while both still exist, as wx wants before a selected
    // bitmap is destroyed.
    if (measureDC_)
        measureDC_->SelectObject(wxNullBitmap);
}

// A printer device exists here only inside a print job, so the page is
// measured on a memory device holding the paper at the screen's resolution:
// the scale the preview draws at when shown at 100%. A temporary preview of
// a blank printout gives the paper's size and the two resolutions.
void TWKDCReport::measurePage(wxPrintData* printData, wxFontData* fontData)
{
    if (!printData->IsOk())
        throw TWKEx(kNoPrinter);
    wxPrintDialogData dialogData(*printData);
    if (!dialogData.IsOk())
        throw TWKEx(kNoPrinter);
    // SetupDC reads forPreview again at the end, so the preview that owns it must live until this
    // method returns.
    RepPrintout* forPreview = new RepPrintout;
    RepPrintout* forPrinting = new RepPrintout;
    // The preview owns both printouts from here on.
    std::unique_ptr<wxPrintPreview> preview(
        new wxPrintPreview(forPreview, forPrinting, &dialogData));
    if (!preview->IsOk())
        throw TWKEx(kNoTempPreview, nullptr, "Previewing");
    int sx = 0, sy = 0, px = 0, py = 0, pw = 0, ph = 0;
    forPreview->GetPPIScreen(&sx, &sy);
    forPreview->GetPPIPrinter(&px, &py);
    forPreview->GetPageSizePixels(&pw, &ph);
    if (sx <= 0 || sy <= 0 || px <= 0 || py <= 0 || pw <= 0 || ph <= 0)
        throw TWKEx(kNoTempPreview, nullptr, "Previewing");
    // Printer pixels become screen pixels: 4960 across at 600 per inch, for a screen of 96 per
    // inch, is 793.6, rounded to 794. Working in double keeps the product from overflowing an int.
    int w = static_cast<int>(std::lround(static_cast<double>(pw) * sx / px));
    int h = static_cast<int>(std::lround(static_cast<double>(ph) * sy / py));
    if (w <= 0 || h <= 0 || !measureBitmap_.Create(w, h))
        throw TWKEx(kNoTempPreview, nullptr, "Previewing");
    // Bitmap and device are members because dc_ goes on pointing at this device after
    // construction.
    measureDC_.reset(new wxMemoryDC(measureBitmap_));
    if (!measureDC_->IsOk())
        throw TWKEx(kNoTempPreview, nullptr, "Previewing");
    SetupDC(measureDC_.get(), forPreview, fontData, true);
}

// The font the cells start from, and the one last chosen for a cell.
static wxFont chosenFont(const wxFontData& data)
{
    wxFont chosen = data.GetChosenFont();
    return chosen.IsOk() ? chosen : data.GetInitialFont();
}

// Prepares a device for a page: takes over the fonts, scales the device and puts y_ at the top
// margin. With measure set it also derives the character size, the margins and the saved page size
// that the layout pass relies on.
void TWKDCReport::SetupDC(wxDC* dc, wxPrintout* printout, wxFontData* fontData, bool measure)
{
    // The copy is complete before fontData_ is replaced, because AttachPrintout may pass fontData_
    // itself as the source. After the move the parameter may dangle, so later code reads
    // fontData_.
    std::unique_ptr<wxFontData> own(new wxFontData);
    own->SetInitialFont(fontData->GetInitialFont());
    own->SetChosenFont(fontData->GetChosenFont());
    fontData_ = std::move(own);
    wxFont font = chosenFont(*fontData_);
    if (!measure) {
        if (font.IsOk())
            dc->SetFont(font);
        dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    }
    int sx = 0, sy = 0, px = 0, py = 0, pw = 0, ph = 0, w = 0, h = 0;
    printout->GetPPIScreen(&sx, &sy);
    printout->GetPPIPrinter(&px, &py);
    printout->GetPageSizePixels(&pw, &ph);
    dc->GetSize(&w, &h);
    // If a size is missing, the scale and page size stay as they were. On the first call the page
    // size is then zero, which the constructor rejects.
    if (sx > 0 && sy > 0 && pw > 0 && ph > 0 && w > 0 && h > 0) {
        // The device's size against the printer page, times the ratio of the resolutions. A
        // printer page 4960 wide at 600 per inch, with a screen of 96, gives 1 * 600 / 96 = 6.25,
        // and 4960 / 6.25 is cut to 793 units. The measuring bitmap of 794 pixels comes to 793 as
        // well.
        double userX = static_cast<double>(w) / pw * px / sx;
        double userY = static_cast<double>(h) / ph * py / sy;
        if (userX > 0 && userY > 0) {
            dc->SetUserScale(userX, userY);
            // The page in logical units: the device's size unscaled. This is
            // the paper at the screen's resolution whatever the device.
            pageWidth_ = static_cast<int>(w / userX);
            pageHeight_ = static_cast<int>(h / userY);
        }
    }
    if (measure) {
        if (font.IsOk())
            dc->SetFont(font);
        dc_ = dc;
        wxCoord cw = 0, ch = 0;
        // The width of an "8" is the unit in which wrapping and column widths are counted.
        dc->GetTextExtent(wxASCII_STR("8"), &cw, &ch);
        charWidth_ = cw;
        charHeight_ = ch;
        savedPageWidth_ = pageWidth_;
        savedPageHeight_ = pageHeight_;
        // Four characters on either side: a character 8 wide and 15 high gives margins of 32 and
        // 60. They are set only when measuring, so devices attached later share them.
        leftMargin_ = 4 * charWidth_;
        topMargin_ = 4 * charHeight_;
    }
    y_ = topMargin_;
    pageFull_ = false;
}

void TWKDCReport::AttachPrintout(wxPrintout* printout, wxFontData* fontData)
{
    // A null printout, or one without a device, leaves the fonts alone and switches back to
    // character counts.
    dc_ = printout ? printout->GetDC() : nullptr;
    if (dc_ != nullptr)
        SetupDC(dc_, printout, fontData ? fontData : fontData_.get(), false);
}

void TWKDCReport::MeasureText(const wxString& text, wxCoord* width, wxCoord* height)
{
    // The two passes may measure a text differently: ten characters of width 8 count as 80 in
    // layout, while a device gives their real extent. Page breaks do not shift, since RenderPage
    // takes them from pageStarts_.
    if (dc_ != nullptr) {
        dc_->GetTextExtent(text, width, height);
        return;
    }
    *width = static_cast<wxCoord>(text.length()) * charWidth_;
    *height = charHeight_;
}

void TWKDCReport::ApplyCellFont(const ReportCell& cell)
{
    // Starting from the initial font keeps the weight or size of the cell before from carrying
    // over.
    wxFont font = fontData_->GetInitialFont();
    if (!font.IsOk())
        return;
    // A point size of zero keeps the initial font's size.
    if (cell.pointSize != 0 && cell.pointSize != font.GetPointSize())
        font.SetPointSize(cell.pointSize);
    wxFontWeight weight = ReportWeightToWx(cell.weight);
    if (weight != font.GetWeight())
        font.SetWeight(weight);
    if (cell.style != font.GetStyle())
        font.SetStyle(static_cast<wxFontStyle>(cell.style));
    if (font.IsOk()) {
        fontData_->SetChosenFont(font);
        if (dc_ != nullptr)
            dc_->SetFont(font);
    }
}

// ======================================================================
// Layout
// ======================================================================

void TWKDCReport::BeginReport()
{
    lines_.clear();
    pageStarts_.assign(1, 0);
    pageFull_ = false;
    y_ = topMargin_;
}

void TWKDCReport::ResetReport()
{
    lines_.clear();
    // With no page starts the count is 0, and RenderPage refuses any page number.
    pageStarts_.clear();
    pageFull_ = false;
    y_ = topMargin_;
}

void TWKDCReport::EndPage()
{
    pageFull_ = true;
    // Starts the next page before its first line is stored: with 40 lines stored, the new start is
    // 40. A second call in a row adds a page without lines.
    StartPendingPage();
}

// A page starts when a line is laid out after the page filled; that line
// was stored already, so it still counts to the page before.
void TWKDCReport::StartPendingPage()
{
    // A replay on a device must not add to the page starts the layout pass noted.
    if (dc_ != nullptr || !pageFull_)
        return;
    pageStarts_.push_back(static_cast<int>(lines_.size()));
    y_ = topMargin_;
    pageFull_ = false;
}

void TWKDCReport::WriteText(const KPString& text)
{
    ReportCell cell(text, false, REPORT_ALIGN_LEFT);
    // Leaves y_ in place, so that the next text lands on the same line, such as a right-aligned
    // one beside this.
    cell.advance = false;
    WriteLine(cell);
}

void TWKDCReport::WriteTextRight(const KPString& text)
{
    ReportCell cell(text, false, REPORT_ALIGN_RIGHT);
    cell.advance = false;
    WriteLine(cell);
}

bool TWKDCReport::WriteLine(const ReportCell& cell)
{
    // Stored before layout, since StartPendingPage counts on the new line being in lines_. Size
    // and text tell a row's kind on replay: no cells is a half line, one empty cell a blank line,
    // one cell with text a text line, and more a table row.
    lines_.push_back(ReportRow(1, cell));
    return LayoutTextLine(cell);
}

bool TWKDCReport::WriteTableRow(const ReportRow& row)
{
    lines_.push_back(row);
    return LayoutTableRow(row);
}

bool TWKDCReport::WriteBlankLine()
{
    lines_.push_back(ReportRow(1, ReportCell()));
    // Advance starts no pending page, so a blank line written after the page filled stays with
    // that page.
    return Advance(false, false);
}

bool TWKDCReport::WriteEmptyRow()
{
    lines_.push_back(ReportRow());
    return Advance(true, false);
}

int TWKDCReport::GetCharsPerLine()
{
    // A page 793 wide with margins of 32 and characters of 8 holds (793 - 64) / 8 = 91.
    return charWidth_ > 0 ? (GetPageWidth() - 2 * leftMargin_) / charWidth_ : 0;
}

bool TWKDCReport::Advance(bool halfLine, bool queryOnly)
{
    int step = halfLine ? charHeight_ / 2 : charHeight_;
    // A query leaves y_ and pageFull_ untouched, so LineWouldOverflow can be asked at any point.
    if (queryOnly)
        return pageFullAt(y_ + step);
    y_ += step;
    pageFull_ = pageFullAt(y_);
    return pageFull_;
}

void TWKDCReport::TakeLine(bool noWrap, int available, int charWidth, wxString& line,
                           wxString& rest)
{
    line.clear();
    if (rest.empty())
        return;
    if (noWrap) {
        // Taking everything leaves rest empty, so the next call returns an empty line and ends the
        // loop in placeWrapped.
        line = rest;
        rest.clear();
        return;
    }
    // Starting at 1 guarantees progress even when nothing fits. With 56 units and a width of 8, n
    // stops at 8, the first count that no longer fits.
    size_t n = 1;
    while (n < rest.length() && static_cast<long>(n) * charWidth <= available)
        ++n;
    // A line that does not take the rest ends at a blank where there is
    // one, so that no word is broken ("double q" / "uote"); the blank goes.
    if (n < rest.length()) {
        // For "double quote" and n = 8 the last blank is at 6, giving "double" and "quote". A
        // blank at position 0 is passed over: it would give an empty line, which placeWrapped
        // takes for the end of the text.
        size_t blank = rest[n] == ' ' ? n : rest.Left(n).find_last_of(wxUniChar(' '));
        if (blank != wxString::npos && blank > 0) {
            line = rest.Left(blank);
            rest = rest.Mid(blank + 1);
            return;
        }
    }
    line = rest.Left(n);
    rest = rest.Mid(n);
}

// Neither a blank nor printable: controls, and the C1 range that stands for
// Windows-1252's unused bytes.
static wxString printable(const KPString& text)
{
    wxString s = Win1252ToWx(text.c_str(), static_cast<size_t>(text.length()));
    for (wxString::iterator it = s.begin(); it != s.end(); ++it) {
        wxUniChar c = *it;
        unsigned long v = c.GetValue();
        // Tabs and line breaks become dots too, so a break inside a text does not start a new
        // line. Replacing one for one keeps the length that MeasureText counts.
        if (v < 0x20 || v == 0x7F || (v >= 0x80 && v < 0xA0))
            *it = wxUniChar('.');
    }
    return s;
}

static void traceEnd(const char* kind, const wxString& placed, bool full, int moved)
{
    if (!DebugTraceOn())
        return;
    DebugTraceStream() << kind << placed.utf8_str().data();
    if (full)
        DebugTraceStream() << " New Page\n";
    else
        DebugTraceStream() << " adv " << moved << "\n";
}

// Draws left-aligned text wrapped into available units from (x, y), each
// line below the one before when stacking; returns the lines' total height.
// lastHeight takes the height of the last line placed.
int TWKDCReport::placeWrapped(const ReportCell& cell, const wxString& text, int x, int available,
                              bool stack, wxString& placed, wxCoord* lastHeight)
{
    int height = 0;
    wxString line, rest = text;
    for (;;) {
        // Wraps by charWidth_ even on a device, so the real extent of the text does not change
        // where lines break.
        TakeLine(cell.noWrap, available, charWidth_, line, rest);
        // Empty text ends here at once, with a height of 0 and lastHeight untouched.
        if (line.empty())
            break;
        wxCoord lw = 0, lh = 0;
        MeasureText(line, &lw, &lh);
        if (dc_ != nullptr)
            dc_->DrawText(line, x, stack ? y_ + height : y_);
        placed << line << wxASCII_STR("#");
        height += lh;
        *lastHeight = lh;
    }
    return height;
}

bool TWKDCReport::LayoutTextLine(const ReportCell& cell)
{
    // Must come before startY is read, because it may put y_ back at the top margin.
    StartPendingPage();
    int startY = y_;
    wxString text = printable(cell.text);
    wxString placed;
    ApplyCellFont(cell);
    wxCoord w = 0, h = 0;
    MeasureText(text, &w, &h);
    if (cell.align == REPORT_ALIGN_RIGHT || cell.align == REPORT_ALIGN_CENTRE) {
        // Right-aligned and centred text is not wrapped. A text 80 wide on a page of 793 with a
        // margin of 32 starts at 681 or at 356.
        int x = cell.align == REPORT_ALIGN_RIGHT ? GetPageWidth() - (w + leftMargin_)
                                                 : (GetPageWidth() - w) / 2;
        if (dc_ != nullptr)
            dc_->DrawText(text, x, y_);
        placed << text << wxASCII_STR("#");
        if (cell.advance)
            y_ += h;
    } else {
        wxCoord last = 0;
        int height = placeWrapped(cell, text, leftMargin_, GetPageWidth() - 2 * leftMargin_,
                                  cell.advance, placed, &last);
        if (cell.advance)
            y_ += height;
    }
    pageFull_ = pageFullAt(y_);
    traceEnd("InternalLine: ", placed, pageFull_, y_ - startY);
    return pageFull_;
}

bool TWKDCReport::LayoutTableRow(const ReportRow& row)
{
    StartPendingPage();
    int startY = y_;
    int x = leftMargin_;
    int tallest = 0;
    wxCoord lastHeight = charHeight_;
    wxString placed;
    for (size_t i = 0; i < row.size(); ++i) {
        const ReportCell& cell = row[i];
        // The first cell's font serves the whole row; fonts given in later cells are ignored.
        if (i == 0)
            ApplyCellFont(cell);
        wxCoord columnWidth = 0, ignored = 0;
        // A column's width is given in characters and measured as that many eights: 10 becomes 80
        // when an "8" is 8 wide.
        if (cell.width > 0)
            MeasureText(wxString(static_cast<size_t>(cell.width), wxUniChar('8')), &columnWidth,
                        &ignored);
        wxString text = printable(cell.text);
        wxCoord w = 0;
        MeasureText(text, &w, &lastHeight);
        if (cell.align == REPORT_ALIGN_RIGHT || cell.align == REPORT_ALIGN_CENTRE) {
            int at = cell.align == REPORT_ALIGN_RIGHT ? x + columnWidth - w
                                                      : x + (columnWidth - w) / 2;
            if (dc_ != nullptr)
                dc_->DrawText(text, at, y_);
            placed << text << wxASCII_STR("#");
        } else {
            // A left-aligned cell without a width wraps within what is left up to the right
            // margin, and leaves x where it was for the next cell.
            int available = cell.width > 0 ? columnWidth : GetPageWidth() - leftMargin_ - x;
            int cellHeight = placeWrapped(cell, text, x, available, true, placed, &lastHeight);
            if (cellHeight > tallest)
                tallest = cellHeight;
        }
        x += columnWidth;
    }
    // Only left-aligned cells count towards tallest: one wrapped into three lines of 15 moves y_
    // by 45. A row without such text moves by the height last measured.
    y_ += tallest > 0 ? tallest : lastHeight;
    pageFull_ = pageFullAt(y_);
    traceEnd("InternalTableLine: ", placed, pageFull_, y_ - startY);
    return pageFull_;
}

// ======================================================================
// Rendering
// ======================================================================

bool TWKDCReport::RenderPage(int page)
{
    int pages = GetPageCount();
    if (page < 1 || page > pages)
        return false;
    int first = pageStarts_[page - 1];
    // A page ends where the next one starts, and the last page at the end of the stored lines.
    int end = page < pages ? pageStarts_[page] : static_cast<int>(lines_.size());
    y_ = topMargin_;
    if (DebugTraceOn())
        DebugTraceStream() << "Printing lines " << first << " to " << end << "\n";
    // Needs an attached device: without one, a page filling up during the replay would add new
    // entries to pageStarts_.
    for (int i = first; i < end; ++i) {
        const ReportRow& row = lines_[i];
        if (row.empty())
            Advance(true, false);
        else if (row.size() >= 2)
            LayoutTableRow(row);
        else if (row[0].text.length() > 0)
            LayoutTextLine(row[0]);
        else
            Advance(false, false);
    }
    return true;
}
