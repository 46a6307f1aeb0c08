/*
 * Implements a string whose copies share one reference-counted buffer. Copying only raises the
 * count, through share(); code that changes characters in place first makes sure that no other
 * string uses the buffer, and code that changes the length builds a new buffer and switches to it
 * with share(). Empty strings point at one static representation that is neither counted nor
 * freed. Positions and ranges pass through checkIndex and checkRange, which count negative
 * positions from the end and throw TWKEx for invalid ones.
 */
#include "core/kpstring.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

#include "core/debugtrace.h"
#include "core/kplist.h"
#include "core/convert.h"
#include "core/twkex.h"

// ---- representation ----

KPString::Data::~Data()
{
    // Runs only for heap representations: share() and release() compare with Empty() before
    // deleting, since the static terminator must not reach delete[].
    delete[] buffer;
}

KPString::Data* KPString::Data::Empty()
{
    // Built in static storage on first use and never destroyed, so it exists
    // before the first string and outlives the last one.
    static char terminator[1] = {0};
    alignas(Data) static unsigned char storage[sizeof(Data)];
    static Data* empty = new (storage) Data(0, terminator);
    return empty;
}

// Returns a buffer of n characters whose text is not yet set, apart from the terminator at
// position n. A length of 0 or less gives the shared empty representation, into which nothing may
// be written.
KPString::Data* KPString::Data::Create(int n)
{
    if (n <= 0)
        return Empty();
    char* buf = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    KPCheckAlloc(buf);
    buf[n] = '\0';
    Data* d = new (std::nothrow) Data(n, buf);
    if (d == nullptr)
        delete[] buf;
    KPCheckAlloc(d);
    return d;
}

// ---- construction ----

KPString::KPString() : rep_(Data::Empty()) {}

KPString::KPString(Data* rep) : rep_(Data::Empty())
{
    share(rep);
}

KPString::KPString(const KPString& other) : rep_(Data::Empty())
{
    share(other.rep_);
}

KPString::KPString(const char* text) : rep_(Data::Empty())
{
    *this = text;
}

KPString::KPString(char c, int n) : rep_(Data::Empty())
{
    if (n <= 0)
        return;
    set_length(n);
    std::memset(rep_->buffer, c, static_cast<size_t>(n));
}

KPString::~KPString()
{
    release();
}

void KPString::release()
{
    if (rep_ != Data::Empty() && --rep_->refs == 0)
        delete rep_;
    rep_ = Data::Empty();
}

void KPString::share(Data* rep)
{
    // Count the new one first: assigning a string to itself, or to a string
    // that already shares this representation, must not free it on the way.
    if (rep != Data::Empty())
        ++rep->refs;
    if (rep_ != Data::Empty() && --rep_->refs == 0)
        delete rep_;
    rep_ = rep;
}

KPString& KPString::operator=(const KPString& other)
{
    share(other.rep_);
    return *this;
}

// Null counts as empty text. The characters are copied before share() lets go of the old buffer,
// so text may point into this string.
KPString& KPString::operator=(const char* text)
{
    int n = text ? static_cast<int>(std::strlen(text)) : 0;
    Data* d = Data::Create(n);
    if (n > 0)
        std::memcpy(d->buffer, text, static_cast<size_t>(n));
    share(d);
    return *this;
}

// Makes room for n characters but does not carry the old text over: unless this string alone holds
// a buffer of just that length, it gets a new one that the caller must fill.
void KPString::set_length(int n)
{
    if (n <= 0) {
        share(Data::Empty());
        return;
    }
    if (rep_ != Data::Empty() && rep_->refs == 1 && rep_->length == n)
        return;
    share(Data::Create(n));
}

// Must run before a write in place. With refs at 2, this string moves to a copy of its own and the
// other one keeps the old text.
void KPString::make_unique()
{
    if (rep_ == Data::Empty() || rep_->refs <= 1)
        return;
    Data* d = Data::Create(rep_->length);
    std::memcpy(d->buffer, rep_->buffer, static_cast<size_t>(rep_->length));
    share(d);
}

// ---- access ----

char& KPString::operator[](int i)
{
    checkIndex(i, "operator[]");
    make_unique();
    return rep_->buffer[i];
}

char KPString::operator[](int i) const
{
    checkIndex(i, "operator[]");
    return rep_->buffer[i];
}

bool KPString::is_blank() const
{
    if (rep_->length == 0)
        return false;
    for (const char* p = rep_->buffer; *p; ++p)
        if (!IsWhiteSpaceByte(*p))
            return false;
    return true;
}

// ---- comparison and concatenation ----

bool KPString::operator==(const KPString& other) const
{
    if (rep_ == other.rep_)
        return true;
    return rep_->length == other.rep_->length &&
           std::memcmp(rep_->buffer, other.rep_->buffer, static_cast<size_t>(rep_->length)) == 0;
}

bool KPString::operator==(const char* text) const
{
    return std::strcmp(rep_->buffer, text ? text : "") == 0;
}

bool KPString::contains(const char* text) const
{
    // The length test keeps index_of from throwing on an empty string, which therefore contains
    // nothing, not even empty text.
    return rep_->length > 0 && index_of(text, 0) >= 0;
}

static KPString::Data* joined(const char* a, int na, const char* b, int nb)
{
    KPString::Data* d = KPString::Data::Create(na + nb);
    std::memcpy(d->buffer, a, static_cast<size_t>(na));
    std::memcpy(d->buffer + na, b, static_cast<size_t>(nb));
    return d;
}

KPString KPString::operator+(const KPString& other) const
{
    if (rep_->length == 0)
        return other;
    if (other.rep_->length == 0)
        return *this;
    return KPString(joined(rep_->buffer, rep_->length, other.rep_->buffer, other.rep_->length));
}

KPString KPString::operator+(const char* text) const
{
    int n = text ? static_cast<int>(std::strlen(text)) : 0;
    if (n == 0)
        return *this;
    if (rep_->length == 0)
        return KPString(text);
    return KPString(joined(rep_->buffer, rep_->length, text, n));
}

KPString operator+(const char* text, const KPString& s)
{
    int n = text ? static_cast<int>(std::strlen(text)) : 0;
    if (n == 0)
        return s;
    if (s.rep_->length == 0)
        return KPString(text);
    return KPString(joined(text, n, s.rep_->buffer, s.rep_->length));
}

KPString& KPString::operator+=(const KPString& other)
{
    KPString r = *this + other;
    share(r.rep_);
    return *this;
}

KPString& KPString::operator+=(const char* text)
{
    KPString r = *this + text;
    share(r.rep_);
    return *this;
}

// ---- argument checks ----

void KPString::checkRange(int& start, int& count, const char* op) const
{
    int len = rep_->length;
    // A negative start is resolved before a count of -1, which means up to the end: with length
    // 10, (-3, -1) becomes start 7, count 3. A start equal to the length is refused, so an empty
    // string has no valid range. Comparing count with len - start avoids a sum that could
    // overflow.
    if (start < 0)
        start += len;
    if (count == -1)
        count = len - start;
    if (start < 0 || start >= len || count < 0 || count > len - start)
        throw TWKEx("KPString:", op, "invalid arguments");
}

void KPString::checkIndex(int& pos, const char* op) const
{
    if (pos < 0)
        pos += rep_->length;
    if (pos < 0 || pos >= rep_->length)
        throw TWKEx("KPString:", op, " - invalid index");
}

// Head (before start), text, tail (from start + count up to the terminator).
void KPString::rebuild(int start, int count, const char* text, int textLen)
{
    // Cutting 2 characters at 1 from "abcdef" joins "a" and "def", so the new length is 1 + 0 + 3
    // = 4. Head and tail are read from the old buffer, so share() has to come last.
    const char* tail = rep_->buffer + start + count;
    int tailLen = static_cast<int>(std::strlen(tail));
    Data* d = Data::Create(start + textLen + tailLen);
    if (d != Data::Empty()) {
        std::memcpy(d->buffer, rep_->buffer, static_cast<size_t>(start));
        std::memcpy(d->buffer + start, text, static_cast<size_t>(textLen));
        std::memcpy(d->buffer + start + textLen, tail, static_cast<size_t>(tailLen));
    }
    share(d);
}

// ---- editing and searching ----

KPString KPString::substr(int start, int count) const
{
    checkRange(start, count, "substr()");
    Data* d = Data::Create(count);
    if (count > 0)
        std::memcpy(d->buffer, rep_->buffer + start, static_cast<size_t>(count));
    return KPString(d);
}

KPString& KPString::cut(int start, int count)
{
    // A count of 0 returns before the range check, so it is accepted with any start, even on an
    // empty string.
    if (count == 0)
        return *this;
    checkRange(start, count, "cut()");
    rebuild(start, count, "", 0);
    return *this;
}

KPString& KPString::replace_substr(const char* text, int start, int count)
{
    checkRange(start, count, "replace_substr()");
    if (text == nullptr)
        text = "";
    int n = static_cast<int>(std::strlen(text));
    if (n == count && rep_->refs == 1) {
        std::memcpy(rep_->buffer + start, text, static_cast<size_t>(n));
        return *this;
    }
    // Copy the replacement first: it may be this string's own text.
    KPString keep(text);
    rebuild(start, count, keep.c_str(), n);
    return *this;
}

KPString& KPString::replace_substr(const KPString& text, int start, int count)
{
    // The extra reference keeps the replacement's buffer alive. When text is this very string, it
    // also lifts the count to 2, so the call below builds a new buffer instead of writing over its
    // own source.
    KPString keep(text);
    return replace_substr(keep.c_str(), start, count);
}

KPString& KPString::insert(const char* text, int pos)
{
    // pos must name an existing character, so text cannot be added at the end this way; += does
    // that. In "abc", inserting "x" at -1 gives "abxc".
    checkIndex(pos, "insert()");
    if (text == nullptr || *text == '\0')
        return *this;
    KPString keep(text);
    rebuild(pos, 0, keep.c_str(), keep.length());
    return *this;
}

KPString& KPString::insert(const KPString& text, int pos)
{
    KPString keep(text);
    return insert(keep.c_str(), pos);
}

KPString& KPString::upper()
{
    // Only the letters a to z change; other bytes stay. The shared empty representation is not
    // written to, as the loop stops at its terminator.
    make_unique();
    for (char* p = rep_->buffer; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    return *this;
}

KPString& KPString::lower()
{
    make_unique();
    for (char* p = rep_->buffer; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    return *this;
}

// Throws on an empty string, because no start is valid there, so callers test the length first.
// The result counts from the beginning of the string: "a" in "abcabc" from 1 gives 3.
int KPString::index_of(const char* text, int start) const
{
    checkIndex(start, "index_of()");
    if (text == nullptr)
        return -1;
    const char* hit = std::strstr(rep_->buffer + start, text);
    return hit ? static_cast<int>(hit - rep_->buffer) : -1;
}

int KPString::index_of(char c, int start) const
{
    checkIndex(start, "index_of()");
    // strchr would otherwise find the terminator and report a position past the text.
    if (c == '\0')
        return -1;
    const char* hit = std::strchr(rep_->buffer + start, c);
    return hit ? static_cast<int>(hit - rep_->buffer) : -1;
}

// ---- splitting ----

KPList<KPString> KPString::split(const char* delimiters) const
{
    KPList<KPString> pieces;
    if (delimiters == nullptr)
        delimiters = "";
    const char* p = rep_->buffer;
    for (;;) {
        // Skips a whole run of delimiters, so "a,,b," gives just "a" and "b". A run of 0 after
        // that means the end of the text.
        p += std::strspn(p, delimiters);
        size_t run = std::strcspn(p, delimiters);
        if (run == 0)
            break;
        Data* d = Data::Create(static_cast<int>(run));
        std::memcpy(d->buffer, p, run);
        pieces.append(KPString(d));
        p += run;
    }
    return pieces;
}

KPList<KPString> KPString::split(char delimiter) const
{
    char set[2] = {delimiter, '\0'};
    return split(set);
}

// Keeps empty pieces: "a,,b," gives "a", "", "b" and "", the last one added after the loop. An
// empty string gives no pieces rather than one empty piece.
KPList<KPString> KPString::split_all(char delimiter) const
{
    KPList<KPString> pieces;
    if (rep_->length == 0)
        return pieces;
    const char* p = rep_->buffer;
    const char* pieceStart = p;
    for (; *p; ++p) {
        if (*p == delimiter) {
            Data* d = Data::Create(static_cast<int>(p - pieceStart));
            std::memcpy(d->buffer, pieceStart, static_cast<size_t>(p - pieceStart));
            pieces.append(KPString(d));
            pieceStart = p + 1;
        }
    }
    Data* d = Data::Create(static_cast<int>(p - pieceStart));
    std::memcpy(d->buffer, pieceStart, static_cast<size_t>(p - pieceStart));
    pieces.append(KPString(d));
    return pieces;
}

// ---- formatting ----

static KPString::Data* formatted(const char* format, va_list args)
{
    int size = 64;
    for (;;) {
        char* buf = new (std::nothrow) char[static_cast<size_t>(size) + 1];
        KPCheckAlloc(buf);
        va_list copy;
        // vsnprintf uses up its argument list, so each attempt needs a fresh copy.
        va_copy(copy, args);
        int n = std::vsnprintf(buf, static_cast<size_t>(size) + 1, format, copy);
        va_end(copy);
        if (n >= 0 && n <= size) {
            KPString::Data* d = KPString::Data::Create(n);
            if (n > 0)
                std::memcpy(d->buffer, buf, static_cast<size_t>(n));
            delete[] buf;
            return d;
        }
        delete[] buf;
        // A negative result is a conversion the format cannot do; growing the
        // buffer would never end it.
        if (n < 0 || n == INT_MAX)
            throw TWKEx("KPString:", "printf", "invalid format");
        // n is the full length needed: a result of 100 characters fails at 64 and fits on the
        // second pass.
        size = n;
    }
}

int KPString::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    share(formatted(format, args));
    va_end(args);
    return rep_->length;
}

KPString KPString::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KPString s(formatted(format, args));
    va_end(args);
    return s;
}

// ---- streams ----

void KPString::read_until(std::istream& in, const char* delimiters)
{
    if (delimiters == nullptr)
        delimiters = "";
    share(Data::Empty());
    char chunk[256];
    int n = 0;
    bool hitDelimiter = false;
    for (;;) {
        int c = in.get();
        if (c == std::char_traits<char>::eof())
            break;
        // A zero byte is tested apart, because strchr would match it with the end of the delimiter
        // list.
        if (c != 0 && std::strchr(delimiters, c) != nullptr) {
            hitDelimiter = true;
            break;
        }
        chunk[n++] = static_cast<char>(c);
        if (n == 255) {
            chunk[n] = '\0';
            *this += chunk;
            n = 0;
        }
    }
    if (n > 0) {
        chunk[n] = '\0';
        *this += chunk;
    }
    // The delimiter goes back to the stream, so the next reader sees it; a following read_token
    // skips it.
    if (hitDelimiter && in.good())
        in.unget();
}

void KPString::read_token(std::istream& in, const char* delimiters)
{
    if (delimiters == nullptr)
        delimiters = "";
    for (;;) {
        // peek leaves the first wanted character in the stream for read_until. With "," as
        // delimiter, ",,ab,c" yields "ab" and leaves ",c" unread.
        int c = in.peek();
        if (c == std::char_traits<char>::eof()) {
            share(Data::Empty());
            return;
        }
        if (c == 0 || std::strchr(delimiters, c) == nullptr)
            break;
        in.get();
    }
    read_until(in, delimiters);
}

std::ostream& operator<<(std::ostream& out, const KPString& s)
{
    return out << s.c_str();
}
