// A report printed through the system's print dialog into a PDF has as many
// pages as the report, no blank page after them.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/gtk/print.h>
#include <wx/print.h>
#include <wx/printdlg.h>

#include "app/ui/printouts.h"
#include "tests/app/ui/printtest.h"
#include "tests/baglabel/gtkprint.h"
#include "tests/guitest/guitest.h"

namespace {

// GTK's print-to-file destination (a virtual printer), by name.
gboolean findFilePrinter(GtkPrinter* printer, gpointer name)
{
    if (!gtk_printer_is_virtual(printer))
        return FALSE;
    *static_cast<std::string*>(name) = gtk_printer_get_name(printer);
    return TRUE;
}

// Prints the printout through GTK's print-to-file destination into path;
// the number of pages of the PDF, 0 when none was written.
int PrintToPdf(ReportSettings& settings, wxPrintout& printout, const std::string& path)
{
    std::remove(path.c_str());
    gtkprint::onlyPrintToFile();
    std::string file;
    gtk_enumerate_printers(findFilePrinter, &file, nullptr, TRUE);
    if (file.empty())
        return -1;
    settings.printData.SetPrinterName(wxString::FromUTF8(file));
    settings.printData.SetPaperId(wxPAPER_A4);
    settings.printData.ConvertToNative();
    GtkPrintSettings* gtk =
        static_cast<wxGtkPrintNativeData*>(settings.printData.GetNativeData())->GetPrintConfig();
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    gtk_print_settings_set_printer(gtk, file.c_str());
    gtk_print_settings_set(gtk, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    gtk_print_settings_set(gtk, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    wxPrintDialogData dialogData(settings.printData);
    wxPrinter printer(&dialogData);
    guitest::NativeDialogAnswered answered(gtkprint::kPrintDialogTitle);
    g_timeout_add(50, gtkprint::answerPrintDialog, nullptr);
    if (!printer.Print(nullptr, &printout, true))
        return 0;
    std::string info = gtkprint::run("pdfinfo '" + path + "' 2>/dev/null");
    int pages = 0;
    size_t at = info.find("Pages:");
    if (at != std::string::npos)
        pages = std::atoi(info.c_str() + at + 6);
    return pages;
}

} // namespace

TEST(ReportPdf, AReportThatFitsOneSheetPrintsOnePage)
{
    // Longer than the screen's page, well within a sheet of A4.
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += "WRITE \"line " + std::to_string(i) + "\" ";
    ReportSettings settings;
    ViewReport report(&settings.printData, &settings.fontData, text.c_str(), nullptr);
    std::string pdf = guitest::OutputDir() + "/report.pdf";
    int pages = PrintToPdf(settings, report, pdf);
    if (pages < 0)
        GTEST_SKIP() << "GTK offers no print-to-file destination here";
    EXPECT_EQ(pages, 1);
    std::string first = gtkprint::run("pdftotext -f 1 -l 1 '" + pdf + "' -");
    EXPECT_NE(first.find("line 60"), std::string::npos) << first;
    std::remove(pdf.c_str());
}
