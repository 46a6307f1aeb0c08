#include "tests/app/ui/printtest.h"

#include <wx/dcmemory.h>
#include <wx/dcps.h>
#include <wx/log.h>

ReportSettings::ReportSettings()
{
    fontData.SetInitialFont(
        wxFont(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
}

// The steps a print job takes with a printout, on the given device.
static int runJob(wxPrintout& printout, wxDC& dc, int ppiPrinter, int onlyPage)
{
    int w = 0, h = 0, mw = 0, mh = 0;
    dc.GetSize(&w, &h);
    dc.GetSizeMM(&mw, &mh);
    printout.SetDC(&dc);
    printout.SetPPIScreen(96, 96);
    printout.SetPPIPrinter(ppiPrinter, ppiPrinter);
    printout.SetPageSizePixels(w, h);
    printout.SetPageSizeMM(mw, mh);
    printout.SetPaperRectPixels(wxRect(0, 0, w, h));
    printout.OnPreparePrinting();
    int minPage = 0, maxPage = 0, from = 0, to = 0;
    printout.GetPageInfo(&minPage, &maxPage, &from, &to);
    printout.OnBeginPrinting();
    int printed = 0;
    if (printout.OnBeginDocument(from, to)) {
        for (int page = from; page <= to && page > 0; ++page) {
            if (!printout.HasPage(page) || (onlyPage > 0 && page != onlyPage))
                continue;
            dc.StartPage();
            if (printout.OnPrintPage(page))
                ++printed;
            dc.EndPage();
        }
        printout.OnEndDocument();
    }
    printout.OnEndPrinting();
    printout.SetDC(nullptr);
    return printed;
}

int PrintToPostScript(wxPrintout& printout, const std::string& path)
{
    // No font metric files are installed for PostScript; wx says so in its
    // debug log and estimates, which is all the file needs.
    wxLogNull quiet;
    wxPrintData data;
    data.SetPrintMode(wxPRINT_MODE_FILE);
    data.SetFilename(wxString::FromUTF8(path));
    wxPostScriptDC dc(data);
    return runJob(printout, dc, dc.GetResolution(), 0);
}

wxImage RenderPageImage(wxPrintout& printout, int page)
{
    // A4 at the screen's 96 pixels per inch.
    wxBitmap bitmap(794, 1123);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        runJob(printout, dc, 96, page);
        dc.SelectObject(wxNullBitmap);
    }
    return bitmap.ConvertToImage();
}

bool HasInk(const wxImage& image, int left, int right, int top, int bottom)
{
    for (int y = std::max(top, 0); y < std::min(bottom, image.GetHeight()); ++y)
        for (int x = std::max(left, 0); x < std::min(right, image.GetWidth()); ++x)
            if (image.GetRed(x, y) < 128 && image.GetGreen(x, y) < 128 && image.GetBlue(x, y) < 128)
                return true;
    return false;
}
