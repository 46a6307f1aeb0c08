// Page geometry: where the label slots of a page lie, in twips. Slots are
// numbered down the first column, then down the next.
#ifndef BAGLABEL_PAGE_H
#define BAGLABEL_PAGE_H

#include <string>

struct PageGeometry {
    int originX = 0;  // the page's top-left corner on the surface (0 for printing)
    int originY = 0;
    int pageWidth = 0;  // the printable area
    int pageHeight = 0;
    int pageMarginLeft = 0;
    int pageMarginRight = 0;
    int pageMarginTop = 0;
    int pageMarginBottom = 0;
    int labelMarginLeft = 0;
    int labelMarginRight = 0;
    int labelMarginTop = 0;
    int labelMarginBottom = 0;
    int labelWidth = 0;
    int labelHeight = 0;
    int labelsAcross = 0;
    int labelsDown = 0;
    int labelsPerPage = 0;  // labelsAcross x labelsDown
};

struct LabelPosition {
    int x = 0;
    int y = 0;
};

// The slot's top-left corner; false (position untouched) for a slot outside
// the grid or a grid without a column or a row.
bool Page_GetLabelPosition(const PageGeometry& g, int slot, LabelPosition& position);

// Lengths multiplied by factor and rounded (halves to even), counts copied,
// origin 0 for the caller to set.
PageGeometry Page_ScaleGeometry(const PageGeometry& g, double factor);

// The page layout as the operator types it: millimetres and counts.
struct PageLayoutTexts {
    // A blank margin box counts as 0 mm but reads as a value not filled in:
    // the boxes start, and are reset, at "0".
    std::string pageMarginLeft = "0", pageMarginRight = "0", pageMarginTop = "0", pageMarginBottom = "0";
    std::string labelMarginLeft = "0", labelMarginRight = "0", labelMarginTop = "0", labelMarginBottom = "0";
    std::string labelsAcross = "1", labelsDown = "1";
};

// The geometry for printing: origin 0, the printable area as given, margins
// round(mm x 56.7) (a box without a number counts as 0), label size
// round(mm x 56.7), counts as 16-bit whole numbers.
PageGeometry Page_FromLayout(const PageLayoutTexts& texts, double printableWidthTwips, double printableHeightTwips,
                             double labelWidthMm, double labelHeightMm);

// The printable area used when there is no printer to ask: A4 portrait.
constexpr double kA4WidthTwips = 210 * 56.7;
constexpr double kA4HeightTwips = 297 * 56.7;

#endif
