// The bag label (100 x 45 mm) and tray label (60 x 70 mm) layouts: one label
// of the list drawn at one slot of a page, by its kind: the full layout, the
// blank separator, the invalid label, or the Start Run / End Run check label.
#ifndef BAGLABEL_FORMS_LAYOUT_H
#define BAGLABEL_FORMS_LAYOUT_H

#include <string>

#include "baglabel/forms/surface.h"
#include "baglabel/labelrecord.h"

// What a layout needs beyond the label.
struct LabelStyle {
    std::string barcodeFontName = "TEC-code128";  // the barcode face on the printer
    int labelType = 0;                            // 0 bag, 1 tray, 2 bundle
    std::string dateText;                         // today, in the short date format
};

// x and y: the slot's top-left corner in twips.
void BagLabel_Print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style);
void TrayLabel_Print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style);

#endif
