// Texts and values: Windows-1252 and UTF-16, and the locale's forms of
// dates, currency and decimals.
#include "platform/ado/ado.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>

namespace ado {

namespace {

// Bytes 0x80-0x9F of Windows-1252; 0 where the code page has no character.
const char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

void AssignWide(bstr &out, std::string_view s) {
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        // the five unassigned bytes keep their value
        out[i] = c >= 0x80 && c < 0xA0 && kHigh[c - 0x80] ? kHigh[c - 0x80] : (char16_t)c;
    }
}

bstr ToWide(std::string_view s) {
    bstr out;
    AssignWide(out, s);
    return out;
}

std::string ToNarrow(const bstr &w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char16_t c = w[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back((char)c);
            continue;
        }
        // a character beyond the first 65536 takes two units: one '?'
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
            ++i;
        char b = '?';
        for (int i = 0; i < 32; ++i)
            if (kHigh[i] == c || (!kHigh[i] && c == 0x80 + i)) {
                b = (char)(0x80 + i);
                break;
            }
        out.push_back(b);
    }
    return out;
}

bstr Utf8ToWide(std::string_view s) {
    bstr out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80)
            cp = c;
        else if ((c >> 5) == 6 && i + 1 < s.size())
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu), n = 2;
        else if ((c >> 4) == 14 && i + 2 < s.size())
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu), n = 3;
        else if ((c >> 3) == 30 && i + 3 < s.size())
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu),
            n = 4;
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back((char16_t)(0xD800 + (cp >> 10)));
            out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back((char16_t)cp);
        }
    }
    return out;
}

std::string WideToUtf8(const bstr &w) {
    std::string out;
    AppendUtf8(out, w);
    return out;
}

void AppendUtf8(std::string &out, const bstr &w) {
    size_t start = out.size();
    // Most texts a run writes are ASCII all through: a unit a byte, in two
    // plain passes the compiler makes wide, where the general way below
    // tests every unit for a surrogate and its encoded length.
    const char16_t *s = w.data();
    size_t n = w.size();
    char16_t any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= s[i];
    if (any < 0x80) {
        out.resize(start + n);
        char *q = &out[0] + start;
        for (size_t i = 0; i < n; ++i)
            q[i] = (char)s[i];
        return;
    }
    // Written in place: at most three bytes a UTF-16 unit (four for a pair).
    out.resize(start + 3 * w.size());
    char *p = &out[0] + start;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            *p++ = (char)cp;
        } else if (cp < 0x800) {
            *p++ = (char)(0xC0 | (cp >> 6));
            *p++ = (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *p++ = (char)(0xE0 | (cp >> 12));
            *p++ = (char)(0x80 | ((cp >> 6) & 0x3F));
            *p++ = (char)(0x80 | (cp & 0x3F));
        } else {
            *p++ = (char)(0xF0 | (cp >> 18));
            *p++ = (char)(0x80 | ((cp >> 12) & 0x3F));
            *p++ = (char)(0x80 | ((cp >> 6) & 0x3F));
            *p++ = (char)(0x80 | (cp & 0x3F));
        }
    }
    out.resize((size_t)(p - out.data()));
}

bool EqualNoCase(const bstr &a, const bstr &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = (char16_t)(x - 32);
        if (y >= 'a' && y <= 'z')
            y = (char16_t)(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Dates: days since 30 December 1899, the time as the fraction (for days
// before that, the fraction still counts forward from midnight).

namespace {

long daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

void civilFromDays(long z, int &y, int &m, int &d) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = (int)(yoe + era * 400 + (m <= 2));
}

const long kEpochOffset = 25569; // 1970-01-01 as a day number of ours

// The locale's date format with a four-digit year.
std::string dateFormat() {
    std::string f = nl_langinfo(D_FMT);
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == '%' && f[i + 1] == 'y')
            f[i + 1] = 'Y';
    return f.empty() ? "%m/%d/%Y" : f;
}

std::string timeFormat() {
    std::string f = nl_langinfo(T_FMT);
    return f.empty() ? "%H:%M:%S" : f;
}

} // namespace

double CDouble(const char *text, char **end) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return strtod_l(text, end, c);
}

double DayCountFromDate(double date) {
    double whole = std::trunc(date);
    return date < 0 ? whole + (whole - date) : date;
}

double DateFromDayCount(double days) {
    double whole = std::floor(days);
    return whole < 0 ? whole - (days - whole) : days;
}

double DateFromParts(int year, int month, int day, int hour, int minute, double second) {
    long days = daysFromCivil(year, month, day) + kEpochOffset;
    // To the millisecond, and never past the day's last one: the fraction
    // of a day a few ten-millionths of a second short of midnight is
    // within a double's last place of the next whole day, and would be
    // stored as that day (or, before 1900, as the day before).
    double ms = std::round((hour * 3600.0 + minute * 60.0 + second) * 1000.0);
    double frac = std::min(std::max(ms, 0.0), 86399999.0) / 86400000.0;
    return days >= 0 ? days + frac : days - frac;
}

void DateToParts(double date, int &year, int &month, int &day, int &hour, int &minute, int &second) {
    double whole = std::trunc(date);
    double frac = std::fabs(date - whole);
    long secs = std::min(std::lround(frac * 86400.0), 86399L);
    civilFromDays((long)whole - kEpochOffset, year, month, day);
    hour = (int)(secs / 3600);
    minute = (int)(secs / 60 % 60);
    second = (int)(secs % 60);
}

bool FormatDate(double date, std::string &out, bool timeOfDay) {
    if (!std::isfinite(date) || date <= -693594.0 || date >= 2958466.0)
        return false; // outside years 1 to 9999
    int y, mo, d, h, mi, s;
    DateToParts(date, y, mo, d, h, mi, s);
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    bool noDate = std::trunc(date) == 0;
    bool noTime = h == 0 && mi == 0 && s == 0;
    std::string f;
    if ((noDate && !noTime) || timeOfDay)
        f = timeFormat();
    else if (noTime)
        f = dateFormat();
    else
        f = dateFormat() + " " + timeFormat();
    // Every year with its four digits (the system's own form drops the
    // leading zeros of years before 1000).
    char year[8];
    snprintf(year, sizeof year, "%04d", y);
    for (size_t at = f.find("%Y"); at != std::string::npos; at = f.find("%Y", at + 4))
        f.replace(at, 2, year);
    char buf[128];
    size_t n = strftime(buf, sizeof buf, f.c_str(), &t);
    out.assign(buf, n);
    return true;
}

Variant TimeOfDay(double time) {
    std::string midnight;
    if (time == 0 && FormatDate(0, midnight, true))
        return Variant::Str(ToWide(midnight));
    return Variant::Date(time);
}

Variant DayOrDate(double date) {
    std::string day;
    if (date == 0 && FormatDate(0, day))
        return Variant::Str(ToWide(day));
    return Variant::Date(date);
}

namespace {

// A year of one or two digits in the window every kind reads them in.
int fullYear(int year, int digits) { return digits > 2 ? year : year < 50 ? 2000 + year : 1900 + year; }

// The year's digits at `s` (blanks before them skipped): false when there
// are none or more than four.
bool yearAt(const char *&s, int &year) {
    while (*s == ' ')
        ++s;
    int n = 0;
    year = 0;
    for (; s[n] >= '0' && s[n] <= '9'; ++n)
        year = year * 10 + (s[n] - '0');
    if (n == 0 || n > 4)
        return false;
    year = fullYear(year, n);
    s += n;
    return true;
}

// The locale's date at the start of `s`: the rest of the text, or nullptr.
// The year is read here, so that its count of digits is known.
const char *localeDate(const char *s, struct tm &t) {
    std::string f = dateFormat();
    size_t at = f.find("%Y");
    if (at == std::string::npos)
        return strptime(s, f.c_str(), &t);
    const char *r = at ? strptime(s, f.substr(0, at).c_str(), &t) : s;
    int year;
    if (!r || !yearAt(r, year))
        return nullptr;
    t.tm_year = year - 1900;
    return at + 2 < f.size() ? strptime(r, f.substr(at + 2).c_str(), &t) : r;
}

} // namespace

namespace {

// One to `most` digits at `s`, nothing else (no sign, no blank, no
// exponent): the part's value, moved past; false when there are none.
bool digitsAt(const char *&s, int most, int &value) {
    int n = 0;
    value = 0;
    for (; n < most && s[n] >= '0' && s[n] <= '9'; ++n)
        value = value * 10 + (s[n] - '0');
    if (n == 0 || (s[n] >= '0' && s[n] <= '9'))
        return false;
    s += n;
    return true;
}

// "H:MM[:SS[.fff...]]" at `s`, to its end (trailing blanks allowed): hours,
// minutes and seconds of one or two digits, the seconds with a fraction of
// any number of digits where `fraction` allows one (the ISO form). Digits
// only, each part in its range.
bool isoTime(const char *s, int &h, int &mi, double &sec, bool fraction = true) {
    int whole = 0;
    sec = 0;
    if (!digitsAt(s, 2, h) || *s++ != ':' || !digitsAt(s, 2, mi))
        return false;
    if (*s == ':') {
        ++s;
        if (!digitsAt(s, 2, whole))
            return false;
        sec = whole;
        if (*s == '.' && fraction) {
            ++s;
            if (*s < '0' || *s > '9')
                return false;
            double scale = 0.1;
            for (; *s >= '0' && *s <= '9'; ++s, scale /= 10)
                sec += (*s - '0') * scale;
        }
    }
    while (*s == ' ')
        ++s;
    return !*s && h <= 23 && mi <= 59 && whole <= 59;
}

} // namespace

bool ParseDate(const std::string &text, double &date, bool *dayGiven) {
    const char *s = text.c_str();
    while (*s == ' ')
        ++s;
    if (!*s)
        return false;
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0;
    double sec = 0;
    int iy, imo, id;
    bool day = true;
    // ISO form first: it is what engines and programs exchange.  Read
    // apart, so that a time alone ("10:11:10", whose "10" the year takes
    // before the '-' fails) keeps day 0.  Every part is digits alone: a
    // sign, a blank, a hexadecimal or an exponent in it is no date.
    const char *r = s;
    if (yearAt(r, iy) && *r == '-' && digitsAt(++r, 2, imo) && *r == '-' && digitsAt(++r, 2, id)) {
        y = iy, mo = imo, d = id;
        if (*r == 'T') {
            if (!isoTime(r + 1, h, mi, sec))
                return false;
        } else if (*r == ' ') {
            while (*r == ' ')
                ++r;
            if (*r && !isoTime(r, h, mi, sec))
                return false;
        } else if (*r) {
            return false;
        }
    } else {
        struct tm t{};
        t.tm_year = -1;
        t.tm_mday = 0;
        r = localeDate(s, t);
        if (r) {
            y = t.tm_year + 1900;
            mo = t.tm_mon + 1;
            d = t.tm_mday;
            while (*r == ' ')
                ++r;
        } else {
            r = s; // a time alone
            day = false;
        }
        if (*r && !isoTime(r, h, mi, sec, false)) {
            // The locale's form of a time (with its "PM"); its numbers are
            // read by strptime, which takes digits alone.
            struct tm tt{};
            const char *e = strptime(r, timeFormat().c_str(), &tt);
            // (strptime would also skip blanks inside a part: "10: 5")
            if (!e || *r < '0' || *r > '9' || strstr(r, ": ") || strstr(r, " :"))
                return false;
            while (*e == ' ')
                ++e;
            if (*e)
                return false;
            h = tt.tm_hour;
            mi = tt.tm_min;
            sec = tt.tm_sec;
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec >= 60)
        return false;
    int yy, mm, dd, a, b, c;
    DateToParts(DateFromParts(y, mo, d, 0, 0, 0), yy, mm, dd, a, b, c);
    if (yy != y || mm != mo || dd != d)
        return false; // 31 February and the like
    date = DateFromParts(y, mo, d, h, mi, sec);
    if (dayGiven)
        *dayGiven = day;
    return true;
}

namespace {

const char *decimalPoint() {
    const char *p = localeconv()->decimal_point;
    return p && *p ? p : ".";
}

// "-123.4500" from ten-thousandths, trailing zeros and a bare point dropped.
std::string fixed4(int64_t v) {
    bool neg = v < 0;
    uint64_t u = neg ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    char buf[40];
    snprintf(buf, sizeof buf, "%s%llu", neg ? "-" : "", (unsigned long long)(u / 10000));
    std::string s = buf;
    unsigned frac = (unsigned)(u % 10000);
    if (frac) {
        char f[8];
        snprintf(f, sizeof f, "%04u", frac);
        std::string fs = f;
        while (!fs.empty() && fs.back() == '0')
            fs.pop_back();
        s += decimalPoint();
        s += fs;
    }
    return s;
}

} // namespace

std::string FormatCurrency(int64_t v) { return fixed4(v); }

std::string FormatDecimal(const bstr &text) {
    std::string s = ToNarrow(text);
    size_t dot = s.find('.');
    if (dot != std::string::npos)
        s.replace(dot, 1, decimalPoint());
    return s;
}

void ShortestDigits(double d, bool single, bool &negative, std::string &digits, int &exponent) {
    // Negative zero keeps its sign: what an engine stores as -0 reads as
    // it was written.
    negative = std::signbit(d);
    digits = "0";
    exponent = 0;
    if (d == 0 || !std::isfinite(d))
        return;
    char buf[48];
    for (int p = 1; p <= (single ? 9 : 17); ++p) {
        snprintf(buf, sizeof buf, "%.*e", p - 1, d);
        bool same = single ? strtof(buf, nullptr) == (float)d : strtod(buf, nullptr) == d;
        if (same || p == (single ? 9 : 17))
            break;
    }
    // "-d.ddde+XX", whatever the locale's point is
    digits.clear();
    const char *c = buf;
    for (; *c && *c != 'e'; ++c)
        if (*c >= '0' && *c <= '9')
            digits += *c;
    exponent = *c ? atoi(c + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

std::string DigitsText(bool negative, const std::string &digits, int exponent, bool plain, const char *point) {
    std::string out = negative ? "-" : "";
    if (!plain) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += point + digits.substr(1);
        char e[16];
        snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        return out + e;
    }
    if (exponent < 0)
        return out + "0" + point + std::string((size_t)(-exponent - 1), '0') + digits;
    size_t whole = (size_t)exponent + 1;
    out += digits.substr(0, whole);
    if (digits.size() < whole)
        out += std::string(whole - digits.size(), '0');
    else if (digits.size() > whole)
        out += point + digits.substr(whole);
    return out;
}

std::string RealText(double d, bool single) {
    if (!std::isfinite(d)) {
        char buf[16];
        snprintf(buf, sizeof buf, "%g", d);
        return buf;
    }
    bool negative;
    std::string digits;
    int exponent;
    ShortestDigits(d, single, negative, digits, exponent);
    // plain wherever "%.17g" is: exponents from -4 to 16
    return DigitsText(negative, digits, exponent, exponent >= -4 && exponent < 17, decimalPoint());
}

bool VariantText(const Variant &v, std::string &out) {
    char buf[64];
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        out.clear();
        return true;
    case VT_I2:
        snprintf(buf, sizeof buf, "%hd", v.v.i2);
        break;
    case VT_I4:
        snprintf(buf, sizeof buf, "%d", v.v.i4);
        break;
    case VT_I8:
        snprintf(buf, sizeof buf, "%lld", (long long)v.v.i8);
        break;
    case VT_UI8:
        snprintf(buf, sizeof buf, "%llu", (unsigned long long)v.v.ui8);
        break;
    case VT_R4:
        out = RealText(v.v.r4, true);
        return true;
    case VT_R8:
        out = RealText(v.v.r8, false);
        return true;
    case VT_CY:
        out = FormatCurrency(v.v.cy);
        return true;
    case VT_DATE:
        if (!FormatDate(v.v.date, out)) {
            out = "Invalid DateTime";
        }
        return true;
    case VT_BSTR:
        out = ToNarrow(v.str);
        return true;
    case VT_BOOL:
        snprintf(buf, sizeof buf, "%d", (int)v.v.boolVal);
        break;
    case VT_DECIMAL:
        out = FormatDecimal(v.str);
        return true;
    case VT_UI1:
        snprintf(buf, sizeof buf, "%u", (unsigned)v.v.ui1);
        break;
    default:
        return false;
    }
    out = buf;
    return true;
}

} // namespace ado
