/*
 * Converts between text and numbers, trims, compares and copies text, and splits paths and copies
 * or writes files. The number parsers are strict and throw TWKEx unless the whole text is a value
 * in range, with the int forms built on the long ones; StringToBool is lenient and does not throw.
 * Most text functions accept null and treat it as empty or as no match. File functions report
 * failure through their result, except MakeTempFileName, which throws.
 */
#include "core/convert.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "core/debugtrace.h"
#include "core/kplist.h"
#include "core/twkex.h"
#include "util/replacefile.h"
#include "util/util.h"

// ---- text to number ----

long StringToLong(const char* text, int base)
{
    if (text == nullptr || *text == '\0')
        throw TWKEx("Error converting long from string");
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, base);
    // Three failures are told apart from a real 0: no digits at all, characters left over as in
    // "12x", and a value outside the range of long.
    if (end == text || *end != '\0' || errno == ERANGE)
        throw TWKEx("Error converting long from string");
    return v;
}

unsigned long StringToULong(const char* text, int base)
{
    // strtoul does not fail on a minus sign but negates the result, so "-1" would come back as
    // ULONG_MAX.
    if (text == nullptr || *text == '\0' || *text == '-')
        throw TWKEx("Error converting unsigned long from string");
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, base);
    if (end == text || *end != '\0' || errno == ERANGE)
        throw TWKEx("Error converting unsigned long from string");
    return v;
}

int StringToInt(const char* text)
{
    long v;
    try {
        v = StringToLong(text, 10);
    } catch (TWKEx&) {
        // The error is thrown again so that its text names int, the type the caller asked for, and
        // not long.
        throw TWKEx("Error converting int from string");
    }
    // long is wider than int here, so the range is checked separately.
    if (v < INT_MIN || v > INT_MAX)
        throw TWKEx("Error converting int from string");
    return static_cast<int>(v);
}

unsigned int StringToUInt(const char* text)
{
    unsigned long v;
    try {
        v = StringToULong(text, 10);
    } catch (TWKEx&) {
        throw TWKEx("Error converting unsigned int from string");
    }
    if (v > UINT_MAX)
        throw TWKEx("Error converting unsigned int from string");
    return static_cast<unsigned int>(v);
}

double StringToDouble(const char* text)
{
    if (text == nullptr || *text == '\0')
        throw TWKEx("Error converting to double from string");
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // ERANGE covers values too large for a double, such as "1e999", which strtod would return as
    // infinity.
    if (end == text || *end != '\0' || errno == ERANGE)
        throw TWKEx("Error converting to double from string");
    return v;
}

bool StringToBool(const char* text)
{
    if (text == nullptr)
        return false;
    if (CompareNoCase(text, "true") == 0)
        return true;
    // atoi reads leading digits and gives 0 when there are none, so "2" and "-1" are true while
    // "yes" and "" are false.
    return std::atoi(text) != 0;
}

bool IntToBool(int value)
{
    return value != 0;
}

// ---- number to text ----

KPString BoolToString(bool value)
{
    return KPString(value ? "true" : "false");
}

KPString IntToString(int value)
{
    return KPString::format("%d", value);
}

KPString UIntToString(unsigned int value)
{
    return KPString::format("%u", value);
}

KPString LongToString(long value)
{
    return KPString::format("%ld", value);
}

KPString ULongToString(unsigned long value)
{
    return KPString::format("%lu", value);
}

KPString DoubleToString(double value, int decimals)
{
    // The precision comes from the argument: 3.14159 with 2 decimals gives "3.14".
    return KPString::format("%.*f", decimals, value);
}

// ---- texts ----

static KPString fromChars(const char* p, int n)
{
    KPString s;
    if (n <= 0)
        return s;
    // The length is set first because the loop writes by index into text that must already be
    // there.
    s.set_length(n);
    for (int i = 0; i < n; ++i)
        s[i] = p[i];
    return s;
}

KPString TrimmedString(const char* chars, int length)
{
    if (chars == nullptr || length <= 0)
        return KPString();
    int n = length;
    // The loop stops at one character, so text made up of white space keeps its first byte: three
    // blanks become one, not an empty string.
    while (n > 1 && IsWhiteSpaceByte(chars[n - 1]))
        --n;
    return fromChars(chars, n);
}

KPString TrimLeadingBlanks(const char* text)
{
    if (text == nullptr)
        return KPString();
    while (*text == ' ')
        ++text;
    return KPString(text);
}

KPString TrimLeadingBlanks(const KPString& text)
{
    return TrimLeadingBlanks(text.c_str());
}

KPString TrimTrailingChar(const KPString& text, char c)
{
    int n = text.length();
    // Unlike TrimmedString, this can run down to zero, so text made up only of c becomes empty.
    while (n > 0 && text.c_str()[n - 1] == c)
        --n;
    if (n == text.length())
        return text;
    return fromChars(text.c_str(), n);
}

KPString TrimTrailingBlanks(const KPString& text)
{
    return TrimTrailingChar(text, ' ');
}

KPString TrimTrailingBlanks(const char* text)
{
    return TrimTrailingChar(KPString(text), ' ');
}

static int lowerByte(char c)
{
    // Going through unsigned char makes bytes above 127 compare as 128 to 255 and not as
    // negatives. Only A to Z are folded, whatever the locale.
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
}

int CompareNoCase(const char* a, const char* b, int n)
{
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    // A negative n compares up to the terminator. Otherwise at most n bytes count, so "ABC" and
    // "abd" are equal for n = 2 and differ by -1 without a limit.
    for (int i = 0; n < 0 || i < n; ++i) {
        int ca = lowerByte(a[i]);
        int cb = lowerByte(b[i]);
        if (ca != cb)
            return ca - cb;
        // Both bytes are equal here, so a zero means both texts ended together; going on would
        // read past them.
        if (ca == 0)
            return 0;
    }
    return 0;
}

const char* MatchOneOf(const char* text, const char* const* list)
{
    if (list == nullptr)
        return nullptr;
    // The first pass looks for the very same pointer, the second for equal text without regard to
    // case. The list must end with a null entry, and the result is the list's own pointer, not the
    // caller's.
    for (const char* const* p = list; *p; ++p)
        if (*p == text)
            return *p;
    if (text == nullptr)
        return nullptr;
    for (const char* const* p = list; *p; ++p)
        if (CompareNoCase(*p, text) == 0)
            return *p;
    return nullptr;
}

bool ListContainsNoCase(const KPList<const char*>& list, const char* text)
{
    // This list is bounded by its count and may hold null entries, so a null text is found if such
    // an entry exists. The text pass below has to skip them.
    for (int i = 0; i < list.count(); ++i)
        if (list[i] == text)
            return true;
    if (text == nullptr)
        return false;
    for (int i = 0; i < list.count(); ++i)
        if (list[i] != nullptr && CompareNoCase(list[i], text) == 0)
            return true;
    return false;
}

const char* FindInList(const char* text, const KPList<const char*>& list)
{
    for (int i = 0; i < list.count(); ++i)
        if (list[i] == text)
            return list[i];
    if (text == nullptr)
        return nullptr;
    // Matching is case-sensitive here, unlike in MatchOneOf and ListContainsNoCase.
    for (int i = 0; i < list.count(); ++i)
        if (list[i] != nullptr && std::strcmp(list[i], text) == 0)
            return list[i];
    return nullptr;
}

bool WildMatchText(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return false;
    return UTIL_WildMatch(text, pattern) != 0;
}

bool AllCharsInSet(const char* text, const char* set)
{
    // With either argument null, only null or empty text passes: it has no character that could
    // lie outside the set.
    if (text == nullptr || set == nullptr)
        return text == nullptr || *text == '\0';
    return UTIL_AllCharsIn(text, set) != 0;
}

void StripLineEnd(char* text)
{
    if (text != nullptr)
        UTIL_StripLineEnd(text);
}

void CopyTextPadded(char* buffer, const char* source, int size, int width)
{
    if (buffer == nullptr || size <= 0)
        return;
    int i = 0;
    if (source != nullptr)
        for (; i < size - 1 && source[i]; ++i)
            buffer[i] = source[i];
    // Blanks fill up to width but always leave room for the terminator. "AB" with size 6 and width
    // 4 becomes "AB" and two blanks; with width 10 the padding stops at five characters. Text
    // longer than width is not cut to it, only to size - 1.
    for (; i < width && i < size - 1; ++i)
        buffer[i] = ' ';
    buffer[i] = '\0';
}

void CopyTextLimited(char* buffer, const char* source, int size)
{
    CopyTextPadded(buffer, source, size, 0);
}

char* NewTextCopyN(const char* text, int n)
{
    if (text == nullptr)
        text = "";
    if (n < 0)
        n = 0;
    // strnlen looks at no more than n bytes, so the text needs no terminator within them, and a
    // shorter text is not overrun.
    int len = static_cast<int>(strnlen(text, static_cast<size_t>(n)));
    // The nothrow form returns null on failure, which leaves the handling to KPCheckAlloc. The
    // caller owns the array and must release it with FreeTextCopy, which uses the matching
    // delete[].
    char* copy = new (std::nothrow) char[static_cast<size_t>(len) + 1];
    KPCheckAlloc(copy);
    std::memcpy(copy, text, static_cast<size_t>(len));
    copy[len] = '\0';
    return copy;
}

char* NewTextCopy(const char* text)
{
    return NewTextCopyN(text, text ? static_cast<int>(std::strlen(text)) : 0);
}

void FreeTextCopy(char* copy)
{
    delete[] copy;
}

// ---- paths and files ----

static const char* lastSeparator(const char* path)
{
    const char* a = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    // Both separators count and the later one wins, so "a/b\c" splits into "a/b" and "c".
    return (a > b) ? a : b;
}

KPString PathSeparatorText()
{
    return KPString("/");
}

KPString PathDirectory(const char* path)
{
    if (path == nullptr)
        return KPString();
    const char* sep = lastSeparator(path);
    if (sep == nullptr)
        return KPString();
    return fromChars(path, static_cast<int>(sep - path));
}

KPString PathFileName(const char* path)
{
    if (path == nullptr)
        return KPString();
    const char* sep = lastSeparator(path);
    return KPString(sep ? sep + 1 : path);
}

KPString BaseNameString(const char* path)
{
    if (path == nullptr)
        return KPString();
    return KPString(UTIL_BaseName(path));
}

KPString TempDirString(const char* envName)
{
    char buffer[4096];
    return KPString(UTIL_TempDir(envName, buffer, sizeof buffer));
}

KPString MakeTempFileName(const char* envName, const char* directory, const char* prefix,
                          const char* extension)
{
    char* name = UTIL_TempFileName(envName, directory ? directory : "", prefix, extension);
    if (name == nullptr)
        throw TWKEx("Unable to create temporary file");
    KPString result(name);
    // The library allocated the name, so it is released with UTIL_Free, and only after result has
    // been built from it.
    UTIL_Free(name);
    return result;
}

long FileSize(const char* path)
{
    struct stat st;
    // A failure gives -1, which keeps it apart from the 0 of an empty file.
    if (path == nullptr || ::stat(path, &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

bool RenameFile(const char* from, const char* to)
{
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

// The destination is truncated, so copying a short file over a long one
// leaves no stale bytes behind.
// A new file is made as any the operator saves: 0666 less the umask.
static int openForWriting(const char* path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}


bool CopyFile(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr)
        return false;
    int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // Copying a file onto itself (under any spelling of its path) would
    // truncate it before reading: the destination already holds the source.
    struct stat from, to;
    // stat follows symbolic links, and device and inode also match for hard links. If the
    // destination does not exist yet, stat fails and the copy goes ahead.
    if (::fstat(in, &from) == 0 && ::stat(destination, &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        ::close(in);
        return true;
    }
    int out = openForWriting(destination);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyAll(in, out);
    ::close(in);
    // A delayed write error may show up only at close, so success is not settled before it. A
    // failed copy leaves the destination truncated or partly written.
    if (::close(out) != 0)
        ok = false;
    return ok;
}

bool WriteBufferToFile(const char* path, const char* buffer, int n)
{
    // A null buffer is allowed when n is 0, which creates an empty file or empties an existing
    // one.
    if (path == nullptr || (buffer == nullptr && n > 0) || n < 0)
        return false;
    int fd = openForWriting(path);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, buffer, static_cast<size_t>(n));
    if (::close(fd) != 0)
        ok = false;
    return ok;
}
