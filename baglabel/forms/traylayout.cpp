// The tray label, 60 x 70 mm, drawn 3 mm right of and 2 mm below the slot's
// corner. Bundle labels (type 2) print with it, without the barcode digit.
#include "baglabel/forms/layout_internal.h"
#include "baglabel/settings.h"

using namespace layout;

namespace {

// Positions are millimetres inside the label, so the rule from 0, 26 to 57, 26 runs from 3 to 60
// mm across and 28 mm down from the slot's corner. The label text is split over two rows 4 mm
// apart, ten characters from 0 at y 4 and ten from 10 at y 8; change both rows together. The depot
// code is white and stands at 34, 2, inside the black rectangle from 33, 0 to 48, 12. Without that
// rectangle it would be white on white, and a rectangle drawn after it would cover it.
const LabelLayout kTray = {
    3,
    2,
    {
        {Element::Barcode, 4, 13, 40, 11, nullptr, 0, 0, 0},
        {Element::Line, 0, 26, 57, 26, nullptr, 0, 0, 0},
        {Element::Text, 0, 62, 35, 3, &LabelRecord::bagId, 0, 20, 0},
        {Element::Text, 9, 4, 20, 3, &LabelRecord::labelText, 0, 10, 0},
        {Element::Text, 9, 8, 20, 3, &LabelRecord::labelText, 10, 10, 0},
        {Element::Text, 39, 65, 18, 3, &LabelRecord::customerCode, 0, 20, 0},
        {Element::Text, 39, 60, 19, 4, &LabelRecord::itemFormatText, 0, std::string::npos, 0},
        {Element::Text, 39, 55, 18, 4, &LabelRecord::selectionCode, 0, 5, 0},
        {Element::Box, 39, 35, 57, 54, nullptr, 0, 0, 0},
        {Element::Text, 42, 41, 12, 4, &LabelRecord::carrier, 0, std::string::npos, 0},
        {Element::Text, 41, 50, 16, 3, &LabelRecord::zonalText, 0, 5, IfAny},
        {Element::Text, 40, 36, 16, 4, &LabelRecord::serviceText, 0, std::string::npos, IfAny},
        // Agency codes stand further right on agency labels.
        {Element::Text, 43, 46, 21, 3, &LabelRecord::agencyCode, 0, std::string::npos, IfAny | AgencyShift},
        {Element::Text, 39, 30, 18, 4, &LabelRecord::operatorName, 0, 35, 0},
        {Element::Text, 0, 30, 35, 5, &LabelRecord::destinationOffice, 0, 35, 0},
        {Element::Text, 0, 40, 35, 5, &LabelRecord::selectionName, 0, 35, 0},
        {Element::Text, 0, 51, 35, 5, &LabelRecord::selectionDescription, 0, 14, 0},
        {Element::Fill, 33, 0, 48, 12, nullptr, 0, 0, 0},
        {Element::Text, 34, 2, 14, 8, &LabelRecord::depotCode, 0, 4, White},
    },
    {
        {{1, 15, 56, 18}, {1, 67, 56, 70}},
        {{1, 15, 56, 16}, {1, 69, 56, 70}},
        1,
        4,
        2,
        {"Cannot be processed by", "Quorra invalid Tray label"},
        {{1, 30, 52, 5}, {1, 36, 52, 5}, {1, 48, 52, 5}, {1, 62, 52, 5}},
        52,
        {{2, 25, 55, 8}, {1, 37, 52, 4}, {1, 44, 52, 3}, {1, 52, 52, 5}, {1, 62, 52, 4}},
    },
    [](const LabelStyle& st) { return std::string(st.labelType == TrayLabel ? "1" : ""); },
};

}  // namespace

// Adds nothing of its own to the shared print routine but the table, so a change to the look of
// tray labels belongs in kTray.
void TrayLabel_Print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style)
{
    print(s, x, y, label, style, kTray);
}
