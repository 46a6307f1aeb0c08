#include "mainwindow/toolicons.h"

#include <wx/dcmemory.h>

namespace {

const wxColour kInk(40, 60, 90);
const wxColour kPaper(250, 250, 245);
const wxColour kBlue(50, 100, 180);
const wxColour kGreen(40, 150, 70);
const wxColour kGold(235, 185, 40);
const wxColour kMask(255, 0, 255);

// Coordinates below are for a 32 x 30 picture and scaled to the size asked.
struct Painter {
    wxMemoryDC& dc;
    double sx, sy;
    wxPoint p(double x, double y) const { return wxPoint(int(x * sx + 0.5), int(y * sy + 0.5)); }
    void rect(double x, double y, double w, double h, const wxColour& fill)
    {
        dc.SetBrush(wxBrush(fill));
        dc.SetPen(wxPen(kInk));
        wxPoint a = p(x, y), b = p(x + w, y + h);
        dc.DrawRectangle(a.x, a.y, b.x - a.x, b.y - a.y);
    }
    void poly(std::initializer_list<std::pair<double, double>> pts, const wxColour& fill)
    {
        std::vector<wxPoint> v;
        for (auto& q : pts)
            v.push_back(p(q.first, q.second));
        dc.SetBrush(wxBrush(fill));
        dc.SetPen(wxPen(kInk));
        dc.DrawPolygon(static_cast<int>(v.size()), v.data());
    }
    void cylinder(double x, double y, const wxColour& fill)
    {
        rect(x, y + 3, 14, 16, fill);
        wxPoint a = p(x, y), b = p(x + 14, y + 6);
        dc.DrawEllipse(a.x, a.y, b.x - a.x, b.y - a.y);
        a = p(x, y + 16);
        b = p(x + 14, y + 22);
        dc.DrawEllipticArc(a.x, a.y, b.x - a.x, b.y - a.y, 180, 360);
    }
    void arrow(double x, double y, bool right, const wxColour& fill)
    {
        if (right)
            poly({{x, y + 3}, {x + 8, y + 3}, {x + 8, y}, {x + 14, y + 6}, {x + 8, y + 12},
                  {x + 8, y + 9}, {x, y + 9}}, fill);
        else
            poly({{x + 14, y + 3}, {x + 6, y + 3}, {x + 6, y}, {x, y + 6}, {x + 6, y + 12},
                  {x + 6, y + 9}, {x + 14, y + 9}}, fill);
    }
    void lines(double x, double y, double w, int n)
    {
        dc.SetPen(wxPen(kInk));
        for (int i = 0; i < n; ++i) {
            wxPoint a = p(x, y + i * 4), b = p(x + w, y + i * 4);
            dc.DrawLine(a, b);
        }
    }
};

wxBitmap finish(wxBitmap& bmp)
{
    bmp.SetMask(new wxMask(bmp, kMask));
    return bmp;
}

} // namespace

wxBitmap DrawToolPicture(ToolPicture kind, int width, int height)
{
    wxBitmap bmp(width, height);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(kMask));
        dc.Clear();
        Painter pt{dc, width / 32.0, height / 30.0};
        switch (kind) {
        case ToolPicture::New:
            pt.poly({{7, 2}, {20, 2}, {26, 8}, {26, 28}, {7, 28}}, kPaper);
            pt.lines(10, 12, 12, 4);
            break;
        case ToolPicture::Load:
            pt.poly({{2, 8}, {11, 8}, {13, 11}, {28, 11}, {28, 27}, {2, 27}}, kGold);
            pt.arrow(9, 14, true, kGreen);
            break;
        case ToolPicture::Save:
            pt.rect(4, 3, 24, 24, kBlue);
            pt.rect(9, 3, 14, 9, kPaper);
            pt.rect(8, 17, 16, 10, kPaper);
            break;
        case ToolPicture::Input:
            pt.cylinder(15, 4, kGold);
            pt.arrow(1, 10, true, kGreen);
            break;
        case ToolPicture::Output:
            pt.cylinder(3, 4, kGold);
            pt.arrow(17, 10, true, kBlue);
            break;
        case ToolPicture::MapIn:
        case ToolPicture::MapOut: {
            bool in = kind == ToolPicture::MapIn;
            pt.rect(2, 5, 10, 20, in ? kGold : kPaper);
            pt.rect(20, 5, 10, 20, in ? kPaper : kGold);
            dc.SetPen(wxPen(in ? kGreen : kBlue, 2));
            for (int i = 0; i < 3; ++i)
                dc.DrawLine(pt.p(12, 9 + i * 6), pt.p(20, 11 + i * 5));
            break;
        }
        case ToolPicture::Start:
            pt.poly({{8, 3}, {27, 15}, {8, 27}}, kGreen);
            break;
        }
        dc.SelectObject(wxNullBitmap);
    }
    return finish(bmp);
}

wxBitmap DrawTabPicture(TabPicture kind)
{
    wxBitmap bmp(32, 32);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(kMask));
        dc.Clear();
        dc.SetPen(wxPen(kInk));
        dc.SetBrush(wxBrush(kind == TabPicture::Plain ? kBlue : kGreen));
        dc.DrawCircle(16, 16, 12);
        dc.SetTextForeground(*wxWHITE);
        dc.SetFont(wxFont(wxFontInfo(12).Bold()));
        if (kind == TabPicture::First || kind == TabPicture::Second) {
            wxString digit = kind == TabPicture::First ? wxASCII_STR("1") : wxASCII_STR("2");
            wxSize s = dc.GetTextExtent(digit);
            dc.DrawText(digit, 16 - s.x / 2, 16 - s.y / 2);
        } else if (kind == TabPicture::Ticked) {
            dc.SetPen(wxPen(*wxWHITE, 3));
            dc.DrawLine(9, 16, 14, 22);
            dc.DrawLine(14, 22, 23, 10);
        }
        dc.SelectObject(wxNullBitmap);
    }
    return finish(bmp);
}
