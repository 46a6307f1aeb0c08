// What the two label layouts share: each layout is a table of elements in
// millimetres from the label's origin, and the special kinds differ only in
// their positions. One drawing routine serves both tables.
#ifndef BAGLABEL_FORMS_LAYOUT_INTERNAL_H
#define BAGLABEL_FORMS_LAYOUT_INTERNAL_H

#include <string>
#include <vector>

#include "baglabel/forms/layout.h"

namespace layout {

struct Rect {
    double x1, y1, x2, y2;
};

// A text row of a special label: position and size in mm.
struct Row {
    double x, y, width, height;
};

// One element of a normal label, in drawing order.
struct Element {
    enum Kind { Barcode, Line, Text, Box, Fill } kind;
    double x, y, width, height;     // Line, Box, Fill: the corners (x, y)-(width, height)
    std::string LabelRecord::*field;  // Text: the label's text
    size_t from;                    // Text: first character drawn (0-based)
    size_t count;                   // Text: characters drawn at most
    unsigned flags;
};

enum : unsigned {
    IfAny = 1,        // drawn only when the text is not empty
    White = 2,        // white text
    Down = 4,         // rotated to run downwards (270 degrees)
    AgencyShift = 8,  // 3 mm further right on agency labels
};

struct SpecialKinds {
    Rect bars[2];           // blank label, and around the run label's texts
    Rect invalidBars[2];    // first and last element of the invalid label
    double invalidDx, invalidDy;  // the barcode's origin shift on the invalid label
    int invalidLineCount;   // "Cannot be processed by ..." in 1 or 2 rows
    const char* invalidLines[2];
    Row invalidRows[4];     // the lines, then bag id and selection code
    double invalidWidth;    // width of every invalid-label text
    Row runRows[5];         // Start/End Run, three check lines, the date
};

struct LabelLayout {
    double dx, dy;  // the label's origin from the slot's corner, mm
    std::vector<Element> normal;
    SpecialKinds special;
    // What follows the bag id in the barcode text.
    std::string (*barcodeSuffix)(const LabelStyle& style);
};

// The frame of both layouts: the label's whole-millimetre origin, the twips
// mapping, the printer's page opened, then the drawing by kind.
void print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style, const LabelLayout& layout);

}  // namespace layout

#endif
