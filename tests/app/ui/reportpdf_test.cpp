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

// Prints the printout through GTK's print-to-file destination into path;
// the number of pages of the PDF, 0 when none was written.
int PrintToPdf(ReportSettings& settings, wxPrintout& printout, const std::string& path)
{
    std::remove(path.c_str());
    gtkprint::onlyPrintToFile();
    settings.printData.ConvertToNative();
    GtkPrintSettings* gtk =
        static_cast<wxGtkPrintNativeData*>(settings.printData.GetNativeData())->GetPrintConfig();
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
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

TEST(ReportPdf, APrintedReportHasNoBlankPage)
{
    struct Case {
        const char* report;
        int pages;
    } cases[] = {
        {"WRITE \"Demo Sort Manifest\" WRITE \"Items 3000  Bags 76\" TABLE BOTH LEFT 0 FIELDS 1 0 0 "
         "HEADER \"Selection\" HEADER RIGHT \"Items\" HEADER RIGHT \"Bags\" FIELD \"10100\" FIELD \"12\" "
         "FIELD \"1\" ENDTABLE",
         1},
        {"WRITE \"page one\" PAGEBREAK WRITE \"page two\"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ReportSettings settings;
        ViewReport report(&settings.printData, &settings.fontData, c.report, nullptr);
        std::string pdf = guitest::OutputDir() + "/report.pdf";
        EXPECT_EQ(PrintToPdf(settings, report, pdf), c.pages);
        std::string last = gtkprint::run("pdftotext -f " + std::to_string(c.pages) + " -l " +
                                         std::to_string(c.pages) + " '" + pdf + "' -");
        EXPECT_NE(last.find(c.pages == 1 ? "Manifest" : "page two"), std::string::npos) << last;
        std::remove(pdf.c_str());
    }
}
