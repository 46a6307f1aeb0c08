// The bag label, 100 x 45 mm, drawn 13 mm right of the slot's left edge.
#include "baglabel/forms/layout_internal.h"

using namespace layout;

namespace {

const SpecialKinds kBagKinds = {
    {{1, 1, 90, 5}, {1, 41, 90, 45}},
    {{1, 1, 90, 2}, {1, 44, 90, 45}},
    {1, 3},
    1,
    {"Cannot be processed by Quorra invalid Bag Label", nullptr},
    {{1, 20, 80, 5}, {1, 28, 80, 5}, {1, 36, 80, 5}, {0, 0, 0, 0}},
    80,
    {{7, 6, 80, 8}, {7, 15, 80, 4}, {7, 21, 80, 3}, {8, 25, 80, 3}, {7, 32, 80, 4}},
};

void BagLabel_DrawBarcode(Surface& s, Origin o, bool withRule, const LabelRecord& label, const LabelStyle& style)
{
    PrintField f;
    f.x = o.x + 4;
    f.y = o.y + 1;
    f.width = 62;
    f.height = 13;
    f.text = label.barcodeId + "0";
    f.bold = true;
    // The barcode face may exist only on the printer.
    f.fontName = s.isPrinter() ? style.barcodeFontName : "Arial";
    PrintField_DrawBarcodeText(s, f);
    if (withRule) PrintField_DrawLine(s, o.x + 4, o.y + 16, o.x + 90, o.y + 16);
}

void BagLabel_DrawNormal(Surface& s, Origin o, const LabelRecord& l, const LabelStyle& style)
{
    BagLabel_DrawBarcode(s, o, true, l, style);
    text(s, o, 4, 41, 33, 3, first(l.bagId, 20));
    text(s, o, 0, 41, 30, 2, first(l.labelText, 20), true, 0, 270);
    text(s, o, 46, 41, 20, 3, first(l.customerCode, 15));
    text(s, o, 45, 35, 21, 5, l.itemFormatText);
    text(s, o, 46, 27, 20, 6, first(l.selectionCode, 5));
    PrintField_DrawBox(s, o.x + 68, o.y + 23, o.x + 90, o.y + 45);
    text(s, o, 69, 30, 20, 4, l.carrier);
    textIfAny(s, o, 70, 40, 20, 4, first(l.zonalText, 5));
    textIfAny(s, o, 69, 24, 20, 4, l.serviceText);
    textIfAny(s, o, 74, 35, 21, 4, l.agencyCode);
    text(s, o, 68, 17, 21, 4, first(l.operatorName, 35));
    text(s, o, 4, 17, 61, 7, first(l.destinationOffice, 35));
    text(s, o, 4, 27, 37, 5, first(l.selectionName, 35));
    text(s, o, 4, 35, 37, 5, first(l.selectionDescription, 14));
    fill(s, o, Rect{68, 1, 90, 15});
    text(s, o, 69, 2, 20, 12, first(l.depotCode, 4), true, 0xFFFFFF);
}

}  // namespace

void BagLabel_Print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style)
{
    print(s, x, y, 13, 0, label, style, kBagKinds, BagLabel_DrawNormal, BagLabel_DrawBarcode);
}
