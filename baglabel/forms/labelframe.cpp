#include "baglabel/forms/layout_internal.h"
#include "baglabel/util.h"

namespace layout {

namespace {

const char* const kRunTexts[] = {"Printer Quality Check:", "The black lines should not be broken.",
                                 "If needed, please contact Quorra Customer Service team."};

void drawBars(Surface& s, Origin o, const SpecialKinds& k)
{
    fill(s, o, k.bars[0]);
    fill(s, o, k.bars[1]);
}

void drawInvalid(Surface& s, Origin o, const LabelRecord& label, const LabelStyle& style, const SpecialKinds& k,
                 DrawBarcode barcode)
{
    fill(s, o, k.invalidBars[0]);
    barcode(s, Origin{o.x + k.invalidBarcode.x, o.y + k.invalidBarcode.y}, false, label, style);
    int row = 0;
    auto line = [&](const std::string& t) {
        const Row& r = k.invalidRows[row++];
        text(s, o, r.x, r.y, k.invalidWidth, r.height, t, false);
    };
    for (int i = 0; i < k.invalidLineCount; ++i) line(k.invalidLines[i]);
    line("Bag ID: " + first(label.bagId, 20));
    line("SSC: " + first(label.selectionCode, 5));
    fill(s, o, k.invalidBars[1]);
}

void drawRun(Surface& s, Origin o, bool start, const LabelStyle& style, const SpecialKinds& k)
{
    drawBars(s, o, k);
    const std::string texts[5] = {start ? "Start Run" : "End Run", kRunTexts[0], kRunTexts[1], kRunTexts[2],
                                  style.dateText};
    for (int i = 0; i < 5; ++i) {
        const Row& r = k.runRows[i];
        text(s, o, r.x, r.y, r.width, r.height, texts[i]);
    }
}

}  // namespace

void text(Surface& s, Origin o, double x, double y, double width, double height, const std::string& t, bool bold,
          uint32_t colour, int angle)
{
    PrintField f;
    f.x = o.x + x;
    f.y = o.y + y;
    f.width = width;
    f.height = height;
    f.text = t;
    f.bold = bold;
    f.colour = colour;
    f.angle = static_cast<int16_t>(angle);
    PrintField_DrawText(s, f);
}

void textIfAny(Surface& s, Origin o, double x, double y, double width, double height, const std::string& t)
{
    if (!t.empty()) text(s, o, x, y, width, height, t);
}

void fill(Surface& s, Origin o, const Rect& r)
{
    PrintField_FillRect(s, o.x + r.x1, o.y + r.y1, o.x + r.x2, o.y + r.y2);
}

std::string first(const std::string& t, size_t n)
{
    return t.substr(0, n);
}

void print(Surface& s, int x, int y, double dx, double dy, const LabelRecord& label, const LabelStyle& style,
           const SpecialKinds& kinds, DrawNormal normal, DrawBarcode barcode)
{
    Origin o{static_cast<double>(Util_RoundHalfEven(x / kTwipsPerMm + dx)),
             static_cast<double>(Util_RoundHalfEven(y / kTwipsPerMm + dy))};
    MapMode previous = s.mapMode();
    s.setMapMode(MapMode::Twips);
    if (s.isPrinter()) s.openPage();
    switch (label.kind) {
    case LabelNormal:
        normal(s, o, label, style);
        break;
    case LabelBlank:
        drawBars(s, o, kinds);
        break;
    case LabelInvalid:
        drawInvalid(s, o, label, style, kinds, barcode);
        break;
    case LabelStartRun:
    case LabelEndRun:
        drawRun(s, o, label.kind == LabelStartRun, style, kinds);
        break;
    default:
        break;
    }
    s.setMapMode(previous);
}

}  // namespace layout
