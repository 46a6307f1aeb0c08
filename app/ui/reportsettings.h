// The report font and page settings: one font and one set of print data
// for every printed report, read from the program's configuration at start,
// changed by the Printer Font and Page Setup commands for the rest of the
// program's run.
#ifndef APP_REPORTSETTINGS_H
#define APP_REPORTSETTINGS_H

#include <wx/cmndata.h>
#include <wx/font.h>
#include <wx/fontdata.h>

class wxWindow;

// Reads the six values ("<AppName> font point size", "... font family",
// "... font style", "... font weight", "... font face name", "... print
// orientation"); a value absent or out of range takes its default (8 points,
// default family, normal style and weight, the face of the normal window
// font, portrait). The report font becomes the font data's initial font.
void LoadReportPrintSettings(wxFont& reportFont, wxFontData& fontData, wxPrintData& printData);

// The font dialog on the font data; only OK changes the report font (and
// with it the font data's initial font).
void ChooseReportFont(wxFont& reportFont, wxFontData& fontData, wxWindow* parent);

// The page setup dialog; its print data is kept whatever the answer.
void SetupReportPage(wxPrintData& printData, wxWindow* parent);

// Writes the six values; 0 writes the default.
void SaveReportPrintSettings(wxFont reportFont, wxPrintData printData);

#endif
