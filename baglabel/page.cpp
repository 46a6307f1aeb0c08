#include "baglabel/page.h"

#include "baglabel/util.h"

bool Page_GetLabelPosition(const PageGeometry& g, int slot, LabelPosition& position)
{
    // A count of 0 down would divide by zero below; such a page has no slot.
    if (g.labelsAcross <= 0 || g.labelsDown <= 0 || slot < 0) return false;
    int column = slot / g.labelsDown;
    int row = slot % g.labelsDown;
    if (column >= g.labelsAcross) return false;
    position.x = g.originX + g.pageMarginLeft + column * (g.labelMarginLeft + g.labelWidth + g.labelMarginRight) +
                 g.labelMarginLeft;
    position.y = g.originY + g.pageMarginTop + row * (g.labelMarginTop + g.labelHeight + g.labelMarginBottom) +
                 g.labelMarginTop;
    return true;
}

PageGeometry Page_ScaleGeometry(const PageGeometry& g, double factor)
{
    auto scale = [factor](int v) { return static_cast<int>(Util_RoundHalfEven(v * factor)); };
    PageGeometry s = g;
    s.originX = 0;
    s.originY = 0;
    int* fields[] = {&s.pageWidth,        &s.pageHeight,       &s.pageMarginLeft,    &s.pageMarginRight,
                     &s.pageMarginTop,    &s.pageMarginBottom, &s.labelMarginLeft,   &s.labelMarginRight,
                     &s.labelMarginTop,   &s.labelMarginBottom, &s.labelWidth,       &s.labelHeight};
    for (int* f : fields) *f = scale(*f);
    return s;
}

PageGeometry Page_FromLayout(const PageLayoutTexts& t, double printableWidthTwips, double printableHeightTwips,
                             double labelWidthMm, double labelHeightMm)
{
    auto twips = [](const std::string& mm) { return Util_MmToTwipsRounded(Util_SafeCDbl(mm)); };
    PageGeometry g;
    g.pageWidth = static_cast<int>(Util_RoundHalfEven(printableWidthTwips));
    g.pageHeight = static_cast<int>(Util_RoundHalfEven(printableHeightTwips));
    g.pageMarginLeft = twips(t.pageMarginLeft);
    g.pageMarginRight = twips(t.pageMarginRight);
    g.pageMarginTop = twips(t.pageMarginTop);
    g.pageMarginBottom = twips(t.pageMarginBottom);
    g.labelMarginLeft = twips(t.labelMarginLeft);
    g.labelMarginRight = twips(t.labelMarginRight);
    g.labelMarginTop = twips(t.labelMarginTop);
    g.labelMarginBottom = twips(t.labelMarginBottom);
    g.labelWidth = Util_MmToTwipsRounded(labelWidthMm);
    g.labelHeight = Util_MmToTwipsRounded(labelHeightMm);
    g.labelsAcross = Util_SafeCInt(t.labelsAcross);
    g.labelsDown = Util_SafeCInt(t.labelsDown);
    g.labelsPerPage = g.labelsAcross * g.labelsDown;
    return g;
}
