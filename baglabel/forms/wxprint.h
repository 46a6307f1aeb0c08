// Printing labels through wx's GTK printing, and pictures of label pages.
//
// A printer that GTK can print to without asking (a real default printer)
// takes the document at once. When the only destination is GTK's "Print to
// File", the GTK print dialog is shown with it chosen and the output file
// filled in, since GTK finds no such virtual printer without the dialog.
#ifndef BAGLABEL_FORMS_WXPRINT_H
#define BAGLABEL_FORMS_WXPRINT_H

#include <memory>
#include <string>

#include "baglabel/forms/print.h"

class wxBitmap;
class wxWindow;

class WxPrintDestination : public PrintDestination {
public:
    // The system's default printer, else GTK's print-to-file destination;
    // null when there is none at all.
    static std::unique_ptr<WxPrintDestination> find();

    std::string driverName() const override { return name_; }
    bool printDocument(const std::vector<int>& pages, const DrawPage& draw, std::string& error) override;

    // True for GTK's print-to-file destination (the print dialog is shown).
    bool toFile() const { return toFile_; }
    // The file a print-to-file destination offers (a PDF).
    void setOutputFile(const std::string& path) { outputFile_ = path; }
    // The window the print dialog belongs to.
    void setParent(wxWindow* parent) { parent_ = parent; }

    // The printable area in twips: the printer's default paper, A4 portrait
    // for the print-to-file destination.
    double printableWidthTwips() const { return widthTwips_; }
    double printableHeightTwips() const { return heightTwips_; }

private:
    WxPrintDestination() = default;

    std::string name_;
    bool toFile_ = false;
    std::string outputFile_;
    wxWindow* parent_ = nullptr;
    double widthTwips_ = kA4WidthTwips;
    double heightTwips_ = kA4HeightTwips;
};

// One page of labels drawn on a white picture of the printable area at dpi
// pixels per inch, as the preview shows it.
wxBitmap DrawLabelPage(const LabelPrinter& printer, int page, double dpi);

#endif
