#include "app/ui/printouts.h"

#include <cmath>

#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/printdlg.h>

#include "core/debugtrace.h"
#include "core/twkex.h"
#include "guitoolkit/preview.h"
#include "guitoolkit/textedge.h"

static const char kNoPrinter[] = "Unable to initialise the printer - maybe a printer is not set up?";
static const char kNoReport[] = "Error getting the report";

// ======================================================================
// ViewReport
// ======================================================================

// Measures of a page when the printout has no device: the screen in
// points, and the report font on a memory device. Computed once.
struct ViewDefaults {
    int pageWidth = 0, pageHeight = 0;
    int charWidth = 0, lineHeight = 0;
};
static ViewDefaults viewDefaults;

static void computeViewDefaults(const wxFont& font)
{
    if (viewDefaults.pageHeight != 0)
        return;
    wxSize screen = wxGetDisplaySize();
    wxSize ppi = wxGetDisplayPPI();
    if (ppi.x > 0 && ppi.y > 0) {
        viewDefaults.pageWidth = static_cast<int>(screen.x * 72.0 / ppi.x);
        viewDefaults.pageHeight = static_cast<int>(screen.y * 72.0 / ppi.y);
    }
    wxBitmap bitmap(1, 1);
    wxMemoryDC dc(bitmap);
    if (font.IsOk())
        dc.SetFont(font);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(wxASCII_STR("8"), &w, &h);
    viewDefaults.charWidth = static_cast<int>(w);
    viewDefaults.lineHeight = static_cast<int>(static_cast<int>(h) * 1.5);
}

// The formatter's texts are the report's bytes; they are read as UTF-8 and,
// where they are not well-formed UTF-8, as Windows-1252 so nothing is lost.
static wxString itemText(const char* text)
{
    return PathToWx(text ? text : "");
}

ViewReport::ViewReport(wxPrintData*, wxFontData* reportFont, const char* templateText,
                       const char* templatePath)
    : fromFile_(templateText == nullptr), layoutActive_(false), renderingOn_(false),
      pageCount_(-1), countedOnDevice_(false), lastPrintedPage_(0), margin_(0), width_(0), height_(0), x_(0), y_(0),
      measureDC_(nullptr)
{
    if (reportFont != nullptr)
        fontData_ = *reportFont;
    template_ = fromFile_ ? templatePath : templateText;
    RPT_Init(&ctx_);
    computeViewDefaults(fontData_.GetInitialFont());
}

ViewReport::~ViewReport()
{
    StopLayout();
}

void ViewReport::StopLayout()
{
    if (layoutActive_)
        RPT_Free(&ctx_);
    layoutActive_ = false;
}

void ViewReport::measure(void* user, const char* text, int* width, int* height)
{
    ViewReport* self = static_cast<ViewReport*>(user);
    *width = viewDefaults.charWidth * static_cast<int>(itemText(text).length());
    *height = viewDefaults.lineHeight;
    wxDC* dc = self->measureDC_;
    if (dc != nullptr && dc->GetFont().IsOk()) {
        wxCoord w = 0, h = 0;
        dc->GetTextExtent(itemText(text), &w, &h);
        *width = w;
        *height = h;
    }
}

void ViewReport::PrepareLayout()
{
    StopLayout();
    wxDC* dc = GetDC();
    wxFont font = fontData_.GetInitialFont();
    margin_ = width_ = height_ = 0;
    if (dc != nullptr) {
        if (font.IsOk())
            dc->SetFont(font);
        dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        int sx = 0, sy = 0, px = 0, py = 0, pw = 0, ph = 0, mw = 0, mh = 0, w = 0, h = 0;
        GetPPIScreen(&sx, &sy);
        GetPPIPrinter(&px, &py);
        GetPageSizePixels(&pw, &ph);
        GetPageSizeMM(&mw, &mh);
        dc->GetSize(&w, &h);
        if (sx > 0 && px > 0 && pw > 0) {
            double scale = static_cast<double>(px) / sx;
            double user = static_cast<double>(w) / pw * scale;
            dc->SetUserScale(user, user);
            dc->SetDeviceOrigin(0, 0);
            double unitsPerMM = px / (scale * 25.4);
            wxCoord cw = 0, ch = 0;
            dc->GetTextExtent(wxASCII_STR("8"), &cw, &ch);
            margin_ = 2.0 * ch;
            width_ = static_cast<int>(mw * unitsPerMM);
            height_ = static_cast<int>(mh * unitsPerMM);
        }
    }
    int charWidth = viewDefaults.charWidth, charHeight = viewDefaults.lineHeight;
    if (dc != nullptr) {
        wxCoord cw = 0, ch = 0;
        dc->GetTextExtent(wxASCII_STR("8"), &cw, &ch);
        charWidth = cw;
        charHeight = ch;
    }
    RPT_Init(&ctx_);
    if (width_ == 0) {
        width_ = viewDefaults.pageWidth;
        height_ = viewDefaults.pageHeight;
        margin_ = 2.0 * charHeight;
    }
    if (DebugTraceOn())
        DebugTraceStream() << "Margin: " << margin_ << "\nWidth: " << width_
                           << "\nHeight: " << height_ << "\n";
    RPT_SetPageSize(&ctx_, static_cast<int>(width_ - 2 * margin_),
                    static_cast<int>(height_ - 2 * margin_));
    RPT_SetCharSize(&ctx_, charWidth, charHeight);
    RPT_SetSpacing(&ctx_, 1, 1);
    if (fromFile_)
        RPT_SetTemplateFile(&ctx_, template_.c_str());
    else
        RPT_SetTemplate(&ctx_, template_.c_str());
    layoutActive_ = true;
    if (dc != nullptr)
        dc->SetFont(wxNullFont);
}

bool ViewReport::RenderNextPage(wxDC* dc)
{
    wxFont font = fontData_.GetInitialFont();
    if (dc != nullptr && font.IsOk())
        dc->SetFont(font);
    measureDC_ = dc;
    RPT_SetMeasureCallback(&ctx_, &ViewReport::measure, this);
    errorText_ = KPString();
    if (!renderingOn_ || !layoutActive_)
        return false;
    RPT_Item item;
    bool first = true;
    bool ok = true;
    for (;;) {
        int r = RPT_NextItem(&ctx_, &item);
        if (r == -1) {
            ok = !first;
            break;
        }
        if (r < 0) {
            errorText_ = ctx_.error;
            ok = false;
            break;
        }
        first = false;
        if (item.kind == RPT_ITEM_PAGEEND)
            break;
        if (dc == nullptr)
            continue;
        switch (item.kind) {
        case RPT_ITEM_MOVE:
            x_ = static_cast<int>(item.a + margin_);
            y_ = static_cast<int>(item.b + margin_);
            if (x_ >= width_ - margin_ || x_ < 0) {
                if (DebugTraceOn())
                    DebugTraceStream() << "Warning: invalid move x " << x_ << "\n";
                x_ = 0;
            }
            if (y_ >= height_ - margin_ || y_ < 0) {
                if (DebugTraceOn())
                    DebugTraceStream() << "Warning: invalid move y " << y_ << "\n";
                y_ = 0;
            }
            break;
        case RPT_ITEM_TEXT:
            dc->DrawText(itemText(item.text), x_, y_);
            break;
        case RPT_ITEM_HLINE:
            dc->DrawLine(x_, y_, x_ + item.a, y_);
            break;
        case RPT_ITEM_VLINE:
            dc->DrawLine(x_, y_, x_, y_ + item.a);
            break;
        default:
            if (DebugTraceOn())
                DebugTraceStream() << "Warning: unknown type " << item.kind << "\n";
            break;
        }
    }
    if (dc != nullptr)
        dc->SetFont(wxNullFont);
    measureDC_ = nullptr;
    return ok;
}

bool ViewReport::SkipPage()
{
    RPT_Item item;
    for (;;) {
        int r = RPT_NextItem(&ctx_, &item);
        if (r == -1)
            return false;
        if (r < 0) {
            errorText_ = ctx_.error;
            return false;
        }
        if (item.kind == RPT_ITEM_PAGEEND)
            return true;
    }
}

int ViewReport::countPages()
{
    int pages = 0;
    renderingOn_ = true;
    PrepareLayout();
    while (RenderNextPage(nullptr))
        ++pages;
    wxDC* dc = GetDC();
    if (dc != nullptr) {
        dc->SetDeviceOrigin(0, 0);
        dc->SetUserScale(1, 1);
    }
    renderingOn_ = false;
    StopLayout();
    return pages;
}

void ViewReport::OnPreparePrinting()
{
    // A print job asks for its page range before it has its device, and a
    // count made then measures the screen, not the paper: it is made again
    // on the device, so a report that fits one sheet gets no blank second.
    bool onDevice = GetDC() != nullptr;
    if (pageCount_ < 0 || (onDevice && !countedOnDevice_)) {
        pageCount_ = countPages();
        countedOnDevice_ = onDevice;
    }
}

void ViewReport::Prepare()
{
    // Counted here without a device only to find a report with no page; the
    // print job counts again on its own device.
    if (countPages() == 0)
        throw TWKEx(kNoReport);
}

// A report with no page gives an empty range here; the command that opens
// the preview has already refused it (Prepare), and an exception must not
// cross the toolkit's print job.
void ViewReport::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo)
{
    OnPreparePrinting();
    int pages = pageCount_ > 0 ? pageCount_ : 0;
    *minPage = *pageFrom = pages > 0 ? 1 : 0;
    *maxPage = *pageTo = pages;
    EndDocument();
}

// Every page is laid out again from the start of the report: the formatter
// cannot go back, so the pages before are skipped.
bool ViewReport::OnPrintPage(int page)
{
    if (page < 1 || page > pageCount_)
        return false;
    PrepareLayout();
    lastPrintedPage_ = 0;
    bool ok = false;
    for (int i = 1; i <= pageCount_ + 1; ++i) {
        if (i == page) {
            renderingOn_ = true;
            ok = RenderNextPage(GetDC());
            renderingOn_ = false;
            break;
        }
        if (!SkipPage())
            break;
    }
    lastPrintedPage_ = ok ? page : 0;
    return ok;
}

// ======================================================================
// StatsReport
// ======================================================================

StatsReport::StatsReport(StatsReportBody& body, wxPrintData* printData, wxFontData* fontData)
    : body_(body), printData_(printData), fontData_(fontData), preparedAhead_(false)
{
}

StatsReport::~StatsReport()
{
    if (body_.GetWriter() == dcReport_.get())
        body_.SetWriter(nullptr);
}

void StatsReport::Prepare()
{
    preparedAhead_ = false;
    errorText_ = KPString();
    if (printData_ == nullptr || !printData_->IsOk())
        throw TWKEx(kNoPrinter);
    body_.SetWriter(nullptr);
    dcReport_.reset();
    dcReport_.reset(new TWKDCReport(printData_, fontData_, this, true));
    TWKDCReport* dc = dcReport_.get();
    body_.SetWriter(dc);
    // Lines of the report font that fill a page, measured on the page device.
    dc->BeginReport();
    int linesPerPage = body_.CountLinesPerPage();
    int charsPerLine = dc->GetCharsPerLine();
    dc->BeginReport();
    dc->AttachPrintout(nullptr, fontData_);
    dc->SetLinesPerPage(linesPerPage);
    body_.Paginate(linesPerPage, charsPerLine);
    preparedAhead_ = true;
}

// Inside a print job an exception would cross the toolkit; a failure leaves
// the report without pages and its text in GetErrorText.
void StatsReport::OnPreparePrinting()
{
    if (preparedAhead_) {
        preparedAhead_ = false;
        return;
    }
    try {
        Prepare();
        preparedAhead_ = false;
    } catch (const TWKEx& e) {
        body_.SetWriter(nullptr);
        dcReport_.reset();
        errorText_ = e.GetText();
    }
}

void StatsReport::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo)
{
    int pages = dcReport_ ? dcReport_->GetPageCount() : 0;
    *minPage = *pageFrom = pages > 0 ? 1 : 0;
    *maxPage = *pageTo = pages;
    EndDocument();
}

bool StatsReport::HasPage(int page)
{
    return dcReport_ && page >= 1 && page <= dcReport_->GetPageCount();
}

bool StatsReport::OnPrintPage(int page)
{
    if (!dcReport_)
        return false;
    dcReport_->AttachPrintout(this, fontData_);
    bool ok = dcReport_->RenderPage(page);
    dcReport_->AttachPrintout(nullptr, fontData_);
    return ok;
}

// ======================================================================
// Preview
// ======================================================================

wxFrame* ShowReportPreview(wxWindow* parent, ReportPrintout* forPreview,
                           ReportPrintout* forPrinting, wxPrintData* printData,
                           const wxString& title, int zoom)
{
    std::unique_ptr<ReportPrintout> shown(forPreview), printed(forPrinting);
    if (!shown)
        throw TWKEx("Error", "Nothing to preview");
    shown->Prepare();
    // The toolkit's preview, without an export button.
    return ShowPrintPreview(parent, shown.release(), printed.release(), printData,
                            WxToWin1252(title).c_str(), zoom, wxPreviewAndExportFrame::NoExport);
}
