// A drawing surface of the label layouts: the printer's page or the
// preview's picture. It works like a device context: a mapping mode (device
// pixels, or twips with the y axis pointing up, so a point y twips below the
// origin has the logical y -y), one selected font described by height,
// width, escapement and weight, a text colour, text drawn transparently from
// its top-left corner, lines with the current pen and solid black
// rectangles.
#ifndef BAGLABEL_FORMS_SURFACE_H
#define BAGLABEL_FORMS_SURFACE_H

#include <cstdint>
#include <string>

struct FontSpec {
    std::string face;
    int height = 0;      // < 0: character height; > 0: cell height; 0: a default size
    int width = 0;       // average character width; 0: the font's own
    int escapement = 0;  // tenths of a degree, counter-clockwise
    int weight = 400;    // 400 normal; 700 and above bold

    bool operator==(const FontSpec& o) const
    {
        return face == o.face && height == o.height && width == o.width && escapement == o.escapement &&
               weight == o.weight;
    }
};

// In the current mapping mode's units.
struct FontMetrics {
    int height = 0;  // cell height: ascent + descent
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int aveCharWidth = 0;
};

enum class MapMode { Device, Twips };

class Surface {
public:
    virtual ~Surface() = default;

    virtual bool isPrinter() const = 0;
    virtual MapMode mapMode() const = 0;
    virtual void setMapMode(MapMode mode) = 0;
    // Twips per device pixel (1440 / dots per inch).
    virtual double twipsPerPixelX() const = 0;
    virtual double twipsPerPixelY() const = 0;

    // The font that stays selected until the matching restoreFont; fonts
    // selected in between replace each other.
    virtual void saveFont() = 0;
    virtual void restoreFont() = 0;
    virtual void selectFont(const FontSpec& font) = 0;
    virtual FontMetrics metrics() = 0;
    virtual int textExtent(const std::string& text) = 0;
    virtual void setTextColour(uint32_t rgb) = 0;  // 0xRRGGBB
    virtual void textOut(int x, int y, const std::string& text) = 0;

    virtual void line(int x1, int y1, int x2, int y2) = 0;
    // A solid black rectangle (pen 2 units wide, solid brush), corners given.
    virtual void fillRect(int x1, int y1, int x2, int y2) = 0;

    // The printer's page is open before anything is drawn through the
    // device context; other surfaces ignore it.
    virtual void openPage() {}
};

#endif
