// How the viewer shows one value besides the grid: as hexadecimal bytes and
// with its control characters made visible. Both work on the value's own
// bytes, before any conversion to a window text, so no byte is lost or
// changed on the way (a Windows-1252 0xA3 stays 0xA3, not its UTF-8 form).
#ifndef DBTOOLS_CELLFORM_H
#define DBTOOLS_CELLFORM_H

#include <string>

// Two upper-case hexadecimal digits per byte, pairs separated by one
// space: "AB" gives "41 42"; empty gives empty.
std::string HexBytes(const std::string& value);

// Line feed, carriage return, tab, vertical tab and backspace as "[\n]",
// "[\r]", "[\t]", "[\v]", "[\b]"; printable ASCII as it is; any other byte
// as "[\" and its value in three decimal digits and "]". The value ends at
// its first zero byte.
std::string EscapeControlCharacters(const std::string& value);

#endif
