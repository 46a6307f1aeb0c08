/*
 * Puts label pages on paper, into a file or on a bitmap, while the drawing itself is left to a
 * callback or to the LabelPrinter. The destination is chosen once by find; printDocument then
 * hands wx a LabelPrintout, which wraps the page's device context in a WxSurface and calls back to
 * have it drawn. A page that throws leaves its message in the printout, and printDocument turns
 * that into a failed result once the print loop has ended. DrawLabelPage uses the same kind of
 * surface over a memory bitmap.
 */
#include "baglabel/forms/wxprint.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cmath>
#include <cstdio>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/gtk/print.h>
#include <wx/paper.h>
#include <wx/print.h>
#include <wx/printdlg.h>

#include "baglabel/errors.h"
#include "baglabel/forms/wxsurface.h"
#include "guitoolkit/textedge.h"

namespace {

constexpr double kTwipsPerMm = 56.7;

// The pages of one document, each drawn by the print loop's callback.
class LabelPrintout : public wxPrintout {
public:
    LabelPrintout(const std::vector<int>& pages, const PrintDestination::DrawPage& draw)
        : wxPrintout(wxASCII_STR("Labels")), pages_(pages), draw_(draw)
    {
    }

    bool OnPrintPage(int page) override
    {
        // wx counts the pages of the job from 1, while pages_ holds the label page numbers to
        // draw. With pages 3 and 5 chosen, job page 2 draws label page 5.
        if (page < 1 || page > static_cast<int>(pages_.size())) return false;
        int dpiX = 0, dpiY = 0;
        GetPPIPrinter(&dpiX, &dpiY);
        try {
            WxSurface surface(*GetDC(), dpiX, dpiY, true);
            draw_(surface, pages_[static_cast<size_t>(page - 1)]);
            return true;
        } catch (const std::exception& e) {
            // Returning false makes wx cancel the whole job: nothing is left
            // half printed.
            error_ = e.what();
            return false;
        }
    }
    bool HasPage(int page) override { return page >= 1 && page <= static_cast<int>(pages_.size()); }
    void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override
    {
        *minPage = *from = 1;
        *maxPage = *to = static_cast<int>(pages_.size());
    }
    const std::string& error() const { return error_; }

private:
    std::vector<int> pages_;
    PrintDestination::DrawPage draw_;
    std::string error_;
};

struct PrinterSearch {
    std::string defaultName;
    std::string fileName;
    std::string anyName;
};

// Called by GTK for one printer after another. The first fitting file printer is kept, as later
// ones find fileName filled.
gboolean visitPrinter(GtkPrinter* printer, gpointer data)
{
    auto* s = static_cast<PrinterSearch*>(data);
    std::string name = gtk_printer_get_name(printer);
    if (gtk_printer_is_virtual(printer)) {
        // The file backend's printer; other virtual ones cannot print.
        if (s->fileName.empty() && gtk_printer_accepts_pdf(printer)) s->fileName = name;
    } else {
        if (gtk_printer_is_default(printer)) s->defaultName = name;
        if (s->anyName.empty()) s->anyName = name;
    }
    // FALSE asks GTK to go on to the next printer; TRUE would end the search early.
    return FALSE;
}

// The file the file destination wrote, as chosen in the print dialog.
void removeOutputFile(const wxPrintData& data)
{
    auto* native = static_cast<wxGtkPrintNativeData*>(data.GetNativeData());
    GtkPrintSettings* settings = native ? native->GetPrintConfig() : nullptr;
    const gchar* uri = settings ? gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI) : nullptr;
    if (!uri) return;
    // The result is null when the URI names no local file, and then nothing is removed. g_free
    // accepts null.
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (path) std::remove(path);
    g_free(path);
}

}  // namespace

std::unique_ptr<WxPrintDestination> WxPrintDestination::find()
{
    PrinterSearch search;
    // The last argument makes GTK wait until the enumeration is over. The results are needed on
    // the next lines, and search lives on this stack frame.
    gtk_enumerate_printers(visitPrinter, &search, nullptr, TRUE);
    std::unique_ptr<WxPrintDestination> d(new WxPrintDestination);
    // Only a printer marked as the default is printed to without asking:
    // GTK looks for exactly that one.
    if (!search.defaultName.empty()) {
        d->name_ = search.defaultName;
        wxPrintData data;
        wxSize mm = wxThePrintPaperDatabase->GetSize(data.GetPaperId());  // tenths of a millimetre
        // An unknown paper has no size here, and the A4 defaults of the members stay. A paper of
        // 2100 x 2970 tenths gives 210 * 56.7 = 11907 twips across and 16839.9 down.
        if (mm.x > 0 && mm.y > 0) {
            d->widthTwips_ = mm.x / 10.0 * kTwipsPerMm;
            d->heightTwips_ = mm.y / 10.0 * kTwipsPerMm;
        }
        return d;
    }
    if (search.fileName.empty()) return nullptr;
    d->name_ = search.fileName;
    d->toFile_ = true;
    return d;
}

bool WxPrintDestination::printDocument(const std::vector<int>& pages, const DrawPage& draw, std::string& error)
{
    wxPrintData data;
    data.SetPrinterName(Win1252ToWx(name_));
    data.SetOrientation(wxPORTRAIT);
    if (toFile_) {
        data.SetPaperId(wxPAPER_A4);
        // The native GTK settings are filled from data here, so the values set directly on them
        // below must come afterwards.
        data.ConvertToNative();
        GtkPrintSettings* settings = static_cast<wxGtkPrintNativeData*>(data.GetNativeData())->GetPrintConfig();
        gtk_print_settings_set_printer(settings, name_.c_str());
        if (!outputFile_.empty()) {
            // GLib makes a URI only from an absolute path. For a relative one it returns null, and
            // no output file is preset.
            gchar* uri = g_filename_to_uri(outputFile_.c_str(), nullptr, nullptr);
            if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
            g_free(uri);
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        }
    }
    wxPrintDialogData dialogData(data);
    dialogData.SetMinPage(1);
    dialogData.SetMaxPage(static_cast<int>(pages.size()));
    wxPrinter printer(&dialogData);
    LabelPrintout printout(pages, draw);
    // The last argument decides whether the print dialog is shown, which happens only for the file
    // destination.
    bool printed = printer.Print(parent_, &printout, toFile_);
    // wx reports a job that a page cancelled as printed.
    if (!printout.error().empty()) {
        error = printout.error();
        // A cancelled job sends nothing to a printer, but the file
        // destination writes as it goes: remove the half-written file.
        if (toFile_) removeOutputFile(printer.GetPrintDialogData().GetPrintData());
        return false;
    }
    if (printed) return true;
    // When the user cancels the dialog, the result is false but error is left as it was, so a
    // caller that cleared it can tell a cancelled job from a failed one.
    if (wxPrinter::GetLastError() != wxPRINTER_CANCELLED)
        error = "The printer " + name_ + " could not print.";
    return false;
}

wxBitmap DrawLabelPage(const LabelPrinter& printer, int page, double dpi)
{
    const PageGeometry& g = printer.geometry();
    // Twips become pixels at 1440 to the inch: 11907 twips at 96 dpi are 793.8, so 794 pixels. The
    // lower bound of 1 is there because a bitmap cannot have a zero side.
    int w = std::max(1, static_cast<int>(std::lround(g.pageWidth * dpi / 1440)));
    int h = std::max(1, static_cast<int>(std::lround(g.pageHeight * dpi / 1440)));
    wxBitmap bitmap(w, h, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    {
        // The inner block ends the surface, and with it the graphics context, before the bitmap is
        // taken out of the device context it draws on.
        WxSurface surface(dc, dpi, dpi, false);
        printer.drawPage(surface, page);
    }
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
