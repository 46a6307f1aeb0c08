// Reading a drawn picture back in a test.
#ifndef TESTS_BAGLABEL_PICTURE_H
#define TESTS_BAGLABEL_PICTURE_H

#include <wx/image.h>

// How dark a rectangle of the picture is: the share of pixels below mid grey.
inline double darkShare(const wxImage& img, int x0, int y0, int x1, int y1)
{
    int dark = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all)
            if (img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) < 3 * 128) ++dark;
    return all ? double(dark) / all : 0;
}

#endif
