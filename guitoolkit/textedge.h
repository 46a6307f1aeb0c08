// Texts crossing the window edge. Record values, setup texts and plug-in
// strings are 8-bit Windows-1252 bytes; wx holds Unicode. Every byte maps to
// one character and back, including 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
// Windows-1252 leaves undefined and which map to U+0081 and so on (iconv
// refuses them, and wxCSConv then empties the whole string).
// File names and paths are UTF-8 instead.
#ifndef GUITOOLKIT_TEXTEDGE_H
#define GUITOOLKIT_TEXTEDGE_H

#include <string>

#include <wx/string.h>

// Null gives the empty string. The counted form keeps embedded zero bytes.
wxString Win1252ToWx(const char* bytes);
wxString Win1252ToWx(const char* bytes, size_t length);
inline wxString Win1252ToWx(const std::string& bytes)
{
    return Win1252ToWx(bytes.data(), bytes.size());
}

// A character that no Windows-1252 byte stands for becomes '?'.
std::string WxToWin1252(const wxString& text);

// A message for a log or standard error, in UTF-8: the names in it as the
// file system holds them, whether the message has them from a path or
// from an 8-bit text that carried the path's bytes.
std::string WxToLogText(const wxString& text);

// UTF-8 paths; a path that is not well-formed UTF-8 falls back to
// Windows-1252 so that no byte is dropped on the way to the window.
wxString PathToWx(const std::string& path);
std::string WxToPath(const wxString& path);

#endif
