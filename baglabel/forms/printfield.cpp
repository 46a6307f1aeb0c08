#include "baglabel/forms/printfield.h"

#include <algorithm>

#include "baglabel/errors.h"
#include "baglabel/util.h"

namespace {

void checkFace(const std::string& face)
{
    if (face.size() > kMaxFaceLength)
        throw BagLabelError(BagLabelError::FontError, "The font name '" + face + "' is too long.");
}

// Restores the surface's font however the drawing ends.
struct FontScope {
    explicit FontScope(Surface& s) : s_(s) { s_.saveFont(); }
    ~FontScope() { s_.restoreFont(); }
    Surface& s_;
};

int twipsX(double mm)
{
    return Util_MmToTwipsRounded(mm);
}

int twipsY(double mm)
{
    return -Util_MmToTwipsRounded(mm);
}

}  // namespace

void PrintField_DrawText(Surface& s, const PrintField& f)
{
    checkFace(f.fontName);
    FontSpec font;
    font.face = f.fontName;
    font.height = -Util_MmToTwipsRounded(f.height);
    font.escapement = f.angle * 10;
    font.weight = f.bold ? 1000 : 400;
    s.setTextColour(f.colour);

    FontScope scope(s);
    // The height asked for is the character height; the font is then made
    // again with the whole cell height its metrics give, which is how the
    // labels have always been sized.
    s.selectFont(font);
    FontMetrics m = s.metrics();
    font.height = m.height + m.descent + m.internalLeading + m.externalLeading;
    s.selectFont(font);

    int cx = s.textExtent(f.text);
    double w = Util_MmToTwips(f.width);
    double r = cx > 0 ? w / cx : 1.0;
    while (!(w > cx)) {
        // Each round narrows the font selected at that moment.
        int next = std::max<int>(kMinFontWidth, static_cast<int>(Util_RoundHalfEven(s.metrics().aveCharWidth * r)));
        if (next == kMinFontWidth && font.width == kMinFontWidth) break;
        font.width = next;
        s.selectFont(font);
        cx = s.textExtent(f.text);
        r = std::max(0.01, r - 0.01);
    }

    m = s.metrics();
    int x = twipsX(f.x);
    int y = f.angle == 0 ? -(Util_MmToTwipsRounded(f.y) - m.internalLeading - m.externalLeading) : twipsY(f.y);
    s.textOut(x, y, f.text);
}

void PrintField_DrawBarcodeText(Surface& s, const PrintField& f)
{
    if (!s.isPrinter()) {
        PrintField_DrawText(s, f);
        return;
    }
    checkFace(f.fontName);
    MapMode previous = s.mapMode();
    s.setMapMode(MapMode::Device);
    double x = Util_MmToTwips(f.x) / s.twipsPerPixelX();
    double y = Util_MmToTwips(f.y) / s.twipsPerPixelY();
    FontSpec font;
    font.face = f.fontName;
    font.height = static_cast<int>(Util_RoundHalfEven(Util_MmToTwipsRounded(f.height) / s.twipsPerPixelY()));
    // The colour is set here too: a white depot code drawn before must not
    // leave the next label's barcode invisible.
    s.setTextColour(f.colour);
    {
        FontScope scope(s);
        s.selectFont(font);
        s.textOut(static_cast<int>(Util_RoundHalfEven(x)), static_cast<int>(Util_RoundHalfEven(y)), f.text);
    }
    s.setMapMode(previous);
}

void PrintField_DrawLine(Surface& s, double x1, double y1, double x2, double y2)
{
    s.line(twipsX(x1), twipsY(y1), twipsX(x2), twipsY(y2));
}

void PrintField_DrawBox(Surface& s, double x1, double y1, double x2, double y2)
{
    PrintField_DrawLine(s, x1, y1, x2, y1);
    PrintField_DrawLine(s, x1, y1, x1, y2);
    PrintField_DrawLine(s, x1, y2, x2, y2);
    PrintField_DrawLine(s, x2, y1, x2, y2);
}

void PrintField_FillRect(Surface& s, double x1, double y1, double x2, double y2)
{
    s.fillRect(twipsX(x1), twipsY(y1), twipsX(x2), twipsY(y2));
}
