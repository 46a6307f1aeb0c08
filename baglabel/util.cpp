#include "baglabel/util.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

double Util_MmToTwips(double mm)
{
    return mm * kTwipsPerMm;
}

double Util_TwipsToMm(double twips)
{
    return twips / kTwipsPerMm;
}

long Util_RoundHalfEven(double v)
{
    // nearbyint rounds in the current rounding mode, which the program
    // never changes from its default: to nearest, halves to even.
    return static_cast<long>(std::nearbyint(v));
}

int Util_MmToTwipsRounded(double mm)
{
    return static_cast<int>(Util_RoundHalfEven(mm * kTwipsPerMm));
}

namespace {

// The whole text, blanks around it allowed, as a finite double.
bool parseNumber(const std::string& text, double& out)
{
    std::string t = Util_Trim(text);
    if (t.empty()) return false;
    // strtod would also take hexadecimal numbers, "inf" and "nan", which no
    // user means in a margin or count box.
    for (char c : t) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E'))
            return false;
    }
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

int Util_SafeCInt(const std::string& text)
{
    double v = 0;
    if (!parseNumber(text, v)) return 0;
    double r = std::nearbyint(v);
    // Beyond 16 bits the number is as unusable as no number.
    if (r < -32768.0 || r > 32767.0) return 0;
    return static_cast<int>(r);
}

double Util_SafeCDbl(const std::string& text)
{
    double v = 0;
    return parseNumber(text, v) ? v : 0.0;
}

bool Util_IsNumber(const std::string& text)
{
    double v = 0;
    return parseNumber(text, v);
}

bool Util_IsTrue(const std::string& text)
{
    std::string u;
    for (char c : text) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u == "TRUE";
}

std::string Util_CommandLine(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

std::string Util_Trim(const std::string& text)
{
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}

std::string Util_TodayYmd()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

std::string Util_ShortDate(int year, int month, int day)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills the week day some locales show
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%x", &tm) == 0) return std::string();
    return buf;
}

std::string Util_TodayShortDate()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return Util_ShortDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}
