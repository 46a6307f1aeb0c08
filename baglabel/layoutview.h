// The main window's drawing of the page layout: the page outline scaled into
// the layout frame, the page-margin rectangle and the label boxes, all in
// twips from the frame's top-left corner; and the overflow questions asked
// before printing.
#ifndef BAGLABEL_LAYOUTVIEW_H
#define BAGLABEL_LAYOUTVIEW_H

#include <vector>

#include "baglabel/page.h"

struct TwipsRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct LayoutView {
    TwipsRect outline;               // the printable area
    TwipsRect margin;                // inside the page margins
    std::vector<TwipsRect> labels;   // the first 100 slots at most
    PageGeometry view;               // the geometry scaled, origin at the outline
    double scale = 0;                // view twips per page twips
    int rightmost = 0;               // largest right edge of a box, from the outline's left
    int lowest = 0;                  // largest bottom edge, from the outline's top
};

// The boxes drawn at most; a sheet with more slots shows its first ones.
constexpr int kMaxLayoutBoxes = 100;

// g: the page geometry for printing (printable size, margins, labels).
// frameWidth, frameHeight: the layout frame in twips.
LayoutView Layout_Compute(const PageGeometry& g, bool portrait, double frameWidth, double frameHeight);

// Whether the boxes shown reach past the right or the bottom page margin.
bool Layout_OverflowsRight(const LayoutView& v);
bool Layout_OverflowsBottom(const LayoutView& v);

extern const char* const kOverflowRight;
extern const char* const kOverflowBottom;

#endif
