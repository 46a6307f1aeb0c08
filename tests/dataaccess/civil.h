// Values the tests work out for themselves, apart from the library's own
// code: a calendar day's number, and Latin-1 texts as UTF-8.
#ifndef DATACCESS_CIVIL_H
#define DATACCESS_CIVIL_H

#include <string>

// Days from 1 January 1970 to a day of the Gregorian calendar.
inline long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Bytes of the Latin-1 range (Windows-1252's letters there) as UTF-8.
inline std::string Latin1ToUtf8(const std::string &latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += (char)c;
        } else {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

#endif
