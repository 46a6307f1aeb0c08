// Unit conversions and the forgiving number conversions of the bag-label
// program. Lengths are millimetres for the user and twips on the drawing
// surfaces; every whole number is rounded to nearest, halves to even, as the
// labels were always laid out.
#ifndef BAGLABEL_UTIL_H
#define BAGLABEL_UTIL_H

#include <string>

constexpr double kTwipsPerMm = 56.7;

double Util_MmToTwips(double mm);
double Util_TwipsToMm(double twips);

// Nearest whole number, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
long Util_RoundHalfEven(double v);

// round(mm x 56.7), the twips of a length wherever a whole number is drawn.
int Util_MmToTwipsRounded(double mm);

// The text as a 16-bit whole number (halves to even); 0 when it is not a
// number or does not fit 16 bits.
int Util_SafeCInt(const std::string& text);
// The text as a double; 0 when it is not a number.
double Util_SafeCDbl(const std::string& text);
// True when the text (blanks around it allowed) is a number.
bool Util_IsNumber(const std::string& text);
// True when the upper-cased text is "TRUE".
bool Util_IsTrue(const std::string& text);

// The program's command line as one text: the arguments after the
// program's name joined by one blank (a path with blanks needs no quotes;
// quotes given stay part of it).
std::string Util_CommandLine(int argc, const char* const* argv);

// Leading and trailing spaces removed.
std::string Util_Trim(const std::string& text);

// Today's date as "yyyyMMdd" (local time).
std::string Util_TodayYmd();
// A date in the system's short format: the locale's "%x".
std::string Util_ShortDate(int year, int month, int day);
std::string Util_TodayShortDate();

#endif
