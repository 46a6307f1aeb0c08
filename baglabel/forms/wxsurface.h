// The drawing surface over a wx device context: the printer's page during
// printing, or a bitmap for the preview and for pictures. Drawing goes
// through a graphics context in a twips user space, so fonts and lengths
// keep their twips precision on any device; the twips mapping mode puts y up
// by negating it, the device mode works in the device's pixels.
//
// wx fonts have no width of their own: a font asked for with an average
// character width is drawn at its normal width and scaled horizontally by
// the ratio of the two, and it reports that width back as its average.
// Heights follow the two kinds of the description: a negative height is the
// character height (the em), a positive one the cell height.
#ifndef BAGLABEL_FORMS_WXSURFACE_H
#define BAGLABEL_FORMS_WXSURFACE_H

#include <memory>
#include <vector>

#include "baglabel/forms/surface.h"

class wxDC;
class wxGraphicsContext;

class WxSurface : public Surface {
public:
    // Draws on dc, whose device has dpiX x dpiY pixels per inch; the
    // surface's origin is the device's (0, 0).
    WxSurface(wxDC& dc, double dpiX, double dpiY, bool printer);
    ~WxSurface() override;
    WxSurface(const WxSurface&) = delete;
    WxSurface& operator=(const WxSurface&) = delete;

    bool isPrinter() const override { return printer_; }
    MapMode mapMode() const override { return mode_; }
    void setMapMode(MapMode mode) override { mode_ = mode; }
    double twipsPerPixelX() const override { return 1440.0 / dpiX_; }
    double twipsPerPixelY() const override { return 1440.0 / dpiY_; }

    void saveFont() override;
    void restoreFont() override;
    void selectFont(const FontSpec& font) override;
    FontMetrics metrics() override;
    int textExtent(const std::string& text) override;
    void setTextColour(uint32_t rgb) override { colour_ = rgb; }
    void textOut(int x, int y, const std::string& text) override;
    void line(int x1, int y1, int x2, int y2) override;
    void fillRect(int x1, int y1, int x2, int y2) override;

private:
    struct Font;
    void toUser(int x, int y, double& ux, double& uy) const;
    double toUserLength(int v, bool vertical) const;
    int fromUserLength(double v, bool vertical) const;
    void applyFont(uint32_t colour);

    std::unique_ptr<wxGraphicsContext> gc_;
    double dpiX_;
    double dpiY_;
    bool printer_;
    MapMode mode_ = MapMode::Device;
    std::shared_ptr<Font> font_;
    std::vector<std::shared_ptr<Font>> saved_;
    uint32_t colour_ = 0;
};

#endif
