#include "baglabel/layoutview.h"

#include <algorithm>

#include "baglabel/util.h"

const char* const kOverflowRight =
    "The labels overflow the right edge of the page.\r\n"
    "You could be trying to print bag labels when the printer is configured to print tray labels.\r\n"
    "Continue?";
const char* const kOverflowBottom =
    "The labels overflow the bottom edge of the page.\r\n"
    "You could be trying to print tray labels when the printer is configured to print bag labels.\r\n"
    "Continue?";

namespace {

// Room kept free around the outline: a little at the sides, more above and
// below for the frame's caption.
constexpr double kSideRoom = 200;
constexpr double kTopRoom = 1000;

int round(double v)
{
    return static_cast<int>(Util_RoundHalfEven(v));
}

}  // namespace

LayoutView Layout_Compute(const PageGeometry& g, bool portrait, double fw, double fh)
{
    LayoutView v;
    if (g.pageWidth <= 0 || g.pageHeight <= 0) return v;
    double e = static_cast<double>(g.pageHeight) / g.pageWidth;
    double w, h;
    if (portrait) {
        h = fh - kTopRoom;
        w = h / e;
        if (w > fw - kSideRoom) {
            double f = (fw - kSideRoom) / w;
            w *= f;
            h *= f;
        }
    } else {
        w = fw - kSideRoom;
        h = e * w;
        if (h > fh - kTopRoom) {
            double f = (fh - kTopRoom) / h;
            w *= f;
            h *= f;
        }
    }
    if (w <= 0 || h <= 0) return v;
    v.outline = {round((fw - w) / 2), round((fh - h) / 2), round(w), round(h)};
    v.scale = h / g.pageHeight;

    v.view = Page_ScaleGeometry(g, v.scale);
    v.view.originX = v.outline.x;
    v.view.originY = v.outline.y;

    v.margin.x = v.outline.x + v.view.pageMarginLeft;
    v.margin.y = v.outline.y + v.view.pageMarginTop;
    v.margin.width = std::max(0, v.outline.width - v.view.pageMarginLeft - v.view.pageMarginRight);
    v.margin.height = std::max(0, v.outline.height - v.view.pageMarginTop - v.view.pageMarginBottom);

    for (int slot = 0; slot < v.view.labelsPerPage && slot < kMaxLayoutBoxes; ++slot) {
        LabelPosition pos;
        if (!Page_GetLabelPosition(v.view, slot, pos)) break;
        v.labels.push_back({pos.x, pos.y, v.view.labelWidth, v.view.labelHeight});
        v.rightmost = std::max(v.rightmost, pos.x + v.view.labelWidth - v.outline.x);
        v.lowest = std::max(v.lowest, pos.y + v.view.labelHeight - v.outline.y);
    }
    return v;
}

bool Layout_OverflowsRight(const LayoutView& v)
{
    return v.outline.width - v.view.pageMarginRight < v.rightmost;
}

bool Layout_OverflowsBottom(const LayoutView& v)
{
    return v.outline.height - v.view.pageMarginBottom < v.lowest;
}
