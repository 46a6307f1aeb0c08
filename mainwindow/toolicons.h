// The pictures of the tool bar and of the service tabs, drawn at start-up.
#ifndef MAINWINDOW_TOOLICONS_H
#define MAINWINDOW_TOOLICONS_H

#include <wx/bitmap.h>

enum class ToolPicture { New, Load, Save, Input, Output, MapIn, MapOut, Start };
// Marks of a service tab: plain, main of a chained run, chained, selected.
enum class TabPicture { Plain = 0, First = 1, Second = 2, Ticked = 3 };

wxBitmap DrawToolPicture(ToolPicture kind, int width, int height);
wxBitmap DrawTabPicture(TabPicture kind);

#endif
