// What the two label layouts share: the frame around the drawing, the text
// rows in millimetres from the label's origin, and the special kinds, which
// differ only in their positions.
#ifndef BAGLABEL_FORMS_LAYOUT_INTERNAL_H
#define BAGLABEL_FORMS_LAYOUT_INTERNAL_H

#include <string>

#include "baglabel/forms/layout.h"
#include "baglabel/forms/printfield.h"

namespace layout {

struct Origin {
    double x;
    double y;
};

struct Rect {
    double x1, y1, x2, y2;
};

// A text row of a special label: position and size in mm.
struct Row {
    double x, y, width, height;
};

struct SpecialKinds {
    Rect bars[2];            // blank label, and around the run label's texts
    Rect invalidBars[2];     // first and last element of the invalid label
    Origin invalidBarcode;   // the barcode's origin shift on the invalid label
    int invalidLineCount;    // "Cannot be processed by ..." in 1 or 2 rows
    const char* invalidLines[2];
    Row invalidRows[4];      // the lines, then bag id and selection code
    double invalidWidth;     // width of every invalid-label text
    Row runRows[5];          // Start/End Run, three check lines, the date
};

// A fitted Arial text relative to the origin; bold unless said.
void text(Surface& s, Origin o, double x, double y, double width, double height, const std::string& t,
          bool bold = true, uint32_t colour = 0, int angle = 0);
// A fitted text only when it is not empty.
void textIfAny(Surface& s, Origin o, double x, double y, double width, double height, const std::string& t);
void fill(Surface& s, Origin o, const Rect& r);
std::string first(const std::string& t, size_t n);

using DrawNormal = void (*)(Surface&, Origin, const LabelRecord&, const LabelStyle&);
using DrawBarcode = void (*)(Surface&, Origin, bool withRule, const LabelRecord&, const LabelStyle&);

// The frame of both layouts: the label's whole-millimetre origin from the
// slot's corner plus (dx, dy), the twips mapping, the printer's page opened,
// then the drawing by kind.
void print(Surface& s, int x, int y, double dx, double dy, const LabelRecord& label, const LabelStyle& style,
           const SpecialKinds& kinds, DrawNormal normal, DrawBarcode barcode);

}  // namespace layout

#endif
