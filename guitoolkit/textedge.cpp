#include "guitoolkit/textedge.h"

namespace {

// Characters of the bytes 0x80 to 0x9F; the rest of Windows-1252 is the
// same number in Unicode. The five undefined bytes stand for themselves.
const wchar_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char toByte(wxUniChar::value_type c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (static_cast<wxUniChar::value_type>(kHigh[i]) == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

wxString Win1252ToWx(const char* bytes)
{
    return bytes ? Win1252ToWx(bytes, std::char_traits<char>::length(bytes)) : wxString();
}

wxString Win1252ToWx(const char* bytes, size_t length)
{
    std::wstring out(length, L'\0');
    for (size_t i = 0; i < length; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        out[i] = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<wchar_t>(b);
    }
    return wxString(out);
}

std::string WxToWin1252(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        out += toByte((*it).GetValue());
    return out;
}

wxString PathToWx(const std::string& path)
{
    wxString s = wxString::FromUTF8(path.data(), path.size());
    if (s.empty() && !path.empty())
        return Win1252ToWx(path);
    return s;
}

std::string WxToPath(const wxString& path)
{
    wxScopedCharBuffer utf8 = path.utf8_str();
    return std::string(utf8.data(), utf8.length());
}
