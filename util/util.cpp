/*
 * Small helpers with C linkage: temporary files, big-endian fields, a counted list, text
 * conversion and trimming, wildcard matching, a check character and a reversible scramble. Most
 * calls stand alone and keep no state; the exceptions are two buffers per thread, returned by
 * UTIL_BaseName and by UTIL_IntToText without a buffer, which the next such call on that thread
 * overwrites. Texts from UTIL_TempFileName and UTIL_StrDup are allocated and go back through
 * UTIL_Free; other results land in the caller's storage. List nodes belong to the caller too, and
 * the list functions only link them. What depends on the system is asked of twkutil's Os
 * functions.
 */
#include "util/util.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/utilos.h"

namespace {

// Per thread: the functions that return them may run on several at once.
thread_local char g_baseName[UTIL_MAX_BASENAME + 1];
// The longest 32-bit value, "-2147483648", takes 12 bytes with its terminator.
thread_local char g_intText[32];

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Copies text into out (size bytes) without a trailing separator when the
// text has two or more characters.
void CopyDirectory(char *out, size_t size, const char *text)
{
    size_t len = strlen(text);
    // A lone "/" has to stay, as it names the root: "/tmp/" becomes "/tmp", "/" stays "/". Only
    // one separator goes, so "/tmp//" becomes "/tmp/".
    if (len >= 2 && IsSeparator(text[len - 1]))
        --len;
    // A longer text is cut without notice. size must be at least 1, or size - 1 would wrap round;
    // UTIL_TempDir checks that before it calls.
    if (len > size - 1)
        len = size - 1;
    memcpy(out, text, len);
    out[len] = '\0';
}

// A variable set to nothing counts as not set, so TempFolder goes on to its next choice. The text
// returned belongs to the environment: the caller neither frees nor changes it.
const char *NonEmptyEnv(const char *name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

extern "C" {

/* ---- Files and names ---------------------------------------------------- */

char *UTIL_TempDir(const char * /*ignored*/, char *buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return buffer;
    char path[4096];
    twkutil::OsTempPath(path, sizeof path);
    CopyDirectory(buffer, static_cast<size_t>(size), path);
    return buffer;
}

}  // extern "C"

namespace {

// The folder of a temporary file: the given one, else the one the
// environment variable names, else the system's; sysTemp holds the latter.
const char *TempFolder(const char *envName, const char *directory, char (&sysTemp)[4096])
{
    const char *dir = nullptr;
    if (directory != nullptr && *directory != '\0')
        dir = directory;
    if (dir == nullptr)
        dir = NonEmptyEnv(envName);
    if (dir == nullptr) {
        // The result may point into sysTemp, which is why the array is the caller's and has to
        // live as long as the folder is used.
        twkutil::OsTempPath(sysTemp, sizeof sysTemp);
        if (sysTemp[0] != '\0')
            dir = sysTemp;
    }
    // These three are reached only when the system's answer was empty.
    if (dir == nullptr)
        dir = NonEmptyEnv("TMPDIR");
    if (dir == nullptr)
        dir = NonEmptyEnv("TMP");
    if (dir == nullptr)
        dir = NonEmptyEnv("TEMP");
    // Never null: with "" UTIL_OpenTempFile turns to ".", and UTIL_TempFileName makes a name
    // relative to the current folder.
    if (dir == nullptr)
        dir = "";
    return dir;
}

}  // namespace

extern "C" {

// Returns a descriptor the caller closes, or -1 with errno set. The file has no name left, so its
// space is freed with the last descriptor on it. prefix matters only where nameless files are not
// to be had.
int UTIL_OpenTempFile(const char *envName, const char *directory, const char *prefix)
{
    char sysTemp[4096];
    const char *dir = TempFolder(envName, directory, sysTemp);
    if (*dir == '\0')
        dir = ".";
    errno = 0;
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // Only the errors that mean "no nameless files here" lead on to a named one. Others, such as a
    // missing folder or a full disk, would meet the named file as well and are returned as they
    // are.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without nameless files: a name nobody can guess, gone
    // again as soon as the file is open.
    if (prefix == nullptr || *prefix == '\0')
        prefix = "tmp";
    size_t dirLen = strlen(dir);
    // dir has at least one character here, since "" was replaced by "." above; dirLen - 1 relies
    // on it.
    const char *sep = IsSeparator(dir[dirLen - 1]) ? "" : "/";
    // The 1 is room for the separator, the 7 for six X and the terminator.
    size_t size = dirLen + 1 + strlen(prefix) + 7;
    char *name = static_cast<char *>(malloc(size));
    if (name == nullptr)
        return -1;
    snprintf(name, size, "%s%s%sXXXXXX", dir, sep, prefix);
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0)
        unlink(name);
    // free may change errno, and the caller of a failed open needs the reason mkostemp gave.
    int keep = errno;
    free(name);
    errno = keep;
    return fd;
}

// Makes an empty file and returns its name, so that the name stays taken until the caller uses it.
// The caller removes the file and gives the name to UTIL_Free. Null when memory runs out, the
// folder takes no file or all numbers are in use.
char *UTIL_TempFileName(const char *envName, const char *directory,
                        const char *prefix, const char *extension)
{
    char sysTemp[4096];
    const char *dir = TempFolder(envName, directory, sysTemp);

    if (prefix == nullptr || *prefix == '\0')
        prefix = "tmp";
    if (extension == nullptr)
        extension = "";

    // The folder's text is not ours to change, so a trailing separator is dropped by shortening
    // dirLen; the "%.*s" below prints just that many characters.
    size_t dirLen = strlen(dir);
    if (dirLen >= 2 && IsSeparator(dir[dirLen - 1]))
        --dirLen;
    // directory, separator, prefix, four digits, '.', extension, NUL
    size_t size = dirLen + 1 + strlen(prefix) + 4 + 1 + strlen(extension) + 1;
    char *name = static_cast<char *>(malloc(size));
    if (name == nullptr)
        return nullptr;

    // A lone "/" already ends in the separator.
    const char *sep = (dirLen == 0 || IsSeparator(dir[dirLen - 1])) ? "" : "/";
    // With "/tmp", "tmp" and "dat" the names run from /tmp/tmp0000.dat to /tmp/tmp9999.dat. The
    // upper bound also keeps the number at the four digits that size allows for.
    for (int i = 0; i <= 9999; ++i) {
        snprintf(name, size, "%.*s%s%s%04d%s%s", static_cast<int>(dirLen), dir,
                 sep, prefix, i, *extension ? "." : "", extension);
        errno = 0;
        // O_EXCL tests and creates in one step, so two processes trying the same number cannot
        // both get it.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        // Only a taken name is worth another number; any other error would most likely repeat ten
        // thousand times.
        if (errno != EEXIST)
            break;
    }
    free(name);
    return nullptr;
}

// For memory this library allocated with malloc; null is allowed.
void UTIL_Free(void *pointer)
{
    free(pointer);
}

// The size in bytes, or -1 for a null path, a file that cannot be opened for reading, a directory,
// or more than 2147483647 bytes, so that the result fits 32 bits wherever it is stored.
long UTIL_FileSize(const char *path)
{
    if (path == nullptr)
        return -1;
    errno = 0;
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return -1;
    struct stat st;
    long result = -1;
    // A directory opens here but is no file to measure.
    if (fstat(fileno(f), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size >= 0 &&
        st.st_size <= 0x7FFFFFFFL)
        result = static_cast<long>(st.st_size);
    fclose(f);
    return result;
}

// Two calls in one expression return the same pointer, so copy the first name before asking for a
// second.
char *UTIL_BaseName(const char *path)
{
    twkutil::BaseNameInto(path, g_baseName, sizeof g_baseName);
    return g_baseName;
}

/* ---- Big-endian fields ---------------------------------------------------- */

unsigned int UTIL_GetBE16(const unsigned char *b)
{
    // The high byte comes first: 12 34 (hex) gives 0x1234. Shifting byte by byte gives the same
    // value on a host of either byte order and needs no alignment of b.
    return (static_cast<unsigned int>(b[0]) << 8) | b[1];
}

unsigned int UTIL_GetBE24(const unsigned char *b)
{
    return (static_cast<unsigned int>(b[0]) << 16) | (static_cast<unsigned int>(b[1]) << 8) | b[2];
}

unsigned int UTIL_GetBE32(const unsigned char *b)
{
    // The casts come before the shifts: a plain byte would become a signed int, and one of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
           (static_cast<unsigned int>(b[2]) << 8) | b[3];
}

// Bits above the field's width are dropped: 0x12345 is stored as 23 45. The caller checks the
// range where that matters.
void UTIL_PutBE16(unsigned int v, unsigned char *b)
{
    b[0] = static_cast<unsigned char>(v >> 8);
    b[1] = static_cast<unsigned char>(v);
}

void UTIL_PutBE24(unsigned int v, unsigned char *b)
{
    b[0] = static_cast<unsigned char>(v >> 16);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v);
}

void UTIL_PutBE32(unsigned int v, unsigned char *b)
{
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

/* ---- Counted list ------------------------------------------------------------ */

static void ListSettle(UTIL_List *list)
{
    // A zero-filled list is empty: make its head point at itself.
    if (list->head.next == nullptr || list->head.prev == nullptr) {
        // From here the nodes form a ring through the head, so inserting and removing never meet a
        // null neighbour. The head now holds its own address; a list copied byte for byte would
        // still point at the old one.
        list->head.owner = list;
        list->head.next = &list->head;
        list->head.prev = &list->head;
        list->count = 0;
    }
}

// Links the caller's node itself, which must outlive its stay in the list and be in no other list,
// as its old links are simply overwritten. The result is 1 in every case.
int UTIL_ListInsert(UTIL_List *list, UTIL_ListNode *after, UTIL_ListNode *node)
{
    ListSettle(list);
    // UTIL_LIST_APPEND is a marker, not a node, and must be replaced before it is followed. A null
    // `after` puts the node behind the first one (A B becomes A N B), or makes it the first of an
    // empty list.
    if (after == UTIL_LIST_APPEND)
        after = list->head.prev;
    else if (after == nullptr)
        after = list->count > 0 ? list->head.next : &list->head;
    node->owner = list;
    node->prev = after;
    node->next = after->next;
    after->next->prev = node;
    after->next = node;
    list->count++;
    return 1;
}

// Places count from 1; 0 or a place past the count gives null. Each call walks from the head, so
// use UTIL_ListNext to go through a long list.
UTIL_ListNode *UTIL_ListItem(UTIL_List *list, int n)
{
    ListSettle(list);
    if (n < 1 || n > list->count)
        return nullptr;
    UTIL_ListNode *node = list->head.next;
    while (--n > 0)
        node = node->next;
    return node;
}

// A null node starts the walk. Its end is not null but the address of the list's head, which an
// empty list returns at once.
UTIL_ListNode *UTIL_ListNext(UTIL_List *list, UTIL_ListNode *node)
{
    ListSettle(list);
    return node == nullptr ? list->head.next : node->next;
}

// The node must be in this very list, since it is this list's count that drops. Its memory stays
// the caller's. Returns 0 for an empty list, null or the head, else 1.
int UTIL_ListRemove(UTIL_List *list, UTIL_ListNode *node)
{
    ListSettle(list);
    if (list->count == 0 || node == nullptr || node == &list->head)
        return 0;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // A loop that removes as it goes has to fetch the next node first; afterwards the link is
    // gone.
    node->next = node->prev = nullptr;
    node->owner = nullptr;
    list->count--;
    return 1;
}

/* ---- Texts ------------------------------------------------------------------ */

int UTIL_StrNICmp(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; ++i) {
        // toupper takes only values of unsigned char, so a character above 127 must not arrive
        // negative.
        int ca = toupper(static_cast<unsigned char>(a[i]));
        int cb = toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
        // Both texts ended together. Where just one ends, its zero differs from the other's
        // character above, so neither is read past its terminator.
        if (ca == 0)
            return 0;
    }
    return 0;
}

// A null or empty text passes, whatever the set; a null set passes nothing else.
int UTIL_AllCharsIn(const char *text, const char *set)
{
    if (text == nullptr)
        return 1;
    if (set == nullptr)
        set = "";
    for (const char *p = text; *p; ++p)
        if (strchr(set, *p) == nullptr)
            return 0;
    return 1;
}

char *UTIL_StrDup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    return strdup(text);
}

// *end is set to the copied terminator, so a chain of copies can go on from there without
// measuring again. The destination needs room for the source and its terminator, and the two must
// not overlap.
char *UTIL_StrCopyEnd(char *destination, const char *source, char **end)
{
    size_t len = strlen(source);
    memcpy(destination, source, len + 1);
    if (end != nullptr)
        *end = destination + len;
    return destination;
}

char *UTIL_StrNCopy(char *buffer, const char *source, int size)
{
    // No room even for the terminator: leave the buffer alone.
    if (buffer == nullptr || size < 1)
        return buffer;
    size_t n = 0;
    // The count stops at size - 1, so a source longer than that is cut and needs no terminator of
    // its own.
    if (source != nullptr)
        while (n < static_cast<size_t>(size) - 1 && source[n] != '\0')
            ++n;
    // memmove lets source and buffer overlap, as when a text is moved within its own storage.
    if (n > 0)
        memmove(buffer, source, n);
    buffer[n] = '\0';
    return buffer;
}

// Only the first character counts, in either case: "Yes", "true" and "1" give 1, "No" gives 0. An
// empty text gives -1 like any unknown letter.
static int BoolLetter(const char *text)
{
    switch (toupper(static_cast<unsigned char>(text[0]))) {
    case 'Y': case 'T': case '1': return 1;
    case 'N': case 'F': case '0': return 0;
    default: return -1;
    }
}

// Returns 1 whatever the text. An unknown text leaves *out alone, so the value the caller put
// there serves as the default.
int UTIL_TextToBool(const char *text, int *out)
{
    if (text != nullptr && out != nullptr) {
        int v = BoolLetter(text);
        if (v >= 0)
            *out = v;
    }
    return 1;
}

// Here a bad text shows in the result: -2 for null, -6 for an unknown letter, 0 when understood. A
// null out just checks.
int UTIL_TextToBoolStrict(const char *text, int *out)
{
    if (text == nullptr)
        return -2;
    int v = BoolLetter(text);
    if (v < 0)
        return -6;
    if (out != nullptr)
        *out = v;
    return 0;
}

// atoi without undefined behaviour on overflow (the value wraps to int as
// the C library's own conversion does).
static int TextInt(const char *text)
{
    return static_cast<int>(strtol(text, nullptr, 10));
}

// Returns 1 whatever the text; null or a text without a leading number stores 0.
int UTIL_TextToInt(const char *text, int *out)
{
    if (out != nullptr)
        *out = text != nullptr ? TextInt(text) : 0;
    return 1;
}

// A sign or a space is refused with -7, so "-5" fails. An empty text has no wrong character and
// gives 0.
int UTIL_DigitsToInt(const char *text, int *out)
{
    if (text == nullptr)
        return -2;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return -7;
    if (out != nullptr)
        *out = TextInt(text);
    return 0;
}

char *UTIL_IntToText(int value, char *buffer)
{
    if (buffer == nullptr) {
        snprintf(g_intText, sizeof g_intText, "%d", value);
        return g_intText;
    }
    // The caller's buffer needs 12 bytes to hold any 32-bit value.
    sprintf(buffer, "%d", value);
    return buffer;
}

// The length comes from the caller, so a fixed-width field without a terminator will do. Only
// blanks are trimmed, not tabs.
char *UTIL_TrimRight(char *text, int length, int *out)
{
    if (text == nullptr)
        return text;
    int n = length > 0 ? length : 0;
    while (n > 0 && text[n - 1] == ' ')
        --n;
    // With out the text stays untouched. Without it a terminator is written, at text[length] when
    // nothing was trimmed, so the buffer then needs one byte more than length.
    if (out != nullptr)
        *out = n;
    else
        text[n] = '\0';
    return text;
}

char *UTIL_Upper(char *text)
{
    if (text != nullptr)
        for (char *p = text; *p; ++p)
            *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *UTIL_Lower(char *text)
{
    if (text != nullptr)
        for (char *p = text; *p; ++p)
            *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}

char *UTIL_StripLineEnd(char *text)
{
    // Each line end becomes a terminator, so the text ends at the first: "ab\ncd" reads as "ab",
    // with "cd" still in the storage behind it.
    if (text != nullptr)
        for (char *p = text; *p; ++p)
            if (*p == '\r' || *p == '\n')
                *p = '\0';
    return text;
}

// Returns the end of the result, not its start, once output and size are valid. "  a   b " gives
// "a b" and output + 3. The first white space of a run is kept as it is, so a single tab stays a
// tab. output may be text itself, since writing never gets ahead of reading.
char *UTIL_CollapseSpaces(char *output, const char *text, int size)
{
    if (output == nullptr || size < 1)
        return output;
    char *o = output;
    if (text != nullptr) {
        char *limit = output + size - 1;
        const char *p = text;
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        bool prevSpace = false;
        for (; *p && o < limit; ++p) {
            bool space = isspace(static_cast<unsigned char>(*p)) != 0;
            if (space && prevSpace)
                continue;
            *o++ = *p;
            prevSpace = space;
        }
        // One step back is enough, because runs were already reduced to one. It also catches a
        // text cut at the limit just after a space.
        if (o > output && isspace(static_cast<unsigned char>(o[-1])))
            --o;
    }
    *o = '\0';
    return o;
}

char *UTIL_ShortenMiddle(char *buffer, const char *text, int width)
{
    if (buffer == nullptr || text == nullptr)
        return buffer;
    size_t len = strlen(text);
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    // Fits already. buffer needs room for the shorter of the text and width, plus the terminator.
    if (len <= w) {
        memmove(buffer, text, len + 1);
        return buffer;
    }
    if (w < 4) {
        // Too narrow for "..." with text either side: keep the first width
        // characters.
        memmove(buffer, text, w);
        buffer[w] = '\0';
        return buffer;
    }
    // head + 3 + tail == width, and the tail starts after the ellipsis even
    // when buffer and text are the same storage.
    size_t head = w / 2 - 2;
    // For "abcdefghij" and width 7, head is 1 and tail is 3, giving "a...hij"; with width 4 head
    // is 0 and the result is "...j".
    size_t tail = (w + 1) / 2 - 1;
    memmove(buffer, text, head);
    memcpy(buffer + head, "...", 3);
    memmove(buffer + head + 3, text + len - tail, tail);
    buffer[w] = '\0';
    return buffer;
}

char *UTIL_AppendWithSep(char *buffer, int size, const char *text, int separator)
{
    if (buffer == nullptr || size < 1)
        return buffer;
    if (text == nullptr)
        text = "";
    // The first entry gets no separator before it.
    if (buffer[0] == '\0')
        return UTIL_StrNCopy(buffer, text, size);
    // size is that of the whole buffer. One without a terminator inside it is ended at its last
    // byte, and nothing is added.
    size_t len = strnlen(buffer, static_cast<size_t>(size));
    if (len >= static_cast<size_t>(size)) {
        buffer[size - 1] = '\0';
        return buffer;
    }
    // The separator is added only when a terminator still fits behind it. With size 6, "ab" and
    // "cde" joined by a comma give "ab,cd".
    if (separator != 0 && static_cast<size_t>(size) - len >= 2) {
        buffer[len++] = static_cast<char>(separator);
        buffer[len] = '\0';
    }
    UTIL_StrNCopy(buffer + len, text, size - static_cast<int>(len));
    return buffer;
}

/* ---- Wildcard matching -------------------------------------------------------- */

static bool SameChar(unsigned char a, unsigned char b, bool noCase)
{
    if (a == b)
        return true;
    return noCase && toupper(a) == toupper(b);
}

// The end of the class starting at p (just after '['), or null when there
// is no closing ']'.
static const char *ClassEnd(const char *p)
{
    // A ']' right after the opening or the negation closes the class: "[]" matches nothing, "[!]"
    // any one character.
    if (*p == '!' || *p == '^')
        ++p;
    while (*p) {
        // An escaped character is stepped over, so "\]" does not close the class. InClass reads
        // escapes the same way, and the two must agree.
        if (*p == '\\' && p[1] != '\0')
            p += 2;
        else if (*p == ']')
            return p;
        else
            ++p;
    }
    return nullptr;
}

// Whether c is in the class [p, end).
static bool InClass(const char *p, const char *end, unsigned char c)
{
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        ++p;
    }
    bool found = false;
    while (p < end) {
        unsigned char lo = static_cast<unsigned char>(*p);
        if (lo == '\\' && p + 1 < end)
            lo = static_cast<unsigned char>(*++p);
        ++p;
        unsigned char hi = lo;
        // At the end of the class *p is its ']', so this read stays inside the pattern. A '-' that
        // comes last is no range: "[a-]" holds 'a' and '-'.
        if (*p == '-' && p + 1 < end) {
            ++p;
            hi = static_cast<unsigned char>(*p);
            if (hi == '\\' && p + 1 < end)
                hi = static_cast<unsigned char>(*++p);
            ++p;
        }
        if (c >= lo && c <= hi)
            found = true;
    }
    return found != negate;
}

// 1 only when the pattern covers the whole text. Ordinary steps move both pointers in the loop;
// only a '*' calls Match again, once for each place where the rest might begin.
static int Match(const char *t, const char *p, bool noCase)
{
    for (;;) {
        switch (*p) {
        case '\0':
            return *t == '\0';
        case '?':
            if (*t == '\0')
                return 0;
            ++t;
            ++p;
            break;
        case '*': {
            // A run of stars and question marks is taken as one star, each '?' using up one
            // character. This spares a nested search for every further star.
            while (*p == '*' || *p == '?') {
                if (*p == '?') {
                    if (*t == '\0')
                        return 0;
                    ++t;
                }
                ++p;
            }
            if (*p == '\0')
                return 1;
            // The character the next text position has to show.
            bool literal = false;
            unsigned char want = static_cast<unsigned char>(*p);
            if (want == '\\' && p[1] != '\0') {
                want = static_cast<unsigned char>(p[1]);
                literal = true;
            }
            bool anyStart = (*p == '[');
            // For "*.db" and "a.b.db" only the two dots are tried: the first fails at 'b', the
            // second matches to the end.
            for (; *t; ++t) {
                unsigned char c = static_cast<unsigned char>(*t);
                bool candidate = anyStart || (literal ? c == want : SameChar(c, want, noCase));
                if (candidate && Match(t, p, noCase))
                    return 1;
            }
            // What follows the star needs at least one character, so nothing can match at the end
            // of the text.
            return 0;
        }
        case '[': {
            const char *end = ClassEnd(p + 1);
            if (end != nullptr) {
                if (*t == '\0' || !InClass(p + 1, end, static_cast<unsigned char>(*t)))
                    return 0;
                ++t;
                p = end + 1;
                break;
            }
            // No closing bracket: an ordinary character.
            if (!SameChar(static_cast<unsigned char>(*t), '[', noCase))
                return 0;
            ++t;
            ++p;
            break;
        }
        case '\\':
            // A backslash at the very end stands for itself.
            if (p[1] != '\0')
                ++p;
            // An escaped character is compared exactly, even when case is ignored.
            if (*t == '\0' || *t != *p)
                return 0;
            ++t;
            ++p;
            break;
        default:
            if (*t == '\0' || !SameChar(static_cast<unsigned char>(*t), static_cast<unsigned char>(*p), noCase))
                return 0;
            ++t;
            ++p;
            break;
        }
    }
}

int UTIL_WildMatch(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr)
        return 0;
    return Match(text, pattern, false);
}

// Ignores case for plain characters only; classes and escaped characters are still compared
// exactly.
int UTIL_WildMatchNoCase(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr)
        return 0;
    return Match(text, pattern, true);
}

/* ---- Codes and checks ----------------------------------------------------------- */

// The check-character table: six rows of six, row r column c holding the
// character at (r - 1) * 6 + (c - 1).
static const char kCheckTable[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Returns -1 when the parts hold more than nine characters together, 0 for a character outside the
// table (small letters are), else the check character. For "A1", 'A' is row 2 column 5 and '1' row
// 1 column 2; the sums 3 and 7 leave row 3 and column 1, which is 'C'.
int UTIL_CheckCharacter(const char *first, const char *second, const char *third)
{
    const char *parts[3] = {first ? first : "", second ? second : "", third ? third : ""};
    size_t total = strlen(parts[0]) + strlen(parts[1]) + strlen(parts[2]);
    if (total > 9)
        return -1;
    int rows = 0, cols = 0;
    for (const char *part : parts) {
        for (const char *p = part; *p; ++p) {
            const char *hit = (*p != '\0') ? strchr(kCheckTable, *p) : nullptr;
            if (hit == nullptr)
                return 0;
            int index = static_cast<int>(hit - kCheckTable);
            rows += index / 6 + 1;
            cols += index % 6 + 1;
        }
    }
    int r = rows % 6;
    int c = cols % 6;
    // Rows and columns count from 1, so a remainder of 0 stands for the sixth.
    if (r == 0)
        r = 6;
    if (c == 0)
        c = 6;
    return kCheckTable[(r - 1) * 6 + (c - 1)];
}

int UTIL_IsAdministrator(void)
{
    return twkutil::OsIsAdministrator();
}

// Writes two letters from 'A' to 'P' for each byte, so output needs 2 * (length + 1) + 1 bytes,
// apart from text. Returns the bytes encoded, not the letters. "A" with key 0 has the sum 0x41:
// the text gives "AA", the sum itself "EB", together "AAEB".
int UTIL_Scramble(const char *text, char *output, int key)
{
    if (text == nullptr)
        text = "";
    size_t len = strlen(text);
    unsigned int sum = static_cast<unsigned int>(key);
    for (size_t i = 0; i < len; ++i)
        sum += static_cast<unsigned char>(text[i]);
    unsigned char s = static_cast<unsigned char>(sum & 0xFF);
    char *o = output;
    for (size_t i = 0; i <= len; ++i) {
        // The last round writes s itself, which UTIL_Unscramble needs to undo the rest.
        unsigned char b = (i < len) ? static_cast<unsigned char>(text[i] ^ s) : s;
        *o++ = static_cast<char>('A' + (b >> 4));
        *o++ = static_cast<char>('A' + (b & 0x0F));
    }
    *o = '\0';
    return static_cast<int>(len + 1);
}

// Takes the sum from the last pair of letters, so it needs no key. Returns the length of the text,
// or -1 for null, an empty or odd-length text, or a letter outside 'A' to 'P'; output is then
// untouched.
int UTIL_Unscramble(const char *text, char *output)
{
    if (text == nullptr)
        return -1;
    size_t len = strlen(text);
    if (len == 0 || len % 2 != 0)
        return -1;
    for (size_t i = 0; i < len; ++i)
        if (text[i] < 'A' || text[i] > 'P')
            return -1;
    size_t n = len / 2;
    unsigned char s = static_cast<unsigned char>(((text[len - 2] - 'A') << 4) | (text[len - 1] - 'A'));
    // The last pair is decoded too: s with itself gives 0, which is the terminator. output
    // therefore needs half as many bytes as there are letters.
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(((text[2 * i] - 'A') << 4) | (text[2 * i + 1] - 'A'));
        output[i] = static_cast<char>(b ^ s);
    }
    return static_cast<int>(strlen(output));
}

const char *UTIL_Version(void)
{
#ifdef NDEBUG
#define TWK_BUILD_KIND "Release"
#else
#define TWK_BUILD_KIND "Debug"
#endif
    // Date and time are those of compiling this source, so they stay as they were when only other
    // sources are rebuilt.
    return "2.0.6.7 (twkutil " TWK_BUILD_KIND " " __DATE__ " " __TIME__ ")";
}

}  // extern "C"
