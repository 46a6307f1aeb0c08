#include "dbtools/cellform.h"

#include <cstdio>

std::string HexBytes(const std::string& value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(value[i]);
        if (i > 0)
            out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string EscapeControlCharacters(const std::string& value)
{
    std::string out;
    for (char c : value) {
        unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
        case 0:
            return out;  // the value ends at its first zero byte
        case '\n': out += "[\\n]"; break;
        case '\r': out += "[\\r]"; break;
        case '\t': out += "[\\t]"; break;
        case '\v': out += "[\\v]"; break;
        case '\b': out += "[\\b]"; break;
        default:
            if (b >= 32 && b <= 126) {
                out += c;
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "[\\%03d]", b);
                out += buf;
            }
        }
    }
    return out;
}
