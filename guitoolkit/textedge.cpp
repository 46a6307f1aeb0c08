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

namespace {

// The length of a well-formed UTF-8 sequence at `at` (2 to 4 bytes), or 0.
size_t utf8Sequence(const std::string& bytes, size_t at)
{
    unsigned char lead = static_cast<unsigned char>(bytes[at]);
    size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                              : 0;
    if (n == 0 || at + n > bytes.size())
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80)
            return 0;
    return wxString::FromUTF8(bytes.data() + at, n).empty() ? 0 : n;
}

} // namespace

std::string WxToLogText(const wxString& text)
{
    // A message joins texts of both edges: names the file system gave
    // (UTF-8, shown as their letters) and 8-bit texts shown byte for byte,
    // among them names kept in them as UTF-8 bytes. Back to bytes, each
    // name is UTF-8 again; the rest is Windows-1252, written as UTF-8.
    std::string bytes;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        wxUniChar c = *it;
        char b = toByte(c.GetValue());
        if (b != '?' || c == wxUniChar('?')) {
            bytes += b;
        } else {
            wxString one(c);
            wxScopedCharBuffer utf8 = one.utf8_str();
            bytes.append(utf8.data(), utf8.length());
        }
    }
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = static_cast<unsigned char>(bytes[i]) >= 0x80 ? utf8Sequence(bytes, i) : 0;
        if (n > 0) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out += bytes[i];
        } else {
            wxString one = Win1252ToWx(bytes.data() + i, 1);
            wxScopedCharBuffer utf8 = one.utf8_str();
            out.append(utf8.data(), utf8.length());
        }
        ++i;
    }
    return out;
}
