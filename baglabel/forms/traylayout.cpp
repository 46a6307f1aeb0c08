// The tray label, 60 x 70 mm, drawn 3 mm right of and 2 mm below the slot's
// corner. Bundle labels (type 2) print with it, without the barcode digit.
#include "baglabel/forms/layout_internal.h"
#include "baglabel/settings.h"

using namespace layout;

namespace {

const SpecialKinds kTrayKinds = {
    {{1, 15, 56, 18}, {1, 67, 56, 70}},
    {{1, 15, 56, 16}, {1, 69, 56, 70}},
    {1, 4},
    2,
    {"Cannot be processed by", "Quorra invalid Tray label"},
    {{1, 30, 52, 5}, {1, 36, 52, 5}, {1, 48, 52, 5}, {1, 62, 52, 5}},
    52,
    {{2, 25, 55, 8}, {1, 37, 52, 4}, {1, 44, 52, 3}, {1, 52, 52, 5}, {1, 62, 52, 4}},
};

void TrayLabel_DrawBarcode(Surface& s, Origin o, bool withRule, const LabelRecord& label, const LabelStyle& style)
{
    PrintField f;
    f.x = o.x + 4;
    f.y = o.y + 13;
    f.width = 40;
    f.height = 11;
    f.text = label.barcodeId + (style.labelType == TrayLabel ? "1" : "");
    f.bold = true;
    f.fontName = s.isPrinter() ? style.barcodeFontName : "Arial";
    PrintField_DrawBarcodeText(s, f);
    if (withRule) PrintField_DrawLine(s, o.x + 0, o.y + 26, o.x + 57, o.y + 26);
}

void TrayLabel_DrawNormal(Surface& s, Origin o, const LabelRecord& l, const LabelStyle& style)
{
    TrayLabel_DrawBarcode(s, o, true, l, style);
    text(s, o, 0, 62, 35, 3, first(l.bagId, 20));
    text(s, o, 9, 4, 20, 3, first(l.labelText, 10));
    text(s, o, 9, 8, 20, 3, l.labelText.size() > 10 ? l.labelText.substr(10, 10) : std::string());
    text(s, o, 39, 65, 18, 3, first(l.customerCode, 20));
    text(s, o, 39, 60, 19, 4, l.itemFormatText);
    text(s, o, 39, 55, 18, 4, first(l.selectionCode, 5));
    PrintField_DrawBox(s, o.x + 39, o.y + 35, o.x + 57, o.y + 54);
    text(s, o, 42, 41, 12, 4, l.carrier);
    textIfAny(s, o, 41, 50, 16, 3, first(l.zonalText, 5));
    textIfAny(s, o, 40, 36, 16, 4, l.serviceText);
    // Agency codes stand further right on agency labels.
    textIfAny(s, o, l.carrier == "AGY" ? 46 : 43, 46, 21, 3, l.agencyCode);
    text(s, o, 39, 30, 18, 4, first(l.operatorName, 35));
    text(s, o, 0, 30, 35, 5, first(l.destinationOffice, 35));
    text(s, o, 0, 40, 35, 5, first(l.selectionName, 35));
    text(s, o, 0, 51, 35, 5, first(l.selectionDescription, 14));
    fill(s, o, Rect{33, 0, 48, 12});
    text(s, o, 34, 2, 14, 8, first(l.depotCode, 4), true, 0xFFFFFF);
}

}  // namespace

void TrayLabel_Print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style)
{
    print(s, x, y, 3, 2, label, style, kTrayKinds, TrayLabel_DrawNormal, TrayLabel_DrawBarcode);
}
