// Conversions between numbers and KPString, text, path and file helpers.
#ifndef CORE_CONVERT_H
#define CORE_CONVERT_H

#include "core/kpstring.h"

// White space: space, tab, line feed, vertical tab, form feed, carriage
// return. Bytes of 128 and above never count, whatever the locale.
inline bool IsWhiteSpaceByte(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Text to number; failures throw TWKEx with a fixed text.
long StringToLong(const char* text, int base);
unsigned long StringToULong(const char* text, int base);
int StringToInt(const char* text);
unsigned int StringToUInt(const char* text);
double StringToDouble(const char* text);
bool StringToBool(const char* text);
bool IntToBool(int value);

// Number to text.
KPString BoolToString(bool value);
KPString IntToString(int value);
KPString UIntToString(unsigned int value);
KPString LongToString(long value);
KPString ULongToString(unsigned long value);
KPString DoubleToString(double value, int decimals);

// Texts.
KPString TrimmedString(const char* chars, int length);
KPString TrimLeadingBlanks(const KPString& text);
KPString TrimLeadingBlanks(const char* text);
KPString TrimTrailingBlanks(const KPString& text);
KPString TrimTrailingBlanks(const char* text);
KPString TrimTrailingChar(const KPString& text, char c);
int CompareNoCase(const char* a, const char* b, int n = -1);
const char* MatchOneOf(const char* text, const char* const* list);
bool ListContainsNoCase(const KPList<const char*>& list, const char* text);
const char* FindInList(const char* text, const KPList<const char*>& list);
bool WildMatchText(const char* text, const char* pattern);
bool AllCharsInSet(const char* text, const char* set);
void CopyTextLimited(char* buffer, const char* source, int size);
void CopyTextPadded(char* buffer, const char* source, int size, int width);
void StripLineEnd(char* text);
char* NewTextCopy(const char* text);
char* NewTextCopyN(const char* text, int n);
void FreeTextCopy(char* copy);

// Paths and files. Paths are split on both '/' and '\'; new paths use '/'.
KPString PathSeparatorText();
KPString PathDirectory(const char* path);
KPString PathFileName(const char* path);
KPString BaseNameString(const char* path);
long FileSize(const char* path);
KPString TempDirString(const char* envName);
KPString MakeTempFileName(const char* envName, const char* directory, const char* prefix,
                          const char* extension);
bool RenameFile(const char* from, const char* to);
bool CopyFile(const char* source, const char* destination);
bool WriteBufferToFile(const char* path, const char* buffer, int n);

#endif
