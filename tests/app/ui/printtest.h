// Helpers of the report printing tests: print data and report font as the
// main window keeps them, and two stand-ins for a print job (a PostScript
// file, and a page image like the one the preview draws).
#ifndef TESTS_APP_PRINTTEST_H
#define TESTS_APP_PRINTTEST_H

#include <string>

#include <wx/cmndata.h>
#include <wx/fontdata.h>
#include <wx/image.h>
#include <wx/print.h>

struct ReportSettings {
    ReportSettings();
    wxPrintData printData;
    wxFontData fontData;
};

// Prints every page of the printout into a PostScript file, as a print job
// does; returns the number of pages printed.
int PrintToPostScript(wxPrintout& printout, const std::string& path);

// Draws one page as the preview does at 100% and returns it as an image.
wxImage RenderPageImage(wxPrintout& printout, int page);

// Columns of the image, from left, in which the rows [top, bottom) hold any
// dark pixel.
bool HasInk(const wxImage& image, int left, int right, int top, int bottom);

#endif
