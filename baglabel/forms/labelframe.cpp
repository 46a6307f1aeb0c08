#include "baglabel/forms/layout_internal.h"
#include "baglabel/forms/printfield.h"
#include "baglabel/util.h"

namespace layout {

namespace {

const char* const kRunTexts[] = {"Printer Quality Check:", "The black lines should not be broken.",
                                 "If needed, please contact Quorra Customer Service team."};

struct Origin {
    double x;
    double y;
};

// A fitted Arial text relative to the origin.
void text(Surface& s, Origin o, double x, double y, double width, double height, const std::string& t, bool bold,
          uint32_t colour = 0, int angle = 0)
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

void fill(Surface& s, Origin o, const Rect& r)
{
    PrintField_FillRect(s, o.x + r.x1, o.y + r.y1, o.x + r.x2, o.y + r.y2);
}

// The barcode row: the barcode face on the printer, Arial elsewhere (the
// barcode font may exist only on the printer).
void barcode(Surface& s, Origin o, const Element& e, const LabelRecord& label, const LabelStyle& style,
             const LabelLayout& layout)
{
    PrintField f;
    f.x = o.x + e.x;
    f.y = o.y + e.y;
    f.width = e.width;
    f.height = e.height;
    f.text = label.barcodeId + layout.barcodeSuffix(style);
    f.bold = true;
    f.fontName = s.isPrinter() ? style.barcodeFontName : "Arial";
    PrintField_DrawBarcodeText(s, f);
}

void drawNormal(Surface& s, Origin o, const LabelRecord& label, const LabelStyle& style, const LabelLayout& layout)
{
    for (const Element& e : layout.normal) {
        switch (e.kind) {
        case Element::Barcode:
            barcode(s, o, e, label, style, layout);
            break;
        case Element::Line:
            PrintField_DrawLine(s, o.x + e.x, o.y + e.y, o.x + e.width, o.y + e.height);
            break;
        case Element::Box:
            PrintField_DrawBox(s, o.x + e.x, o.y + e.y, o.x + e.width, o.y + e.height);
            break;
        case Element::Fill:
            fill(s, o, Rect{e.x, e.y, e.width, e.height});
            break;
        case Element::Text: {
            const std::string& value = label.*e.field;
            std::string t = e.from < value.size() ? value.substr(e.from, e.count) : std::string();
            if ((e.flags & IfAny) && t.empty()) break;
            double x = e.x + ((e.flags & AgencyShift) && label.carrier == "AGY" ? 3 : 0);
            text(s, o, x, e.y, e.width, e.height, t, true, (e.flags & White) ? 0xFFFFFF : 0,
                 (e.flags & Down) ? 270 : 0);
            break;
        }
        }
    }
}

void drawBars(Surface& s, Origin o, const SpecialKinds& k)
{
    fill(s, o, k.bars[0]);
    fill(s, o, k.bars[1]);
}

void drawInvalid(Surface& s, Origin o, const LabelRecord& label, const LabelStyle& style, const LabelLayout& layout)
{
    const SpecialKinds& k = layout.special;
    fill(s, o, k.invalidBars[0]);
    // The barcode as on a normal label, moved, without its rule.
    for (const Element& e : layout.normal)
        if (e.kind == Element::Barcode) barcode(s, Origin{o.x + k.invalidDx, o.y + k.invalidDy}, e, label, style, layout);
    int row = 0;
    auto line = [&](const std::string& t) {
        const Row& r = k.invalidRows[row++];
        text(s, o, r.x, r.y, k.invalidWidth, r.height, t, false);
    };
    for (int i = 0; i < k.invalidLineCount; ++i) line(k.invalidLines[i]);
    line("Bag ID: " + label.bagId.substr(0, 20));
    line("SSC: " + label.selectionCode.substr(0, 5));
    fill(s, o, k.invalidBars[1]);
}

void drawRun(Surface& s, Origin o, bool start, const LabelStyle& style, const SpecialKinds& k)
{
    drawBars(s, o, k);
    const std::string texts[5] = {start ? "Start Run" : "End Run", kRunTexts[0], kRunTexts[1], kRunTexts[2],
                                  style.dateText};
    for (int i = 0; i < 5; ++i) {
        const Row& r = k.runRows[i];
        text(s, o, r.x, r.y, r.width, r.height, texts[i], true);
    }
}

}  // namespace

void print(Surface& s, int x, int y, const LabelRecord& label, const LabelStyle& style, const LabelLayout& layout)
{
    Origin o{static_cast<double>(Util_RoundHalfEven(x / kTwipsPerMm + layout.dx)),
             static_cast<double>(Util_RoundHalfEven(y / kTwipsPerMm + layout.dy))};
    MapMode previous = s.mapMode();
    s.setMapMode(MapMode::Twips);
    if (s.isPrinter()) s.openPage();
    switch (label.kind) {
    case LabelNormal:
        drawNormal(s, o, label, style, layout);
        break;
    case LabelBlank:
        drawBars(s, o, layout.special);
        break;
    case LabelInvalid:
        drawInvalid(s, o, label, style, layout);
        break;
    case LabelStartRun:
    case LabelEndRun:
        drawRun(s, o, label.kind == LabelStartRun, style, layout.special);
        break;
    default:
        break;
    }
    s.setMapMode(previous);
}

}  // namespace layout
