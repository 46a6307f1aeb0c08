#include "baglabel/forms/wxsurface.h"

#include <cmath>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/graphics.h>

#include "baglabel/util.h"
#include "guitoolkit/textedge.h"

namespace {

constexpr double kTwipsPerInch = 1440;
// wx sizes a graphics-context font of n points at 96 pixels per inch, in
// the context's user units.
constexpr double kUserUnitsPerPoint = 96.0 / 72.0;

wxColour colourOf(uint32_t rgb)
{
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

// A selected font: the wx font at its character height (em) in twips, and
// the horizontal scale that narrows it.
struct WxSurface::Font {
    FontSpec spec;
    wxFont font;
    double em = 0;          // twips
    double scale = 1;       // horizontal
    double naturalAve = 0;  // average character width at scale 1, twips
};

WxSurface::WxSurface(wxDC& dc, double dpiX, double dpiY, bool printer)
    : gc_(wxGraphicsContext::CreateFromUnknownDC(dc)), dpiX_(dpiX), dpiY_(dpiY), printer_(printer)
{
    // User space: twips from the device's origin, y down.
    if (gc_) gc_->Scale(dpiX_ / kTwipsPerInch, dpiY_ / kTwipsPerInch);
    FontSpec initial;
    initial.face = "Arial";
    initial.height = -200;
    selectFont(initial);
}

WxSurface::~WxSurface() = default;

void WxSurface::toUser(int x, int y, double& ux, double& uy) const
{
    if (mode_ == MapMode::Twips) {
        ux = x;
        uy = -y;
    } else {
        ux = x * kTwipsPerInch / dpiX_;
        uy = y * kTwipsPerInch / dpiY_;
    }
}

double WxSurface::toUserLength(int v, bool vertical) const
{
    if (mode_ == MapMode::Twips) return v;
    return v * kTwipsPerInch / (vertical ? dpiY_ : dpiX_);
}

int WxSurface::fromUserLength(double v, bool vertical) const
{
    double r = mode_ == MapMode::Twips ? v : v * (vertical ? dpiY_ : dpiX_) / kTwipsPerInch;
    return static_cast<int>(Util_RoundHalfEven(r));
}

void WxSurface::saveFont()
{
    saved_.push_back(font_);
}

void WxSurface::restoreFont()
{
    if (saved_.empty()) return;
    font_ = saved_.back();
    saved_.pop_back();
}

void WxSurface::applyFont(uint32_t colour)
{
    if (gc_) gc_->SetFont(font_->font, colourOf(colour));
}

void WxSurface::selectFont(const FontSpec& spec)
{
    auto f = std::make_shared<Font>();
    f->spec = spec;
    auto make = [&](double emTwips) {
        f->em = emTwips > 0 ? emTwips : 1;
        wxFontInfo info(f->em / kUserUnitsPerPoint);
        info.FaceName(Win1252ToWx(spec.face)).Bold(spec.weight >= 600);
        f->font = wxFont(info);
    };
    double h = spec.height == 0 ? 200 : std::abs(toUserLength(spec.height, true));
    make(h);
    font_ = f;
    if (spec.height > 0 && gc_) {
        // A cell height: the em that gives that cell, scaling linearly.
        applyFont(colour_);
        double w, cell, descent, leading;
        gc_->GetTextExtent(wxASCII_STR("Xg"), &w, &cell, &descent, &leading);
        if (cell > 0) make(h * h / cell);
    }
    if (gc_) {
        applyFont(colour_);
        double w, hh, d, l;
        gc_->GetTextExtent(wxASCII_STR("x"), &w, &hh, &d, &l);
        f->naturalAve = w;
    }
    double width = spec.width == 0 ? 0 : std::abs(toUserLength(spec.width, false));
    f->scale = width > 0 && f->naturalAve > 0 ? width / f->naturalAve : 1;
}

FontMetrics WxSurface::metrics()
{
    FontMetrics m;
    if (!gc_) return m;
    applyFont(colour_);
    double w, cell, descent, leading;
    gc_->GetTextExtent(wxASCII_STR("Xg"), &w, &cell, &descent, &leading);
    m.height = fromUserLength(cell, true);
    m.descent = fromUserLength(descent, true);
    m.ascent = m.height - m.descent;
    m.internalLeading = std::max(0, fromUserLength(cell - font_->em, true));
    m.externalLeading = fromUserLength(leading, true);
    m.aveCharWidth = fromUserLength(font_->naturalAve * font_->scale, false);
    return m;
}

int WxSurface::textExtent(const std::string& text)
{
    if (!gc_ || text.empty()) return 0;
    applyFont(colour_);
    double w, h, d, l;
    gc_->GetTextExtent(Win1252ToWx(text), &w, &h, &d, &l);
    return fromUserLength(w * font_->scale, false);
}

void WxSurface::textOut(int x, int y, const std::string& text)
{
    if (!gc_ || text.empty()) return;
    double ux, uy;
    toUser(x, y, ux, uy);
    applyFont(colour_);
    wxString t = Win1252ToWx(text);
    gc_->PushState();
    gc_->Translate(ux, uy);
    // Escapement turns counter-clockwise; user space has y down.
    if (font_->spec.escapement != 0) gc_->Rotate(-font_->spec.escapement / 10.0 * M_PI / 180.0);
    if (font_->scale == 1) {
        gc_->DrawText(t, 0, 0);
    } else {
        // Text laid out under a non-uniform scale keeps its unscaled
        // advances, so a narrowed text is placed one character at a time
        // where its natural layout puts it, and each character is scaled.
        wxArrayDouble ends;
        gc_->GetPartialTextExtents(t, ends);
        gc_->Scale(font_->scale, 1);
        for (size_t i = 0; i < t.length() && i < ends.size(); ++i)
            gc_->DrawText(t.Mid(i, 1), i == 0 ? 0 : ends[i - 1], 0);
    }
    gc_->PopState();
}

void WxSurface::line(int x1, int y1, int x2, int y2)
{
    if (!gc_) return;
    double ax, ay, bx, by;
    toUser(x1, y1, ax, ay);
    toUser(x2, y2, bx, by);
    // The surface's own pen: one device pixel wide.
    gc_->SetPen(gc_->CreatePen(wxGraphicsPenInfo(*wxBLACK).Width(kTwipsPerInch / dpiX_)));
    gc_->StrokeLine(ax, ay, bx, by);
}

void WxSurface::fillRect(int x1, int y1, int x2, int y2)
{
    if (!gc_) return;
    double ax, ay, bx, by;
    toUser(x1, y1, ax, ay);
    toUser(x2, y2, bx, by);
    // A solid black pen two logical units wide around a solid black brush.
    gc_->SetPen(gc_->CreatePen(wxGraphicsPenInfo(*wxBLACK).Width(toUserLength(2, false))));
    gc_->SetBrush(*wxBLACK_BRUSH);
    gc_->DrawRectangle(std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay));
}
