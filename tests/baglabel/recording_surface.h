// A drawing surface that writes every call into a log, with simple fixed font
// metrics, so that a layout's drawing can be compared with a golden log.
//
// Metrics of a font with character height e (in the current units): internal
// leading e/5, cell height e + e/5, ascent 4/5 of the cell, external leading
// e/20, average character width e/2 or the width asked for. A font asked for
// by cell height h has the character height 5h/6. Every character advances by
// the average width.
#ifndef TESTS_BAGLABEL_RECORDING_SURFACE_H
#define TESTS_BAGLABEL_RECORDING_SURFACE_H

#include <cstdio>
#include <string>
#include <vector>

#include "baglabel/forms/surface.h"

class RecordingSurface : public Surface {
public:
    explicit RecordingSurface(bool printer = false, double twipsPerPixel = 2.4)
        : printer_(printer), tpp_(twipsPerPixel)
    {
    }

    bool isPrinter() const override { return printer_; }
    MapMode mapMode() const override { return mode_; }
    void setMapMode(MapMode m) override
    {
        if (m != mode_) log(m == MapMode::Twips ? "mapmode twips" : "mapmode device");
        mode_ = m;
    }
    double twipsPerPixelX() const override { return tpp_; }
    double twipsPerPixelY() const override { return tpp_; }

    void saveFont() override { saved_.push_back(font_); }
    void restoreFont() override
    {
        font_ = saved_.back();
        saved_.pop_back();
        log("font restored");
    }
    void selectFont(const FontSpec& f) override
    {
        font_ = f;
        char b[160];
        std::snprintf(b, sizeof b, "font \"%s\" h=%d w=%d esc=%d wt=%d", f.face.c_str(), f.height, f.width,
                      f.escapement, f.weight);
        log(b);
    }
    FontMetrics metrics() override
    {
        int e = charHeight();
        FontMetrics m;
        m.internalLeading = e / 5;
        m.height = e + m.internalLeading;
        m.ascent = m.height * 4 / 5;
        m.descent = m.height - m.ascent;
        m.externalLeading = e / 20;
        m.aveCharWidth = font_.width != 0 ? font_.width : e / 2;
        return m;
    }
    int textExtent(const std::string& text) override
    {
        int cx = static_cast<int>(text.size()) * metrics().aveCharWidth;
        log("extent \"" + text + "\" = " + std::to_string(cx));
        return cx;
    }
    void setTextColour(uint32_t rgb) override
    {
        if (rgb == colour_) return;
        colour_ = rgb;
        char b[32];
        std::snprintf(b, sizeof b, "colour %06X", rgb);
        log(b);
    }
    void textOut(int x, int y, const std::string& text) override
    {
        log("text " + std::to_string(x) + "," + std::to_string(y) + " \"" + text + "\"");
    }
    void line(int x1, int y1, int x2, int y2) override
    {
        log("line " + pt(x1, y1) + " " + pt(x2, y2));
    }
    void fillRect(int x1, int y1, int x2, int y2) override
    {
        log("fill " + pt(x1, y1) + " " + pt(x2, y2));
    }
    void openPage() override { log("open page"); }

    std::string text() const
    {
        std::string s;
        for (const std::string& l : lines_) s += l + "\n";
        return s;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }
    void log(const std::string& l) { lines_.push_back(l); }

private:
    int charHeight() const
    {
        if (font_.height < 0) return -font_.height;
        if (font_.height > 0) return font_.height * 5 / 6;
        return 200;
    }
    static std::string pt(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

    bool printer_;
    double tpp_;
    MapMode mode_ = MapMode::Device;
    FontSpec font_;
    std::vector<FontSpec> saved_;
    uint32_t colour_ = 0;
    std::vector<std::string> lines_;
};

#endif
