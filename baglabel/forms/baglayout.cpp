// The bag label, 100 x 45 mm, drawn 13 mm right of the slot's left edge.
#include "baglabel/forms/layout_internal.h"

using namespace layout;

namespace {

const LabelLayout kBag = {
    13,
    0,
    {
        {Element::Barcode, 4, 1, 62, 13, nullptr, 0, 0, 0},
        {Element::Line, 4, 16, 90, 16, nullptr, 0, 0, 0},
        {Element::Text, 4, 41, 33, 3, &LabelRecord::bagId, 0, 20, 0},
        {Element::Text, 0, 41, 30, 2, &LabelRecord::labelText, 0, 20, Down},
        {Element::Text, 46, 41, 20, 3, &LabelRecord::customerCode, 0, 15, 0},
        {Element::Text, 45, 35, 21, 5, &LabelRecord::itemFormatText, 0, std::string::npos, 0},
        {Element::Text, 46, 27, 20, 6, &LabelRecord::selectionCode, 0, 5, 0},
        {Element::Box, 68, 23, 90, 45, nullptr, 0, 0, 0},
        {Element::Text, 69, 30, 20, 4, &LabelRecord::carrier, 0, std::string::npos, 0},
        {Element::Text, 70, 40, 20, 4, &LabelRecord::zonalText, 0, 5, IfAny},
        {Element::Text, 69, 24, 20, 4, &LabelRecord::serviceText, 0, std::string::npos, IfAny},
        {Element::Text, 74, 35, 21, 4, &LabelRecord::agencyCode, 0, std::string::npos, IfAny},
        {Element::Text, 68, 17, 21, 4, &LabelRecord::operatorName, 0, 35, 0},
        {Element::Text, 4, 17, 61, 7, &LabelRecord::destinationOffice, 0, 35, 0},
        {Element::Text, 4, 27, 37, 5, &LabelRecord::selectionName, 0, 35, 0},
        {Element::Text, 4, 35, 37, 5, &LabelRecord::selectionDescription, 0, 14, 0},
        {Element::Fill, 68, 1, 90, 15, nullptr, 0, 0, 0},
        {Element::Text, 69, 2, 20, 12, &LabelRecord::depotCode, 0, 4, White},
    },
    {
        {{1, 1, 90, 5}, {1, 41, 90, 45}},
        {{1, 1, 90, 2}, {1, 44, 90, 45}},
        1,
        3,
        1,
        {"Cannot be processed by Quorra invalid Bag Label", nullptr},
        {{1, 20, 80, 5}, {1, 28, 80, 5}, {1, 36, 80, 5}, {0, 0, 0, 0}},
        80,
        {{7, 6, 80, 8}, {7, 15, 80, 4}, {7, 21, 80, 3}, {8, 25, 80, 3}, {7, 32, 80, 4}},
    },
    [](const LabelStyle&) { return std::string("0"); },
};

}  // namespace

void BagLabel_Print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style)
{
    print(s, x, y, label, style, kBag);
}
