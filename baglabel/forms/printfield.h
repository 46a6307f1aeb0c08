// The drawing primitives of the labels: elements placed in millimetres from
// the surface's origin, drawn in twips (1 mm = 56.7 twips, whole twips
// rounded halves to even, y negated for the y-up mapping).
#ifndef BAGLABEL_FORMS_PRINTFIELD_H
#define BAGLABEL_FORMS_PRINTFIELD_H

#include <cstdint>
#include <string>

#include "baglabel/forms/surface.h"

struct PrintField {
    double x = 0;       // left edge, mm
    double y = 0;       // top edge, mm below the origin
    double width = 0;   // the text is narrowed until it fits, mm
    double height = 0;  // character height, mm
    std::string text;
    std::string fontName = "Arial";  // at most 31 characters
    uint32_t colour = 0;             // 0xRRGGBB
    bool bold = false;
    int16_t angle = 0;  // degrees counter-clockwise
};

// Faces of 32 characters or more do not fit a font description; drawing
// such a field raises BagLabelError(FontError).
constexpr size_t kMaxFaceLength = 31;

// Narrowing gives up at this average character width, so a text far too
// long for its field still ends, drawn as narrow as a font can be.
constexpr int kMinFontWidth = 1;

void PrintField_DrawText(Surface& s, const PrintField& f);
// On the printer: the field's face in device units, never narrowed, normal
// weight. Elsewhere through PrintField_DrawText.
void PrintField_DrawBarcodeText(Surface& s, const PrintField& f);
void PrintField_DrawLine(Surface& s, double x1, double y1, double x2, double y2);
void PrintField_DrawBox(Surface& s, double x1, double y1, double x2, double y2);
void PrintField_FillRect(Surface& s, double x1, double y1, double x2, double y2);

#endif
