/*
 * Builds the cells that report writers lay out; the type of the second argument decides between a
 * text line and a table cell.
 */
#include "app/reportcell.h"

ReportCell::ReportCell()
    : width(0), align(REPORT_ALIGN_LEFT), isTitle(false), advance(false), noWrap(false),
      pointSize(0), weight(REPORT_WEIGHT_NORMAL), style(REPORT_STYLE_NORMAL),
      family(REPORT_FAMILY_DEFAULT)
{
}

// A bool second argument selects this one: (text, false, 2) is a right-aligned line, while (text,
// 0, 2) is a cell.
ReportCell::ReportCell(const KPString& text_, bool isTitle_, int align_, int pointSize_,
                       int weight_, int style_, int family_, const KPString& faceName_)
    : width(0), align(align_), isTitle(isTitle_), advance(true), noWrap(false), text(text_),
      pointSize(pointSize_), weight(weight_), style(style_), family(family_),
      faceName(faceName_)
{
}

ReportCell::ReportCell(const KPString& text_, int width_, int align_, int pointSize_, int weight_,
                       int style_, int family_, const KPString& faceName_)
    : width(width_), align(align_), isTitle(false), advance(true), noWrap(false), text(text_),
      pointSize(pointSize_), weight(weight_), style(style_), family(family_),
      faceName(faceName_)
{
}

// Defined out of line, which gives the otherwise pure virtual interface one home for its vtable.
TWKBaseReport::~TWKBaseReport() {}
