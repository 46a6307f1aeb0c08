// The HTML tokenizer and the tree builder's rules for tables, over a page
// read a window at a time.  What a cell's text is follows what a browser
// shows of it: white space as the page holds it (folded later), a blank
// where a block element (a paragraph, a division, a line break) starts or
// ends, nothing of scripts, styles and the like, nor of a table nested in
// it.
#include "platform/ado/htmlparse.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>
#include <unordered_map>

namespace ado {
namespace html {

namespace {

// A decoded character is zero or more, so a negative value can share the return type of peek() and
// get() with it, and a NUL in the page is still told apart from the end. The character tests below
// take int32_t so that they can be asked about the end too; they answer false.
constexpr int32_t kEof = -1;
// Where a block element starts or ends in a cell's text; no byte of UTF-8.
constexpr char kBreak = '\xff';
// The deepest the open elements may nest.
constexpr size_t kMaxDepth = 1000;

// One named reference: its name as it stands after the '&', with the ';' where the name has one,
// and one or two code points. A second point of 0 means there is none, as reference() tests it.
struct EntityDef {
    const char *name;
    uint32_t points[2];
};
// The names must stand in strcmp() order, capitals before small letters, because reference() finds
// them by binary search; one out of order would not be found.
const EntityDef kEntities[] = {
#include "platform/ado/htmlentities.inc"
};

// What a numeric character reference stands for in a page: those of C1
// controls are Windows-1252's letters, and a NUL, a surrogate or a number
// beyond Unicode is U+FFFD.  Windows-1252's upper half comes from here too.
const uint16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                          0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                          0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// For 0x20AC the third branch gives E2 82 AC. There is no range check here: reference() and the
// UTF-8 and UTF-16 decoders put U+FFFD in place of surrogates and numbers beyond 0x10FFFF first.
// Up to that limit the lead byte is at most F4, so FF stays free for kBreak.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// HTML's white space, without the vertical tab and the no-break space. A plain char must be cast
// to unsigned char first, or a byte of 0x80 and up could arrive as a negative number.
bool isSpace(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAlpha(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
bool isAlnum(int32_t c) { return isAlpha(c) || isDigit(c); }
int32_t lower(int32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Byte for byte, so the result has the length of the input and a position found in it is good in
// the original; metaLabel() relies on this.
std::string loweredAscii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return s;
}

std::string trimmed(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && isSpace((unsigned char)s[a]))
        ++a;
    while (b > a && isSpace((unsigned char)s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// ---- character sets ----

struct Charset {
    // With `known` false these defaults are merely filler: charsetOf() returns them for a label it
    // cannot place, so prescan() and Builder::meta() test `known` before they take a result.
    Encoding encoding = Encoding::Windows1252;
    std::string name; // as iconv knows it, for Other
    bool known = false;
};

// A character set by its label, as browsers take labels: ISO-8859-1 and
// US-ASCII are Windows-1252, which pages labelled so are written in.
Charset charsetOf(const std::string &label) {
    static const char *const kUtf8[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                                        "x-unicode20utf8"};
    static const char *const k1252[] = {"ansi_x3.4-1968", "ascii",     "cp1252",   "cp819",     "csisolatin1",
                                        "ibm819",         "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591",
                                        "iso_8859-1",     "iso_8859-1:1987", "l1", "latin1",    "us-ascii",
                                        "windows-1252",   "x-cp1252", "x-user-defined"};
    // A bare "utf-16" or "unicode" is taken as little-endian; big-endian has to be named outright.
    static const char *const kUtf16le[] = {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
                                           "utf-16", "utf-16le"};
    static const char *const kUtf16be[] = {"unicodefffe", "utf-16be"};
    // The lists above are in small letters, so the label is trimmed and lowered once and then
    // compared exactly.
    std::string l = loweredAscii(trimmed(label));
    Charset c;
    for (const char *n : kUtf8)
        if (l == n)
            return {Encoding::Utf8, "utf-8", true};
    for (const char *n : k1252)
        if (l == n)
            return {Encoding::Windows1252, "windows-1252", true};
    for (const char *n : kUtf16le)
        if (l == n)
            return {Encoding::Utf16LE, "utf-16le", true};
    for (const char *n : kUtf16be)
        if (l == n)
            return {Encoding::Utf16BE, "utf-16be", true};
    // An empty name has a meaning of its own to some iconv libraries (the locale's set), so
    // neither it nor an overlong label is handed on.
    if (l.empty() || l.size() > 40)
        return c;
    // Opened just to learn whether iconv can convert from this set. Input opens its own descriptor
    // later, with the same UTF-32LE target, so what is accepted here is what it will ask for.
    iconv_t cd = iconv_open("UTF-32LE", l.c_str());
    if (cd == (iconv_t)-1)
        return c;
    iconv_close(cd);
    return {Encoding::Other, l, true};
}

// A character set named in a page (a <meta>): UTF-16 there means UTF-8,
// since a page that could be read so far is not in UTF-16.
Charset namedCharset(const std::string &label) {
    Charset c = charsetOf(label);
    if (c.encoding == Encoding::Utf16LE || c.encoding == Encoding::Utf16BE)
        return {Encoding::Utf8, "utf-8", true};
    return c;
}

// The character set a <meta>'s attributes name: its charset, or the
// "charset=" of its content when it is a Content-Type.
std::string metaLabel(const std::vector<std::pair<std::string, std::string>> &attrs, bool needPragma) {
    std::string content;
    bool pragma = false;
    for (auto &a : attrs) {
        // A charset attribute decides at once, whatever needPragma says and whatever content
        // holds.
        if (a.first == "charset")
            return a.second;
        if (a.first == "content")
            content = a.second;
        if (a.first == "http-equiv" && loweredAscii(a.second) == "content-type")
            pragma = true;
    }
    if (needPragma && !pragma)
        return "";
    std::string lc = loweredAscii(content);
    // In "text/html; charset=utf-8" the word is found at 11, the '=' stands at 18 and the label
    // runs from 19 to the end. An occurrence with no '=' after it is passed over and the search
    // goes on to the next one.
    for (size_t at = lc.find("charset"); at != std::string::npos; at = lc.find("charset", at + 1)) {
        size_t k = at + 7;
        while (k < lc.size() && isSpace((unsigned char)lc[k]))
            ++k;
        if (k >= lc.size() || lc[k] != '=')
            continue;
        ++k;
        while (k < lc.size() && isSpace((unsigned char)lc[k]))
            ++k;
        if (k < lc.size() && (lc[k] == '"' || lc[k] == '\'')) {
            // The search is made in the lowered copy and the label cut from the original, at the
            // same positions. A quote that is not closed names nothing.
            size_t end = lc.find(lc[k], k + 1);
            return end == std::string::npos ? "" : content.substr(k + 1, end - k - 1);
        }
        size_t end = k;
        while (end < lc.size() && !isSpace((unsigned char)lc[end]) && lc[end] != ';')
            ++end;
        return content.substr(k, end - k);
    }
    return "";
}

// The character set a <meta> in the page's first bytes names, found as
// browsers look for it before they read the page.
std::string prescan(const unsigned char *b, size_t n) {
    // The cursor that attribute() moves and ci() leaves alone. The scan works on bytes, so it
    // finds markup in sets that hold ASCII as single bytes.
    size_t i = 0;
    // `s` has to be given in small letters. It is false when the bytes run out, so it may be asked
    // at any position near the end.
    auto ci = [&](size_t at, const char *s) {
        for (size_t k = 0; s[k]; ++k)
            if (at + k >= n || lower(b[at + k]) != s[k])
                return false;
        return true;
    };
    // One attribute at i: false when none is left in the tag.
    auto attribute = [&](std::string &name, std::string &value) {
        // On true, i stands after the attribute. On false it stands on the tag's '>', which is not
        // consumed, or at the end of the bytes; the callers' `++i` steps over that '>'.
        name.clear();
        value.clear();
        while (i < n && (isSpace(b[i]) || b[i] == '/'))
            ++i;
        if (i >= n || b[i] == '>')
            return false;
        for (;; ++i) {
            if (i >= n)
                return false;
            // An '=' ends the name and leads to the value, but as the first character it becomes
            // part of the name, as in Tokenizer::attributes().
            if (b[i] == '=' && !name.empty()) {
                ++i;
                goto value;
            }
            if (isSpace(b[i]))
                break;
            if (b[i] == '/' || b[i] == '>')
                return true;
            name += (char)lower(b[i]);
        }
        while (i < n && isSpace(b[i]))
            ++i;
        if (i >= n || b[i] != '=')
            return true;
        ++i;
    value:
        while (i < n && isSpace(b[i]))
            ++i;
        if (i >= n)
            return false;
        if (b[i] == '"' || b[i] == '\'') {
            unsigned char q = b[i++];
            for (; i < n && b[i] != q; ++i)
                value += (char)lower(b[i]);
            if (i >= n)
                return false;
            ++i;
            return true;
        }
        if (b[i] == '>')
            return true;
        for (; i < n && !isSpace(b[i]) && b[i] != '>'; ++i)
            value += (char)lower(b[i]);
        // True needs a byte after the value: one cut off by the end of the bytes, such as
        // "iso-8859-1" out of "iso-8859-15", must not be taken for a whole label.
        return i < n;
    };
    while (i < n) {
        if (ci(i, "<!--")) {
            size_t k = i + 4;
            while (k + 2 < n && !(b[k] == '-' && b[k + 1] == '-' && b[k + 2] == '>'))
                ++k;
            // In a comment that does not end within the bytes, whatever follows is commented out,
            // so the scan has nothing more to find.
            if (k + 2 >= n)
                return "";
            i = k + 3;
        } else if (ci(i, "<meta") && i + 5 < n && (isSpace(b[i + 5]) || b[i + 5] == '/')) {
            // Six covers "<meta" and the blank or slash the condition has just checked; without
            // that check a longer name beginning with "meta" would match.
            i += 6;
            std::vector<std::pair<std::string, std::string>> attrs;
            std::string name, value;
            while (attribute(name, value)) {
                // The first of two attributes with one name counts, the same rule
                // Tokenizer::attributes() follows, so that both readings of a tag agree.
                bool seen = false;
                for (auto &a : attrs)
                    seen = seen || a.first == name;
                if (!seen)
                    attrs.emplace_back(name, value);
            }
            bool hasCharset = false;
            for (auto &a : attrs)
                hasCharset = hasCharset || a.first == "charset";
            std::string label = metaLabel(attrs, !hasCharset);
            // A label no one knows does not end the search; a later tag may still name a set that
            // can be read.
            if (!label.empty() && namedCharset(label).known)
                return label;
            ++i;
        } else if (i + 1 < n && b[i] == '<' && (isAlpha(b[i + 1]) || (b[i + 1] == '/' && i + 2 < n && isAlpha(b[i + 2])))) {
            // The attributes of other tags are read and thrown away, because a quoted value may
            // hold a '>' or even the text of a meta tag, which a plain search for '>' would
            // stumble over.
            while (i < n && !isSpace(b[i]) && b[i] != '>')
                ++i;
            std::string name, value;
            while (attribute(name, value)) {
            }
            ++i;
        } else if (ci(i, "<!") || ci(i, "</") || ci(i, "<?")) {
            while (i < n && b[i] != '>')
                ++i;
            ++i;
        } else {
            ++i;
        }
    }
    return "";
}

// ---- the page's characters ----

// The page's characters, decoded a window at a time, each with the byte
// offset it starts at; line ends are made LF as the tokenizer wants them.
class Input {
public:
    // The descriptor is borrowed: the destructor leaves it open, so a second Input can be made on
    // it after a restart. `skip` is the byte to begin at, after a byte order mark or at a table's
    // start tag, and base_ starts there so that offsets still count from the page's start.
    Input(int fd, const Charset &cs, size_t skip) : fd_(fd), cs_(cs), raw_(new unsigned char[kWindow]) {
        cps_.reserve(2 * kWindow);
        at_.reserve(2 * kWindow);
        if (lseek(fd_, (off_t)skip, SEEK_SET) < 0)
            throw Refusal{std::string("it cannot be read: ") + strerror(errno)};
        base_ = skip;
        if (cs_.encoding == Encoding::Other) {
            cd_ = iconv_open("UTF-32LE", cs_.name.c_str());
            if (cd_ == (iconv_t)-1)
                throw Refusal{"its character set " + cs_.name + " is not known here"};
        }
    }
    ~Input() {
        if (cd_ != (iconv_t)-1)
            iconv_close(cd_);
    }
    // A copy would close cd_ twice and would share the file's read position with the first object.
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Looks k characters ahead without consuming, decoding as much as that takes. At the page's
    // end it returns kEof however often it is asked.
    int32_t peek(size_t k = 0) {
        if (pos_ + k >= cps_.size() && !fill(k))
            return kEof;
        return (int32_t)cps_[pos_ + k];
    }
    // Moves within what is already decoded and stops at its end, so a caller must have peeked at
    // the last character it means to skip. advance(3) after peek(2) is sound; without the peek it
    // could fall short.
    void advance(size_t n = 1) { pos_ = std::min(pos_ + n, cps_.size()); }
    int32_t get() {
        int32_t c = peek();
        if (c != kEof)
            ++pos_;
        return c;
    }
    // The byte offset of the character k ahead (the page's length at its end).
    uint64_t offset(size_t k = 0) {
        // The peek has to come first: it either decodes character k, which fills at_, or runs into
        // the page's end, which sets end_.
        if (peek(k) == kEof)
            return end_;
        return at_[pos_ + k];
    }
    size_t bad() const { return bad_; }
    uint64_t firstBad() const { return firstBad_; }

private:
    // Makes character pos_ + k available; false at the page's end.
    bool fill(size_t k) {
        // The consumed front is dropped once it is at least half of the buffer. The characters
        // moved are then no more than those dropped, so the cost stays even over a long page and
        // the buffer does not grow with it.
        if (pos_ > 0 && pos_ >= cps_.size() / 2) {
            cps_.erase(cps_.begin(), cps_.begin() + (long)pos_);
            at_.erase(at_.begin(), at_.begin() + (long)pos_);
            pos_ = 0;
        }
        while (pos_ + k >= cps_.size()) {
            if (!decodeSome())
                return false;
        }
        return true;
    }
    bool readMore() {
        if (eof_)
            return false;
        // The undecoded bytes slide to the front, and base_ grows by what rp_ loses, so base_ +
        // rp_ stays the same page offset. With rp_ at 65520 in a full first window, 16 bytes move
        // and base_ becomes 65520.
        if (rp_ > 0) {
            memmove(raw_.get(), raw_.get() + rp_, rawLen_ - rp_);
            rawLen_ -= rp_;
            base_ += rp_;
            rp_ = 0;
        }
        ssize_t got;
        // decodeSome() calls this with at most kHold bytes left, so there is room in the window
        // and a read of 0 means the page's end, not a full buffer. A read broken off by a signal
        // is tried again.
        do
            got = read(fd_, raw_.get() + rawLen_, kWindow - rawLen_);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw Refusal{std::string("it cannot be read: ") + strerror(errno)};
        rawLen_ += (size_t)got;
        if (got == 0)
            eof_ = true;
        return got > 0;
    }
    void put(uint32_t cp, uint64_t at) {
        // CR LF becomes one LF with the offset of the CR, and a CR alone becomes an LF too. cr_ is
        // a member, so the pair is recognised even when the window ends between the two.
        if (cr_ && cp == '\n') {
            cr_ = false;
            return;
        }
        cr_ = cp == '\r';
        cps_.push_back(cp == '\r' ? '\n' : cp);
        at_.push_back(at);
    }
    void putBad(uint64_t at) {
        // Each bad sequence counts once and leaves one U+FFFD in its place; the offset of the
        // first is kept for the caller's report.
        if (bad_++ == 0)
            firstBad_ = at;
        put(0xFFFD, at);
    }
    // Decodes what the window holds (reading more when it holds too little
    // for one character); false at the page's end.
    bool decodeSome() {
        // One pass over the window may add no character, since put() swallows the LF of a CR LF
        // and a shift sequence yields nothing. So it loops until the buffer has really grown or
        // the page ends.
        size_t before = cps_.size();
        while (cps_.size() == before) {
            size_t avail = rawLen_ - rp_;
            // Enough for the longest character and its neighbours, so that
            // none is cut at the window's end.
            if (avail <= kHold && !eof_) {
                readMore();
                continue;
            }
            if (avail == 0) {
                end_ = base_ + rp_;
                return false;
            }
            decodeWindow();
        }
        return true;
    }
    void decodeWindow() {
        const unsigned char *b = raw_.get();
        size_t n = rawLen_;
        // Leaves the last few bytes for the next window, unless the page
        // ends there, so that no character is cut.
        size_t stop = eof_ ? n : n - kHold;
        switch (cs_.encoding) {
        case Encoding::Utf8:
            while (rp_ < stop)
                utf8One(b, n);
            break;
        case Encoding::Windows1252:
            // One byte is one character, so nothing needs holding back and the loop runs to n. No
            // byte counts as bad here: those Windows-1252 leaves open, such as 0x81, keep their
            // number.
            for (; rp_ < n; ++rp_) {
                unsigned char c = b[rp_];
                put(c >= 0x80 && c <= 0x9F ? kC1[c - 0x80] : c, base_ + rp_);
            }
            break;
        case Encoding::Utf16LE:
        case Encoding::Utf16BE:
            while (rp_ < stop)
                utf16One(b, n);
            break;
        case Encoding::Other:
            otherSome(stop);
            break;
        }
    }
    void utf8One(const unsigned char *b, size_t n) {
        unsigned char c = b[rp_];
        uint64_t at = base_ + rp_;
        if (c < 0x80) {
            put(c, at);
            ++rp_;
            return;
        }
        size_t need = 0;
        // The limits for the second byte alone, narrowed by some lead bytes: E0 and F0 shut out
        // forms longer than needed, ED shuts out surrogates and F4 shuts out numbers beyond
        // 0x10FFFF. After that byte they go back to 80 to BF.
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            // A stray continuation byte, C0, C1, or F5 and up: none can start a character, so this
            // one byte is the bad sequence.
            putBad(at);
            ++rp_;
            return;
        }
        for (size_t k = 1; k <= need; ++k) {
            // Reached at the page's end alone, since before it kHold bytes follow each character
            // that is begun. The cut character is one bad sequence.
            if (rp_ + k >= n) {
                putBad(at);
                rp_ += k;
                return;
            }
            unsigned char d = b[rp_ + k];
            // The byte that does not fit is not consumed, as it may start the next character. E2
            // 82 41 gives one U+FFFD for the first two bytes and then the letter A.
            if (d < lo || d > hi) {
                putBad(at);
                rp_ += k;
                return;
            }
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (d & 0x3F);
        }
        put(cp, at);
        rp_ += need + 1;
    }
    uint32_t unit(const unsigned char *b, size_t at) const {
        return cs_.encoding == Encoding::Utf16LE ? (uint32_t)(b[at] | (b[at + 1] << 8))
                                                 : (uint32_t)((b[at] << 8) | b[at + 1]);
    }
    void utf16One(const unsigned char *b, size_t n) {
        uint64_t at = base_ + rp_;
        // An odd byte left at the page's end cannot make a unit; it counts as bad and the input
        // ends there.
        if (rp_ + 1 >= n) {
            putBad(at);
            rp_ = n;
            return;
        }
        uint32_t u = unit(b, rp_);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (rp_ + 3 < n) {
                uint32_t v = unit(b, rp_ + 2);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600. The
                    // character takes the offset of its first half.
                    put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), at);
                    rp_ += 4;
                    return;
                }
            }
            // A high surrogate without its partner: two bytes are skipped and not four, so that
            // the unit after it is read in its own right.
            putBad(at);
            rp_ += 2;
            return;
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            putBad(at);
        else
            put(u, at);
        rp_ += 2;
    }
    // A character at a time, so that each has its offset.
    void otherSome(size_t stop) {
        while (rp_ < stop) {
            char *in = (char *)raw_.get() + rp_;
            size_t inLeft = rawLen_ - rp_;
            uint32_t out[2];
            char *o = (char *)out;
            // Room for one code point makes iconv stop after each, which is how each gets its own
            // offset. iconv may then report that the output is full, so oLeft is looked at before
            // the result is. cd_ keeps the shift state from one call to the next.
            size_t oLeft = sizeof(uint32_t);
            uint64_t at = base_ + rp_;
            size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
            size_t used = (size_t)(in - (char *)raw_.get()) - rp_;
            if (oLeft == 0) {
                put(out[0], at);
                rp_ += used;
                continue;
            }
            if (r == (size_t)-1 && errno == EILSEQ) {
                putBad(at);
                // At least one byte is passed, even when iconv consumed none, or the loop would
                // stand still on the bad byte.
                rp_ += std::max(used, (size_t)1);
                continue;
            }
            if (r == (size_t)-1 && errno == EINVAL && !eof_) {
                rp_ += used;
                return;
            }
            // At the page's end no more bytes can complete the character, so the rest of the
            // window is taken as one bad sequence.
            if (r == (size_t)-1 && errno == EINVAL) {
                putBad(at);
                rp_ = rawLen_;
                return;
            }
            rp_ += std::max(used, (size_t)1); // a shift sequence without a character
        }
    }

    int fd_;
    Charset cs_;
    iconv_t cd_ = (iconv_t)-1;
    static constexpr size_t kWindow = 65536;
    // Must be larger than the longest sequence a decoder looks at from one position: four bytes in
    // UTF-8 and UTF-16.
    static constexpr size_t kHold = 16; // bytes left for the next window
    std::unique_ptr<unsigned char[]> raw_; // the window of the page's bytes
    size_t rawLen_ = 0;
    size_t rp_ = 0;
    uint64_t base_ = 0; // the offset of raw_[0]
    bool eof_ = false;
    uint64_t end_ = 0;
    bool cr_ = false;
    // cps_ and at_ run in parallel, a character and its byte offset, and pos_ is the read position
    // in both. They must grow and shrink together.
    std::vector<uint32_t> cps_;
    std::vector<uint64_t> at_;
    size_t pos_ = 0;
    size_t bad_ = 0;
    uint64_t firstBad_ = 0;
};

// ---- tokens ----

struct Token {
    // One token is filled again and again: Tokenizer::next() clears all but `at`, which is set
    // where markup begins, so a plain text token still carries an earlier value. Names are in
    // small letters with no '<' or '/'.
    enum Type { Text, StartTag, EndTag, Comment, Eof } type = Eof;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    bool selfClosing = false;
    uint64_t at = 0; // where its '<' stands
    std::string text;

    // Null when the attribute is absent; one written without a value gives a pointer to an empty
    // string. The pointer is good until the token is filled again.
    const std::string *attr(const char *n) const {
        for (auto &a : attrs)
            if (a.first == n)
                return &a.second;
        return nullptr;
    }
};

class Tokenizer {
public:
    // What is markup in each: in Data tags and references; in RcData references and the element's
    // own end tag; in RawText that end tag alone; in PlainText nothing, up to the page's end.
    enum State { Data, RcData, RawText, PlainText };
    explicit Tokenizer(Input &in) : in_(in) {}

    // After a start tag whose element holds text of its own: that text up
    // to the element's end tag.
    void textOf(State s, const std::string &name) {
        // To be called before the next token is read, since next() goes by the state it finds.
        // PageParser::next() sees to that by handing each token to the builder first. The name
        // must be in small letters, as endTagOfText() lowers just the page's side.
        state_ = s;
        endName_ = name;
    }
    // It bears on one thing, whether a CDATA section is text or a comment. Builder::process() sets
    // it anew after each token.
    void setForeign(bool f) { foreign_ = f; }
    // The next token; a text token holds a run of text.
    void next(Token &t) {
        t.type = Token::Text;
        t.text.clear();
        t.name.clear();
        t.attrs.clear();
        t.selfClosing = false;
        for (;;) {
            int32_t c = in_.peek();
            if (c == kEof) {
                // Text gathered before the end goes out first; the following call finds the end
                // again with no text and reports it.
                if (t.text.empty())
                    t.type = Token::Eof;
                return;
            }
            if (state_ == PlainText) {
                in_.advance();
                appendUtf8(t.text, c == 0 ? 0xFFFD : (uint32_t)c);
                continue;
            }
            if (c == '<') {
                if (state_ == Data) {
                    // The '<' is not consumed, so the next call starts on it. Text and the tag
                    // after it become two tokens, which the builder needs because the tag may
                    // change where text goes.
                    if (!t.text.empty() && startsMarkup())
                        return; // the text before the tag first
                    if (markup(t))
                        return;
                    continue;
                }
                // In RcData and RawText a '<' that does not begin the element's own end tag falls
                // through and is added as text.
                if (endTagOfText()) {
                    if (!t.text.empty())
                        return;
                    t.type = Token::EndTag;
                    t.at = in_.offset();
                    in_.advance(2);
                    // tagAfterName() passes over the name already matched and reads the rest like
                    // any tag's attributes. Going back to Data ends the element's special text.
                    tagAfterName(t, endName_.size());
                    state_ = Data;
                    return;
                }
            }
            // In RawText, as in scripts and styles, an '&' is just a character. PlainText was
            // dealt with above.
            if (c == '&' && state_ != RawText) {
                in_.advance();
                reference(t.text, false);
            } else {
                in_.advance();
                if (c == 0) {
                    if (state_ != Data)
                        appendUtf8(t.text, 0xFFFD); // dropped from a page's text, as browsers drop it
                } else {
                    appendUtf8(t.text, (uint32_t)c);
                }
            }
            // Hands a long run of text on in pieces instead of letting the token grow with the
            // page. The builder appends each piece to the same place, so the cut does not show in
            // a cell.
            if (t.text.size() >= 65536)
                return;
        }
    }

private:
    // Whether "</name" of the text's element, and the end of its name,
    // stand here.
    bool endTagOfText() {
        // Looks ahead without consuming, so on false the '<' can still be read as text. The
        // character after the name matters: within a textarea, "</textareas>" does not end it.
        if (in_.peek(1) != '/')
            return false;
        for (size_t k = 0; k < endName_.size(); ++k)
            if (lower(in_.peek(2 + k)) != endName_[k])
                return false;
        int32_t after = in_.peek(2 + endName_.size());
        return isSpace(after) || after == '/' || after == '>';
    }
    // Whether the '<' here starts a tag, a comment or other markup rather
    // than standing as text.
    bool startsMarkup() {
        int32_t c = in_.peek(1);
        return isAlpha(c) || c == '!' || c == '?' || c == '/';
    }
    // Markup at a '<': a tag fills `t` (true); a comment is a comment
    // token (true); a '<' that starts none is text.
    bool markup(Token &t) {
        // Taken before anything is consumed: this is the offset that becomes a table's start or
        // end in the events.
        t.at = in_.offset();
        int32_t c = in_.peek(1);
        if (isAlpha(c)) {
            in_.advance(1);
            t.type = Token::StartTag;
            tag(t);
            return true;
        }
        // A "</" with a letter after it is an end tag; other characters make a comment up to the
        // next '>', apart from the two cases below that yield no token.
        if (c == '/') {
            int32_t d = in_.peek(2);
            if (isAlpha(d)) {
                in_.advance(2);
                t.type = Token::EndTag;
                tag(t);
                return true;
            }
            if (d == '>') {
                in_.advance(3);
                return false; // "</>" is nothing
            }
            if (d == kEof) {
                in_.advance(2);
                t.text += "</";
                return false;
            }
            in_.advance(2);
            bogusComment(t);
            return true;
        }
        if (c == '!') {
            in_.advance(2);
            declaration(t);
            return true;
        }
        if (c == '?') {
            in_.advance(1);
            bogusComment(t);
            return true;
        }
        // No markup starts here, as in "a < b": the sign is kept as text and next() goes on with
        // the same token.
        in_.advance();
        t.text += '<';
        return false;
    }
    void bogusComment(Token &t) {
        for (int32_t c; (c = in_.get()) != kEof && c != '>';) {
        }
        t.type = Token::Comment;
    }
    // Tests without consuming. With caseBlind the text in `s` must be in small letters, as just
    // the page's side is lowered.
    bool ahead(const char *s, bool caseBlind) {
        for (size_t k = 0; s[k]; ++k) {
            int32_t c = in_.peek(k);
            if (caseBlind ? lower(c) != s[k] : c != s[k])
                return false;
        }
        return true;
    }
    void declaration(Token &t) {
        t.type = Token::Comment;
        if (ahead("--", false)) {
            in_.advance(2);
            comment();
            return;
        }
        if (ahead("doctype", true)) {
            // Its quoted identifiers end at a '>' too.
            for (int32_t c; (c = in_.get()) != kEof && c != '>';) {
            }
            return;
        }
        // CDATA counts in svg and math, where its content is text taken as it stands, with neither
        // tags nor references. In the rest of a page it falls to bogusComment() and ends at the
        // first '>'.
        if (foreign_ && ahead("[CDATA[", false)) {
            in_.advance(7);
            t.type = Token::Text;
            for (;;) {
                if (in_.peek() == kEof)
                    return;
                if (ahead("]]>", false)) {
                    in_.advance(3);
                    return;
                }
                appendUtf8(t.text, (uint32_t)in_.get());
            }
        }
        bogusComment(t);
    }
    // A comment's text, ended as browsers end it: "<!-->", "<!--->", or
    // the first "-->" or "--!>".
    void comment() {
        if (in_.peek() == '>') {
            in_.advance();
            return;
        }
        if (in_.peek() == '-' && in_.peek(1) == '>') {
            in_.advance(2);
            return;
        }
        // Counts the dashes directly before the current character. "At least two" lets "--->" end
        // a comment as "-->" does; a character other than a dash sets it back to 0.
        size_t dashes = 0;
        for (int32_t c; (c = in_.get()) != kEof;) {
            if (c == '-') {
                ++dashes;
                continue;
            }
            if (dashes >= 2 && c == '>')
                return;
            if (dashes >= 2 && c == '!' && in_.peek() == '>') {
                in_.advance();
                return;
            }
            dashes = 0;
        }
    }
    // A tag's name and attributes, from the first letter of its name.
    void tag(Token &t) {
        for (int32_t c;;) {
            c = in_.peek();
            // Setting the type to Eof here and in attributes() makes the builder see the page's
            // end and not half a tag, whose missing attributes might matter.
            if (c == kEof) {
                t.type = Token::Eof; // a tag the page ends inside is no tag
                return;
            }
            if (isSpace(c) || c == '/' || c == '>')
                break;
            in_.advance();
            appendUtf8(t.name, c == 0 ? 0xFFFD : (uint32_t)lower(c));
        }
        attributes(t);
    }
    void tagAfterName(Token &t, size_t nameLength) {
        t.name = endName_;
        in_.advance(nameLength);
        attributes(t);
    }
    void attributes(Token &t) {
        for (;;) {
            int32_t c = in_.get();
            if (c == kEof) {
                t.type = Token::Eof;
                return;
            }
            if (isSpace(c))
                continue;
            if (c == '>')
                return;
            // A slash marks the tag as self-closing just when '>' follows directly; elsewhere it
            // separates attributes like a blank.
            if (c == '/') {
                if (in_.peek() == '>') {
                    in_.advance();
                    t.selfClosing = true;
                    return;
                }
                continue;
            }
            std::string name, value;
            // The first character is taken whatever it is, an '=' included. That keeps the loop
            // moving, as the test below would stop at an '=' without consuming it.
            appendUtf8(name, c == 0 ? 0xFFFD : (uint32_t)lower(c));
            for (;;) {
                c = in_.peek();
                if (c == kEof || isSpace(c) || c == '/' || c == '>' || c == '=')
                    break;
                in_.advance();
                appendUtf8(name, c == 0 ? 0xFFFD : (uint32_t)lower(c));
            }
            // Blanks are looked past, not consumed, until an '=' is seen: "width = 3" is one
            // attribute, while in "nowrap width" the blank parts two.
            size_t k = 0;
            while (isSpace(in_.peek(k)))
                ++k;
            if (in_.peek(k) == '=') {
                in_.advance(k + 1);
                while (isSpace(in_.peek()))
                    in_.advance();
                value = attributeValue();
            }
            // A repeated attribute is dropped and the first one kept, so a second colspan on a
            // cell changes nothing.
            bool seen = false;
            for (auto &a : t.attrs)
                seen = seen || a.first == name;
            if (!seen)
                t.attrs.emplace_back(std::move(name), std::move(value));
        }
    }
    std::string attributeValue() {
        std::string v;
        int32_t q = in_.peek();
        if (q == '"' || q == '\'') {
            in_.advance();
            for (int32_t c; (c = in_.peek()) != kEof;) {
                in_.advance();
                if (c == q)
                    return v;
                if (c == '&')
                    reference(v, true);
                else
                    appendUtf8(v, c == 0 ? 0xFFFD : (uint32_t)c);
            }
            return v;
        }
        // An unquoted value ends at white space or '>' and keeps slashes, so "a/b" stays whole.
        // The '>' is left for attributes() to end the tag with.
        for (int32_t c; (c = in_.peek()) != kEof && !isSpace(c) && c != '>';) {
            in_.advance();
            if (c == '&')
                reference(v, true);
            else
                appendUtf8(v, c == 0 ? 0xFFFD : (uint32_t)c);
        }
        return v;
    }
    // A character reference after its '&', as browsers read it; what is
    // none stands as it is.
    void reference(std::string &out, bool inAttribute) {
        int32_t c = in_.peek();
        if (c == '#') {
            // k runs ahead over the '#', an 'x' and the digits; nothing is consumed until a digit
            // is seen.
            size_t k = 1;
            bool hex = in_.peek(1) == 'x' || in_.peek(1) == 'X';
            k += hex;
            uint32_t cp = 0;
            size_t digits = k;
            for (;; ++k) {
                int32_t d = in_.peek(k);
                int v = isDigit(d) ? d - '0' : hex && lower(d) >= 'a' && lower(d) <= 'f' ? lower(d) - 'a' + 10 : -1;
                if (v < 0)
                    break;
                // Held at 0x110000, one beyond Unicode, so that a long row of digits cannot
                // overflow and wrap to a valid number. Times 16 it still fits in 32 bits, and it
                // ends as U+FFFD.
                cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + (uint32_t)v, 0x110000);
            }
            if (k == digits) {
                out += '&'; // "&#" without a number stands as it is
                return;
            }
            // The ';' may be missing. "&#128;" and "&#128" both give 0x80, which the table above
            // turns into 0x20AC, the euro sign.
            if (in_.peek(k) == ';')
                ++k;
            in_.advance(k);
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
            else if (cp >= 0x80 && cp <= 0x9F)
                cp = kC1[cp - 0x80];
            appendUtf8(out, cp);
            return;
        }
        if (!isAlnum(c)) {
            out += '&';
            return;
        }
        // The longest name among those that stand here.
        char name[40];
        size_t len = 0;
        // Gathers what could be a name: up to 32 letters and digits, ending with a ';' if one
        // comes. It is not closed with a NUL, so the code below passes the length along.
        for (; len < 32; ++len) {
            int32_t d = in_.peek(len);
            if (!isAlnum(d) && d != ';')
                break;
            name[len] = (char)d;
            if (d == ';') {
                ++len;
                break;
            }
        }
        // Tries the whole run first and then one character less each time. With HTML's standard
        // names, "&notit;" is read as "not", and "it;" remains as text. Names that need their ';'
        // are found just when it stands there.
        for (size_t l = len; l > 0; --l) {
            std::string key(name, l);
            auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), key,
                                       [](const EntityDef &e, const std::string &k) { return strcmp(e.name, k.c_str()) < 0; });
            if (it == std::end(kEntities) || key != it->name)
                continue;
            // Keeps addresses whole: in "?a=1&copy=2" the name has no ';' and an '=' follows, so
            // the '&' stays and the rest is read as ordinary characters.
            if (inAttribute && name[l - 1] != ';') {
                int32_t after = in_.peek(l);
                if (after == '=' || isAlnum(after)) {
                    out += '&';
                    return;
                }
            }
            in_.advance(l);
            appendUtf8(out, it->points[0]);
            if (it->points[1])
                appendUtf8(out, it->points[1]);
            return;
        }
        out += '&';
    }

    Input &in_;
    State state_ = Data;
    std::string endName_;
    bool foreign_ = false;
};

// ---- element kinds ----

bool oneOf(const std::string &n, std::initializer_list<const char *> names) {
    for (const char *x : names)
        if (n == x)
            return true;
    return false;
}

// Bits, since one element may be of several kinds: "p" is a block, special, closes an open "p" and
// breaks out of svg. They must fit in the uint8_t kindsOf() returns.
enum : uint8_t {
    kVoid = 1,      // no content, no end tag
    kBlock = 2,     // shown as a block: a cell's text breaks where it starts or ends
    kHidden = 4,    // its text is not shown
    kSpecial = 8,   // the tree builder's special elements
    kClosesP = 16,  // its start tag closes an open <p>
    kHeading = 32,
    kBreakout = 64, // ends svg or math content it stands in
};

// The kinds of an element by its name, looked up once for each tag.
uint8_t kindsOf(const std::string &n) {
    // Built at the first call and kept. An entry starts at 0 and each mark() adds its bit, so a
    // name may stand in several lists in any order.
    static const std::unordered_map<std::string, uint8_t> kinds = [] {
        std::unordered_map<std::string, uint8_t> m;
        auto mark = [&m](uint8_t k, std::initializer_list<const char *> names) {
            for (const char *x : names)
                m[x] |= k;
        };
        mark(kVoid, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "image", "input",
                     "keygen", "link", "meta", "param", "source", "track", "wbr", "frame"});
        mark(kBlock, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                      "dd", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
                      "h6", "header", "hgroup", "hr", "legend", "li", "listing", "main", "menu", "nav", "ol", "p",
                      "pre", "search", "section", "summary", "ul", "xmp", "plaintext", "br", "table"});
        // push() gives these elements no destination, so their text is dropped and they make no
        // break.
        mark(kHidden, {"script", "style", "noscript", "template", "title", "textarea", "iframe", "noembed",
                       "noframes", "head"});
        mark(kSpecial,
             {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
              "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
              "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
              "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li",
              "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
              "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source",
              "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
              "tr", "track", "ul", "wbr", "xmp"});
        mark(kClosesP, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                        "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav",
                        "ol", "p", "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
                        "listing", "form", "plaintext", "table", "hr", "xmp"});
        mark(kHeading, {"h1", "h2", "h3", "h4", "h5", "h6"});
        mark(kBreakout, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                         "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                         "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike",
                         "sub", "sup", "table", "tt", "u", "ul", "var"});
        return m;
    }();
    // An unknown name has no kinds: it is opened as an inline element whose text is shown.
    auto it = kinds.find(n);
    return it == kinds.end() ? 0 : it->second;
}

bool isVoid(const std::string &n) { return kindsOf(n) & kVoid; }
bool isBlock(const std::string &n) { return kindsOf(n) & kBlock; }
bool isHidden(const std::string &n) { return kindsOf(n) & kHidden; }
bool isSpecial(const std::string &n) { return kindsOf(n) & kSpecial; }
bool isHeading(const std::string &n) { return kindsOf(n) & kHeading; }
bool closesP(const std::string &n) { return kindsOf(n) & kClosesP; }

bool breaksOutOfForeign(const Token &t) {
    // A "font" tag ends svg or math content only when it has one of these attributes, so it cannot
    // stand in the list of names.
    if (t.name == "font")
        return t.attr("color") || t.attr("face") || t.attr("size");
    return kindsOf(t.name) & kBreakout;
}

long spanValue(const std::string *v, long none, long lo, long hi) {
    // Reads the leading digits and ignores what follows: "2px" gives 2. An absent value, or one
    // with no digit first such as "-1", gives `none`. The number is then brought between lo and
    // hi, so a colspan of "0" becomes 1 and "5000" becomes 1000.
    if (!v)
        return none;
    size_t k = 0;
    while (k < v->size() && isSpace((unsigned char)(*v)[k]))
        ++k;
    if (k >= v->size() || !isDigit((unsigned char)(*v)[k]))
        return none;
    long n = 0;
    // Held at a million, above the upper limit of either span, so a long row of digits cannot
    // overflow.
    for (; k < v->size() && isDigit((unsigned char)(*v)[k]); ++k)
        n = std::min(n * 10 + ((*v)[k] - '0'), 1000000L);
    return std::max(lo, std::min(n, hi));
}

// A cell styled to keep its white space ("white-space: pre" or "pre-wrap",
// as our writer marks a value whose blanks, tabs and line ends matter).
bool keepsWhiteSpace(const Token &t) {
    const std::string *v = t.attr("style");
    if (!v)
        return false;
    std::string style;
    // With white space gone and letters lowered, "White-Space : Pre" can be compared as
    // "white-space:pre". Whole declarations are compared, so "pre-line" does not match "pre".
    for (char c : *v)
        if (!isSpace((unsigned char)c))
            style += (char)lower((unsigned char)c);
    for (size_t at = 0; at < style.size();) {
        size_t end = style.find(';', at);
        std::string decl = style.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (decl == "white-space:pre" || decl == "white-space:pre-wrap" || decl == "white-space:break-spaces")
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// A cell's text as a page shows it: white space runs (and block breaks)
// made one blank, none at either end, a no-break space at either end
// dropped; in a cell that keeps its white space, the text as it stands
// with each run of block breaks a line end, none at either end.
std::string shownText(const std::string &raw, bool keep) {
    std::string out;
    if (keep) {
        // A break is remembered and written just before the next character, so a run of breaks
        // makes one line end and those at the ends make none: break, "a", break, break, "b", break
        // gives "a", a line end and "b".
        bool pending = false;
        for (char ch : raw) {
            if (ch == kBreak) {
                pending = !out.empty();
                continue;
            }
            if (pending)
                out += '\n';
            pending = false;
            out += ch;
        }
        return out;
    }
    // The same delay for blanks: one is owed after the first character and paid before the next,
    // so the three blanks in "a", line end, break, tab, "b" come out as one.
    bool blank = false;
    for (char ch : raw) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == kBreak) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += ch;
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\xc2\xa0") == 0)
        out.erase(out.size() - 2);
    while (out.size() >= 2 && out.compare(0, 2, "\xc2\xa0") == 0)
        out.erase(0, 2);
    return out;
}

// Thrown by Builder::meta() and caught in PageParser::next(). An exception leaves the mode methods
// at once, whatever depth they are at, so nothing more is built from the wrong characters.
struct Restart {
    Charset charset;
};

// ---- the tree builder's rules for tables ----

class Builder {
public:
    Builder(Tokenizer &tok, size_t wanted, bool tentative, const Charset &charset, const Resume *from)
        : tok_(tok), wanted_(wanted), tentative_(tentative), charset_(charset) {
        // The root stays on the stack for good: the loops that pop stop at one entry, so top() has
        // something to look at. Its destination is -1, as text outside tables is not kept.
        stack_.push_back(Entry{Kind::Root, "html", -1, 0});
        // A resumed reading starts at a table's start tag, so the count of tables and the open
        // form, which the skipped part would have set, are given to it.
        if (from) {
            next_ = from->table;
            form_ = from->formOpen;
        }
    }

    void process(Token &t) {
        // Kept because pushTable() needs the start tag's offset and is not passed the token.
        tokenAt_ = t.at;
        // A mode that only prepares the way returns true, and the token is read again in the new
        // mode. A "td" directly in a table takes three passes: Table opens a tbody, TableBody
        // opens a tr, and Row opens the cell.
        for (;;) {
            // Svg and math content goes by rules of its own before the mode is asked. A true from
            // foreign() means that this content was closed and the tag is to be read as the
            // page's.
            if (t.type != Token::Eof && foreignTop() && !htmlInsideForeign(t)) {
                if (foreign(t))
                    continue;
                return;
            }
            bool again = false;
            switch (mode_) {
            case Mode::Body: again = inBody(t); break;
            case Mode::Text: again = inText(t); break;
            case Mode::Table: again = inTable(t); break;
            case Mode::TableText: again = inTableText(t); break;
            case Mode::Caption: again = inCaption(t); break;
            case Mode::ColGroup: again = inColGroup(t); break;
            case Mode::TableBody: again = inTableBody(t); break;
            case Mode::Row: again = inRow(t); break;
            case Mode::Cell: again = inCell(t); break;
            case Mode::Select: again = inSelect(t); break;
            case Mode::SelectInTable: again = inSelectInTable(t); break;
            case Mode::Template: again = inTemplate(t); break;
            }
            if (!again)
                break;
        }
        // Done when the stack has settled and before the next token is read, since a CDATA section
        // may be what comes next.
        tok_.setForeign(foreignTop());
        if (stack_.size() > kMaxDepth)
            throw Refusal{"its markup nests more than " + std::to_string(kMaxDepth) + " elements deep " + where()};
    }

    // At the page's end: a table still open there was cut short.
    void finish() {
        // A table closed by its end tag, or by the start of another table, has left tables_ by
        // now. What remains was cut off, and the message names the innermost one and the row it
        // was in.
        if (!tables_.empty())
            throw Refusal{"the page ends inside its table " + std::to_string(tables_.back().index + 1) +
                          ", at row " + std::to_string(tables_.back().y + 1) + ", which has no end tag"};
    }

    std::vector<Event> events;

private:
    // The kind, not the name, decides what closing an entry does, because an element inside svg
    // may bear the name of a table part.
    enum class Kind : uint8_t { Root, Generic, Table, Section, Row, Cell, Caption, ColGroup, Select, Foreign };
    enum class Mode { Body, Text, Table, TableText, Caption, ColGroup, TableBody, Row, Cell, Select, SelectInTable,
                      Template };
    // An open element; `dest` is where text inside it goes: -1 nowhere,
    // 2d a cell of open table d, 2d + 1 the caption of open table d.
    struct Entry {
        Kind kind;
        std::string name;
        long dest;
        size_t table; // for table parts: which open table
    };
    struct Cell {
        std::string text;
        long colspan = 1, rowspan = 1;
        bool header = false, keep = false;
    };
    struct OpenTable {
        // The table's number in the order of start tags over the page, nested tables included.
        size_t index;
        bool wanted;
        size_t y = 0;                // rows done
        // Slot x is free in row y when cover[x] <= y. A cell in row 0 with a rowspan of 2 sets 2,
        // which keeps row 1 out and lets row 2 in.
        std::vector<size_t> cover;   // per slot: the first row it is free in
        std::vector<Cell> row;
        // The cell being read. One per open table is enough, since a table nested in a cell has an
        // OpenTable of its own.
        Cell cell;
        std::string caption;
        bool captioned = false;
    };

    // ---- the stack ----
    const Entry &top() const { return stack_.back(); }
    bool foreignTop() const { return top().kind == Kind::Foreign; }
    bool topIs(const char *n) const { return top().name == n; }
    void text(long dest, const std::string &s) {
        if (dest < 0 || s.empty())
            return;
        // dest 4 is the cell of open table 2 and dest 5 its caption. A caption is gathered for
        // each table, but cell text just for wanted ones, which spares the memory for the others.
        OpenTable &t = tables_[(size_t)dest / 2];
        if (dest % 2)
            t.caption += s;
        else if (t.wanted)
            t.cell.text += s;
    }
    void brk(long dest) { text(dest, std::string(1, kBreak)); }
    void push(Kind k, const std::string &name) {
        // The destination is inherited, so a table's sections and rows carry that of the text
        // around the table. That is where text misplaced between cells goes.
        long dest = top().dest;
        if (k == Kind::Generic && isHidden(name))
            dest = -1;
        else if (k == Kind::ColGroup)
            dest = -1;
        // Made after the destination is settled, so a hidden block makes no break. pop() makes the
        // matching one at the end.
        if (isBlock(name) && k == Kind::Generic)
            brk(dest);
        stack_.push_back(Entry{k, name, dest, tables_.empty() ? 0 : tables_.size() - 1});
    }
    void pushTable() {
        // Its break in the text around it is made when it ends: text moved
        // out of its markup stands before it.
        long dest = top().dest;
        size_t index = next_++;
        Event ev(Event::TableStart, index);
        // Nothing before a table's start tag counts inside it but an open
        // <form> (the elements around it are beyond the scope of every
        // element in it, and text moved out of it goes to them): a reading
        // of it alone may start at its start tag, where no state of the
        // character set is carried from before.
        if (charset_.encoding != Encoding::Other) {
            ev.startAt = (size_t)tokenAt_;
            ev.formOpen = form_;
        }
        events.push_back(std::move(ev));
        tables_.emplace_back();
        tables_.back().index = index;
        tables_.back().wanted = index == wanted_ || wanted_ == kEveryTable;
        stack_.push_back(Entry{Kind::Table, "table", dest, tables_.size() - 1});
    }
    void pushCell(const Token &t) {
        size_t d = tables_.size() - 1;
        OpenTable &tb = tables_[d];
        // Starts from a fresh cell, so nothing of an earlier one remains. A colspan of 0 counts as
        // 1, while a rowspan of 0 is kept, as it means "to the end of the section".
        tb.cell = Cell();
        tb.cell.header = t.name == "th";
        tb.cell.colspan = spanValue(t.attr("colspan"), 1, 1, 1000);
        tb.cell.rowspan = spanValue(t.attr("rowspan"), 1, 0, 65534);
        tb.cell.keep = tb.wanted && keepsWhiteSpace(t);
        stack_.push_back(Entry{Kind::Cell, t.name, (long)(2 * d), d});
    }
    void pushCaption() {
        size_t d = tables_.size() - 1;
        stack_.push_back(Entry{Kind::Caption, "caption", (long)(2 * d + 1), d});
    }
    void pop(uint64_t endAt = UINT64_MAX) {
        // The place where closing has its effects: a cell joins its row, a row becomes an event, a
        // table ends. Code that closes elements has to go through here. The entry is moved out
        // first because it is still used after it has left the stack.
        Entry e = std::move(stack_.back());
        stack_.pop_back();
        switch (e.kind) {
        case Kind::Generic:
            if (isBlock(e.name))
                brk(e.dest);
            // A form closed along with an element around it is no longer open, so a later form may
            // start.
            if (e.name == "form")
                form_ = false;
            break;
        case Kind::Cell: {
            OpenTable &t = tables_[e.table];
            t.row.push_back(std::move(t.cell));
            t.cell = Cell();
            break;
        }
        case Kind::Row: endRow(tables_[e.table]); break;
        // A rowspan does not reach into the next section. Clearing the cover frees the slots,
        // including those a rowspan of 0 holds with SIZE_MAX.
        case Kind::Section: tables_[e.table].cover.clear(); break;
        case Kind::Caption: {
            OpenTable &t = tables_[e.table];
            // The first caption is reported, and a later one is read but dropped. The text is
            // cleared in both cases so that captions do not run together.
            if (!t.captioned) {
                t.captioned = true;
                Event ev{Event::Caption, t.index};
                ev.caption = shownText(t.caption, false);
                events.push_back(std::move(ev));
            }
            t.caption.clear();
            break;
        }
        case Kind::Table: {
            Event ev{Event::TableEnd, tables_.back().index};
            // The end offset is known when the table's own end tag closed it; otherwise the event
            // gets npos.
            ev.endAt = endAt == UINT64_MAX ? std::string::npos : (size_t)endAt;
            events.push_back(std::move(ev));
            // The destination belongs to the text around the table, so it names an outer open
            // table or nothing, and stays good after this one is gone.
            tables_.pop_back();
            brk(e.dest);
            break;
        }
        default: break;
        }
    }
    void popUntil(const std::string &name, uint64_t endAt = UINT64_MAX) {
        while (stack_.size() > 1) {
            // Worked out before pop(), because `name` may refer to the very entry being popped, as
            // it does for a list item, and must not be read after that. The offset goes to the
            // last entry alone and not to those closed on the way.
            bool last = top().name == name && top().kind != Kind::Foreign;
            pop(last ? endAt : UINT64_MAX);
            if (last)
                return;
        }
    }
    void popUntilKind(Kind k) {
        while (stack_.size() > 1) {
            bool last = top().kind == k;
            pop();
            if (last)
                return;
        }
    }
    enum class Scope { Default, ListItem, Button, Table, Select };
    // Walks from the innermost element outwards until the name is found or a barrier stops it. The
    // match is tested first, so an element that is a barrier itself, such as a table, can still be
    // found.
    bool inScope(const std::string &name, Scope s = Scope::Default) const {
        for (size_t i = stack_.size(); i-- > 0;) {
            const Entry &e = stack_[i];
            if (e.name == name && e.kind != Kind::Foreign)
                return true;
            // The reverse of the other scopes: here everything is a barrier except options and
            // their groups.
            if (s == Scope::Select) {
                if (e.name != "optgroup" && e.name != "option")
                    return false;
                continue;
            }
            if (e.kind == Kind::Root || e.name == "table" || e.name == "template")
                return false;
            // Table scope looks through cells, captions and the rest and stops at the nearest
            // table, so a tag inside a nested table cannot close parts of the outer one.
            if (s == Scope::Table)
                continue;
            if (e.kind == Kind::Cell || e.kind == Kind::Caption ||
                (e.kind == Kind::Generic && oneOf(e.name, {"applet", "marquee", "object"})))
                return false;
            if (s == Scope::ListItem && (e.name == "ol" || e.name == "ul"))
                return false;
            if (s == Scope::Button && e.name == "button")
                return false;
        }
        return false;
    }
    void closeP() {
        // Button scope keeps a paragraph start inside a button, or inside a cell, from closing a
        // "p" that stands outside it.
        if (inScope("p", Scope::Button))
            popUntil("p");
    }
    void clearTo(std::initializer_list<const char *> names) {
        // Closes whatever stray elements stand above the named ones; the named one itself stays
        // open. Cells and rows closed on the way take effect in pop().
        while (stack_.size() > 1 && !oneOf(top().name, names))
            pop();
    }
    void clearToTable() { clearTo({"table", "template", "html"}); }
    void clearToBody() { clearTo({"tbody", "tfoot", "thead", "template", "html"}); }
    void clearToRow() { clearTo({"tr", "template", "html"}); }
    void resetMode() {
        // Finds the mode again from the stack after a table or a select is closed. The innermost
        // entry with a kind of its own decides: when a table nested in a cell ends, the outer cell
        // is found and reading goes on in Mode::Cell.
        for (size_t i = stack_.size(); i-- > 0;) {
            const Entry &e = stack_[i];
            switch (e.kind) {
            case Kind::Select: {
                for (size_t j = i; j-- > 0;)
                    if (stack_[j].kind == Kind::Table) {
                        mode_ = Mode::SelectInTable;
                        return;
                    }
                mode_ = Mode::Select;
                return;
            }
            case Kind::Cell: mode_ = Mode::Cell; return;
            case Kind::Row: mode_ = Mode::Row; return;
            case Kind::Section: mode_ = Mode::TableBody; return;
            case Kind::Caption: mode_ = Mode::Caption; return;
            case Kind::ColGroup: mode_ = Mode::ColGroup; return;
            case Kind::Table: mode_ = Mode::Table; return;
            case Kind::Root: mode_ = Mode::Body; return;
            default: break;
            }
        }
        mode_ = Mode::Body;
    }
    std::string where() const {
        if (tables_.empty())
            return "outside its tables";
        return "at row " + std::to_string(tables_.back().y + 1) + " of its table " +
               std::to_string(tables_.back().index + 1);
    }

    // ---- the table model ----
    void endRow(OpenTable &t) {
        // y is this row's number, and the table's count moves on at once, so that where() names
        // the next row from here on.
        const size_t y = t.y++;
        Event ev{Event::Row, t.index};
        size_t x = 0;
        bool allHeads = !t.row.empty();
        for (Cell &c : t.row) {
            // Passes the slots that cells from above still hold. With cover {2, 1}, the first cell
            // of row 1 skips slot 0, as 2 > 1, and goes into slot 1.
            while (x < t.cover.size() && t.cover[x] > y)
                ++x;
            size_t end = x + (size_t)c.colspan;
            // Tested before anything is resized, so a row of wide colspans cannot make the vectors
            // grow beyond the limit.
            if (end > kMaxColumns)
                throw Refusal{"row " + std::to_string(y + 1) + " of its table " + std::to_string(t.index + 1) +
                              " spans " + std::to_string(end) + " columns or more, where a table holds " +
                              std::to_string(kMaxColumns)};
            if (t.cover.size() < end)
                t.cover.resize(end, 0);
            // The first row in which these slots are free again. For a rowspan of 0 it is
            // SIZE_MAX, which holds until the section's end clears the cover.
            size_t until = c.rowspan == 0 ? SIZE_MAX : y + (size_t)c.rowspan;
            for (size_t k = x; k < end; ++k)
                t.cover[k] = until;
            allHeads = allHeads && c.header;
            // A spanning cell's text goes to its first slot alone, which is marked as anchored;
            // the others stay empty. With a colspan of 2 at slot 1, slots 1 and 2 exist and only 1
            // is anchored.
            if (t.wanted) {
                if (ev.cells.size() < end) {
                    ev.cells.resize(end);
                    ev.anchored.resize(end, false);
                }
                ev.cells[x] = shownText(c.text, c.keep);
                ev.anchored[x] = true;
            } else if (ev.cells.size() < end) {
                // A table that is not wanted still reports how wide its rows are, without text.
                ev.cells.resize(end);
                ev.anchored.resize(end, false);
            }
            x = end;
        }
        t.row.clear();
        // A header row is one whose cells are all "th"; a row without cells is none, as allHeads
        // starts false for it.
        ev.headerRow = allHeads;
        events.push_back(std::move(ev));
    }

    // ---- insertion modes (true: process the token again) ----
    void rawText(const Token &t, Tokenizer::State s) {
        // The tree builder and the tokenizer change together: the tokenizer reads text up to the
        // element's end tag, and inText() then closes the element and goes back to the mode kept
        // here.
        push(Kind::Generic, t.name);
        tok_.textOf(s, t.name);
        original_ = mode_;
        mode_ = Mode::Text;
    }
    // Elements of a page's head, wherever they stand.
    bool head(const Token &t) {
        const std::string &n = t.name;
        if (n == "title" || n == "textarea") {
            rawText(t, Tokenizer::RcData);
            // Set after rawText(), for the line end directly after the start tag; bodyText() uses
            // it up with the first text.
            skipLF_ = n == "textarea";
        } else if (oneOf(n, {"style", "noframes", "script", "noscript", "iframe", "noembed", "xmp"})) {
            rawText(t, Tokenizer::RawText);
        } else if (n == "template") {
            // A template is not put on the stack. Its tokens go to inTemplate(), which counts
            // nested ones from 1 until the matching end tag, so the tree stays as it was before
            // it.
            original_ = mode_;
            mode_ = Mode::Template;
            templates_ = 1;
        } else if (n == "meta") {
            meta(t);
        } else {
            return false;
        }
        return true;
    }
    void meta(const Token &t) {
        // Once the set is certain, from a byte order mark, the caller or an earlier restart, what
        // a page says of itself changes nothing.
        if (!tentative_)
            return;
        std::string label = metaLabel(t.attrs, !t.attr("charset"));
        if (label.empty())
            return;
        Charset c = namedCharset(label);
        if (!c.known)
            return;
        // The page confirms the set it is being read in, so later tags cannot cause a restart.
        if (c.encoding == charset_.encoding && c.name == charset_.name) {
            tentative_ = false;
            return;
        }
        throw Restart{c};
    }
    // Text where the current element holds it; the line end that starts
    // a <pre> or <textarea> is no part of it.
    void bodyText(Token &t) {
        // Used up by the first text token. The other tokens clear the flag as well, so a line end
        // after a tag within a "pre" is kept.
        if (skipLF_ && !t.text.empty() && t.text[0] == '\n')
            t.text.erase(0, 1);
        skipLF_ = false;
        text(top().dest, t.text);
    }
    bool inBody(Token &t) {
        if (t.type == Token::Text) {
            bodyText(t);
            return false;
        }
        skipLF_ = false;
        if (t.type == Token::Comment || t.type == Token::Eof)
            return false;
        const std::string &n = t.name;
        if (t.type == Token::StartTag) {
            if (head(t))
                return false;
            // Table parts mean nothing outside a table, and inside one the table modes have taken
            // them before they come here.
            if (oneOf(n, {"html", "body", "frameset", "head", "caption", "col", "colgroup", "frame", "tbody", "td",
                          "tfoot", "th", "thead", "tr"}))
                return false;
            if (isHeading(n)) {
                closeP();
                // Headings do not nest: one that starts directly in another closes it.
                if (isHeading(top().name))
                    pop();
                push(Kind::Generic, n);
            } else if (n == "pre" || n == "listing") {
                closeP();
                push(Kind::Generic, n);
                skipLF_ = true;
            } else if (n == "form") {
                // A form inside a form is ignored altogether. The flag is also true after a form
                // start tag between table parts, which opens no element.
                if (form_)
                    return false;
                closeP();
                push(Kind::Generic, n);
                form_ = true;
            } else if (n == "li" || n == "dd" || n == "dt") {
                // Looks for an open item this one ends: "li" ends "li", while "dd" and "dt" end
                // each other. A special element such as "ul" stops the search, so an inner list
                // leaves the outer item open; an address, a division or a paragraph does not.
                for (size_t i = stack_.size(); i-- > 1;) {
                    const Entry &e = stack_[i];
                    if (e.kind == Kind::Generic && (n == "li" ? e.name == "li" : (e.name == "dd" || e.name == "dt"))) {
                        popUntil(e.name);
                        break;
                    }
                    if (isSpecial(e.name) && !oneOf(e.name, {"address", "div", "p"}))
                        break;
                }
                closeP();
                push(Kind::Generic, n);
            } else if (n == "plaintext") {
                closeP();
                push(Kind::Generic, n);
                tok_.textOf(Tokenizer::PlainText, n);
            } else if (n == "table") {
                closeP();
                pushTable();
                mode_ = Mode::Table;
            } else if (n == "hr") {
                // An element without content is not pushed, so its one break is made here and not
                // by push() and pop().
                closeP();
                brk(top().dest);
            } else if (n == "br") {
                brk(top().dest);
            } else if (n == "button") {
                if (inScope("button"))
                    popUntil("button");
                push(Kind::Generic, n);
            } else if (n == "select") {
                push(Kind::Select, n);
                // Inside a table the variant is used that lets table tags close an unfinished
                // select.
                mode_ = (mode_ == Mode::Table || mode_ == Mode::Caption || mode_ == Mode::TableBody ||
                         mode_ == Mode::Row || mode_ == Mode::Cell)
                            ? Mode::SelectInTable
                            : Mode::Select;
            } else if (n == "option" || n == "optgroup") {
                if (topIs("option"))
                    pop();
                push(Kind::Generic, n);
            } else if (n == "svg" || n == "math") {
                // A self-closed svg or math element has no content and no end tag to come, so it
                // must not stay open.
                if (!t.selfClosing)
                    push(Kind::Foreign, n);
            } else if (closesP(n)) {
                closeP();
                push(Kind::Generic, n);
            } else if (!isVoid(n)) {
                // Void elements have no end tag; pushed, they would stay open and nest deeper and
                // deeper.
                push(Kind::Generic, n);
            }
            return false;
        }
        // End tags.
        if (n == "br") {
            brk(top().dest);
        } else if (n == "p") {
            // Browsers make an empty paragraph of a lone end tag, hence the break at its start and
            // the one at its end.
            if (!inScope("p", Scope::Button))
                brk(top().dest), brk(top().dest);
            else
                popUntil("p");
        } else if (n == "li") {
            if (inScope("li", Scope::ListItem))
                popUntil("li");
        } else if (isHeading(n)) {
            // An end tag of any level closes the nearest open heading: "h3" may end an "h2". The
            // first level found in scope is enough to know that there is one.
            for (const char *h : {"h1", "h2", "h3", "h4", "h5", "h6"})
                if (inScope(h)) {
                    while (stack_.size() > 1) {
                        bool last = isHeading(top().name);
                        pop();
                        if (last)
                            break;
                    }
                    break;
                }
        } else if (n == "form") {
            // Only the form's own entry is taken out of the stack. Elements opened inside it stay
            // open, as they may go on after the form; the break is made by hand because pop() is
            // not involved.
            bool was = form_;
            form_ = false;
            if (was && inScope("form")) {
                for (size_t i = stack_.size(); i-- > 1;)
                    if (stack_[i].name == "form" && stack_[i].kind == Kind::Generic) {
                        brk(stack_[i].dest);
                        stack_.erase(stack_.begin() + (long)i);
                        break;
                    }
            }
        } else if (oneOf(n, {"html", "body", "template"})) {
        } else if (closesP(n) || oneOf(n, {"button", "applet", "marquee", "object", "dd", "dt"})) {
            if (inScope(n))
                popUntil(n);
        } else {
            // Any other end tag: the element of its name when no special
            // element stands before it.
            for (size_t i = stack_.size(); i-- > 1;) {
                // The element is closed with all that stands inside it, so misnested inline tags
                // do no harm to the text. A block, a cell or another table part in between means
                // the tag belongs to nothing here and is ignored.
                const Entry &e = stack_[i];
                if (e.name == n && e.kind != Kind::Foreign) {
                    popUntil(n);
                    break;
                }
                if (e.kind != Kind::Generic || isSpecial(e.name))
                    break;
            }
        }
        return false;
    }
    bool inText(Token &t) {
        if (t.type == Token::Text) {
            bodyText(t);
            return false;
        }
        skipLF_ = false;
        // The token is the element's end tag or the page's end. The end is processed again in the
        // mode before, while the end tag has done its work.
        pop();
        mode_ = original_;
        return t.type == Token::Eof;
    }
    bool inTemplate(Token &t) {
        // A template's content is no part of the page as shown.
        if (t.type == Token::StartTag && t.name == "template")
            ++templates_;
        else if (t.type == Token::EndTag && t.name == "template" && --templates_ == 0)
            mode_ = original_;
        else if (t.type == Token::StartTag && oneOf(t.name, {"script", "style", "title", "textarea", "xmp", "iframe",
                                                             "noembed", "noframes", "noscript"}))
            tok_.textOf(t.name == "title" || t.name == "textarea" ? Tokenizer::RcData : Tokenizer::RawText, t.name);
        // Nothing reaches the tree from here. The tokenizer is still told of scripts and the like,
        // so that a template tag written in a script's text is not counted.
        return false;
    }
    bool tablePart() const { return oneOf(top().name, {"table", "tbody", "tfoot", "thead", "tr"}); }
    bool inTable(Token &t) {
        const std::string &n = t.name;
        if (t.type == Token::Text) {
            // Directly between table parts text is first collected, since it can only be judged as
            // a whole: blanks between rows are nothing, other text belongs before the table.
            // Within some other element it is ordinary text.
            if (tablePart()) {
                pending_.clear();
                original_ = mode_;
                mode_ = Mode::TableText;
                return true;
            }
            return inBody(t);
        }
        if (t.type == Token::Comment || t.type == Token::Eof)
            return false;
        if (t.type == Token::StartTag) {
            if (n == "caption") {
                clearToTable();
                pushCaption();
                mode_ = Mode::Caption;
            } else if (n == "colgroup" || n == "col") {
                clearToTable();
                push(Kind::ColGroup, "colgroup");
                mode_ = Mode::ColGroup;
                // A "col" without its group gets one and is then read again in it; a "colgroup"
                // tag has been used up.
                return n == "col";
            } else if (oneOf(n, {"tbody", "tfoot", "thead"})) {
                clearToTable();
                push(Kind::Section, n);
                mode_ = Mode::TableBody;
            } else if (oneOf(n, {"td", "th", "tr"})) {
                clearToTable();
                // Rows written without a section get a "tbody", so that the modes below can count
                // on one being there.
                push(Kind::Section, "tbody");
                mode_ = Mode::TableBody;
                return true;
            } else if (n == "table") {
                if (!inScope("table", Scope::Table))
                    return false;
                // A table directly inside a table, not in a cell, ends the first and starts beside
                // it. No end offset is passed, as there is no end tag.
                popUntil("table");
                resetMode();
                return true;
            } else if (oneOf(n, {"style", "script", "template"})) {
                head(t);
            } else if (n == "input") {
                const std::string *type = t.attr("type");
                // A hidden input stays in the table and shows nothing; others are treated like any
                // content that stands there by mistake.
                if (!(type && loweredAscii(*type) == "hidden"))
                    return inBody(t);
            } else if (n == "form") {
                // Marks the form as open without an element on the stack, since its content will
                // be rows and not its children.
                form_ = true;
            } else {
                // Misplaced content is opened on the stack with the destination of the text around
                // the table, so its text lands there, ahead of the table's own break.
                return inBody(t);
            }
            return false;
        }
        if (n == "table") {
            if (!inScope("table", Scope::Table))
                return false;
            // The offset of the end tag goes along and comes out in the TableEnd event.
            popUntil("table", t.at);
            resetMode();
            return false;
        }
        if (oneOf(n, {"body", "caption", "col", "colgroup", "html", "tbody", "td", "tfoot", "th", "thead", "tr",
                      "template"}))
            return false;
        return inBody(t);
    }
    bool inTableText(Token &t) {
        if (t.type == Token::Text) {
            pending_ += t.text;
            return false;
        }
        // Text that is not all white space stands before the table.
        for (char c : pending_)
            if (!isSpace((unsigned char)c)) {
                text(top().dest, pending_);
                break;
            }
        pending_.clear();
        mode_ = original_;
        return true;
    }
    bool inCaption(Token &t) {
        const std::string &n = t.name;
        if (t.type == Token::EndTag && n == "caption") {
            if (inScope("caption", Scope::Table)) {
                popUntil("caption");
                mode_ = Mode::Table;
            }
            return false;
        }
        if ((t.type == Token::StartTag &&
             oneOf(n, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"})) ||
            (t.type == Token::EndTag && n == "table")) {
            if (!inScope("caption", Scope::Table))
                return false;
            // A table part or the table's end closes a caption left open and is then read by the
            // table's rules.
            popUntil("caption");
            mode_ = Mode::Table;
            return true;
        }
        if (t.type == Token::EndTag &&
            oneOf(n, {"body", "col", "colgroup", "html", "tbody", "td", "tfoot", "th", "thead", "tr"}))
            return false;
        return inBody(t);
    }
    bool inColGroup(Token &t) {
        if (t.type == Token::Text) {
            // White space at the front is dropped. If other text follows, the group is closed and
            // the rest is read again as text in the table.
            size_t k = 0;
            while (k < t.text.size() && isSpace((unsigned char)t.text[k]))
                ++k;
            if (k == t.text.size())
                return false;
            t.text.erase(0, k);
        } else if (t.type == Token::Comment || t.type == Token::Eof) {
            return false;
        } else if (t.type == Token::StartTag && t.name == "col") {
            return false;
        } else if (t.type == Token::EndTag && t.name == "colgroup") {
            if (top().kind == Kind::ColGroup) {
                pop();
                mode_ = Mode::Table;
            }
            return false;
        } else if (t.type == Token::EndTag && t.name == "col") {
            return false;
        } else if (t.name == "template") {
            return inTable(t);
        }
        // Anything else ends the column group, which needs no end tag, and is read again by the
        // table.
        if (top().kind != Kind::ColGroup)
            return false;
        pop();
        mode_ = Mode::Table;
        return true;
    }
    bool inTableBody(Token &t) {
        const std::string &n = t.name;
        if (t.type == Token::StartTag && n == "tr") {
            clearToBody();
            push(Kind::Row, "tr");
            mode_ = Mode::Row;
            return false;
        }
        if (t.type == Token::StartTag && (n == "th" || n == "td")) {
            clearToBody();
            push(Kind::Row, "tr");
            mode_ = Mode::Row;
            return true;
        }
        if (t.type == Token::EndTag && oneOf(n, {"tbody", "tfoot", "thead"})) {
            if (inScope(n, Scope::Table)) {
                clearToBody();
                pop();
                mode_ = Mode::Table;
            }
            return false;
        }
        if ((t.type == Token::StartTag && oneOf(n, {"caption", "col", "colgroup", "tbody", "tfoot", "thead"})) ||
            (t.type == Token::EndTag && n == "table")) {
            // Without an open section there is nothing to close. Returning here also keeps the
            // token from being read again and again with no change.
            if (!inScope("tbody", Scope::Table) && !inScope("thead", Scope::Table) && !inScope("tfoot", Scope::Table))
                return false;
            clearToBody();
            pop();
            mode_ = Mode::Table;
            return true;
        }
        if (t.type == Token::EndTag && oneOf(n, {"body", "caption", "col", "colgroup", "html", "td", "th", "tr"}))
            return false;
        return inTable(t);
    }
    bool inRow(Token &t) {
        const std::string &n = t.name;
        if (t.type == Token::StartTag && (n == "th" || n == "td")) {
            clearToRow();
            pushCell(t);
            mode_ = Mode::Cell;
            return false;
        }
        if (t.type == Token::EndTag && n == "tr") {
            if (inScope("tr", Scope::Table)) {
                clearToRow();
                pop();
                mode_ = Mode::TableBody;
            }
            return false;
        }
        if ((t.type == Token::StartTag && oneOf(n, {"caption", "col", "colgroup", "tbody", "tfoot", "thead", "tr"})) ||
            (t.type == Token::EndTag && n == "table")) {
            if (!inScope("tr", Scope::Table))
                return false;
            clearToRow();
            pop();
            mode_ = Mode::TableBody;
            return true;
        }
        if (t.type == Token::EndTag && oneOf(n, {"tbody", "tfoot", "thead"})) {
            // Both the named section and a row must be open in this table; an end tag of a section
            // that was not opened leaves the row as it is.
            if (!inScope(n, Scope::Table) || !inScope("tr", Scope::Table))
                return false;
            clearToRow();
            pop();
            mode_ = Mode::TableBody;
            return true;
        }
        if (t.type == Token::EndTag && oneOf(n, {"body", "caption", "col", "colgroup", "html", "td", "th"}))
            return false;
        return inTable(t);
    }
    void closeCell() {
        // By kind, since the open cell may be a "td" or a "th". Elements left open in it are
        // closed with it.
        popUntilKind(Kind::Cell);
        mode_ = Mode::Row;
    }
    bool inCell(Token &t) {
        const std::string &n = t.name;
        if (t.type == Token::EndTag && (n == "td" || n == "th")) {
            // The end tag must match the cell's own name: a "th" end tag does not close a "td".
            if (inScope(n, Scope::Table)) {
                popUntilKind(Kind::Cell);
                mode_ = Mode::Row;
            }
            return false;
        }
        if (t.type == Token::StartTag &&
            oneOf(n, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"})) {
            if (!inScope("td", Scope::Table) && !inScope("th", Scope::Table))
                return false;
            closeCell();
            return true;
        }
        if (t.type == Token::EndTag && oneOf(n, {"body", "caption", "col", "colgroup", "html"}))
            return false;
        if (t.type == Token::EndTag && oneOf(n, {"table", "tbody", "tfoot", "thead", "tr"})) {
            // The end tag is obeyed if what it closes is open around this cell. The cell is closed
            // first, and the row's rules then read the tag again.
            if (!inScope(n, Scope::Table))
                return false;
            closeCell();
            return true;
        }
        return inBody(t);
    }
    bool inSelect(Token &t) {
        const std::string &n = t.name;
        if (t.type == Token::Text) {
            text(top().dest, t.text);
            return false;
        }
        if (t.type == Token::Comment || t.type == Token::Eof)
            return false;
        if (t.type == Token::StartTag) {
            if (n == "option") {
                if (topIs("option"))
                    pop();
                push(Kind::Generic, n);
            } else if (n == "optgroup" || n == "hr") {
                if (topIs("option"))
                    pop();
                if (topIs("optgroup"))
                    pop();
                if (n == "optgroup")
                    push(Kind::Generic, n);
            } else if (n == "select") {
                // A second select start tag acts as an end tag, since selects do not nest.
                if (inScope("select", Scope::Select)) {
                    popUntil("select");
                    resetMode();
                }
            } else if (oneOf(n, {"input", "keygen", "textarea"})) {
                if (!inScope("select", Scope::Select))
                    return false;
                popUntil("select");
                resetMode();
                return true;
            } else if (n == "script" || n == "template") {
                head(t);
            }
            return false;
        }
        if (n == "optgroup") {
            // An option left open inside its group is closed first, so that the group is on top
            // for the next test.
            if (topIs("option") && stack_.size() > 2 && stack_[stack_.size() - 2].name == "optgroup")
                pop();
            if (topIs("optgroup"))
                pop();
        } else if (n == "option") {
            if (topIs("option"))
                pop();
        } else if (n == "select") {
            if (inScope("select", Scope::Select)) {
                popUntil("select");
                resetMode();
            }
        }
        return false;
    }
    bool inSelectInTable(Token &t) {
        const std::string &n = t.name;
        bool tableTag = oneOf(n, {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"});
        if (t.type == Token::StartTag && tableTag) {
            popUntil("select");
            resetMode();
            return true;
        }
        if (t.type == Token::EndTag && tableTag) {
            // An end tag of something not open in this table is ignored, and the select stays
            // open.
            if (!inScope(n, Scope::Table))
                return false;
            popUntil("select");
            resetMode();
            return true;
        }
        return inSelect(t);
    }
    // Inside svg or math: tags are of that markup, except those that end it.
    bool htmlInsideForeign(const Token &t) const {
        if (t.type != Token::StartTag && t.type != Token::Text)
            return false;
        // In these elements html content may stand within the svg, so start tags and text are read
        // by the page's rules. The names are in small letters because the tokenizer lowers them.
        if (top().name == "foreignobject" || top().name == "desc" || top().name == "title")
            return true;
        if (oneOf(top().name, {"mi", "mo", "mn", "ms", "mtext"}))
            return t.type == Token::Text || (t.name != "mglyph" && t.name != "malignmark");
        return false;
    }
    bool foreign(Token &t) {
        if (t.type == Token::Text) {
            text(top().dest, t.text);
            return false;
        }
        if (t.type == Token::Comment)
            return false;
        if (t.type == Token::StartTag) {
            if (breaksOutOfForeign(t)) {
                // Closes the whole run of nested svg or math elements on top, not just the
                // innermost one.
                while (foreignTop())
                    pop();
                return true;
            }
            if (!t.selfClosing)
                push(Kind::Foreign, t.name);
            return false;
        }
        if (t.name == "br" || t.name == "p") {
            while (foreignTop())
                pop();
            return true;
        }
        // Looks just through the svg or math elements on top of the stack; one found is closed
        // with all that is open inside it.
        for (size_t i = stack_.size(); i-- > 1;) {
            const Entry &e = stack_[i];
            if (e.kind != Kind::Foreign)
                break;
            if (e.name == t.name) {
                while (stack_.size() > i)
                    pop();
                return false;
            }
        }
        // An end tag of no element of the markup: read by the page's rules.
        switch (mode_) {
        // The result is passed on to process(), so the tag may be read again as in any other mode.
        case Mode::Body: return inBody(t);
        case Mode::Table: return inTable(t);
        case Mode::Caption: return inCaption(t);
        case Mode::TableBody: return inTableBody(t);
        case Mode::Row: return inRow(t);
        case Mode::Cell: return inCell(t);
        case Mode::Select: return inSelect(t);
        case Mode::SelectInTable: return inSelectInTable(t);
        default: return false;
        }
    }

    Tokenizer &tok_;
    size_t wanted_;
    bool tentative_;
    Charset charset_;
    // tables_ holds the open tables from the outermost inwards; entries and destinations refer to
    // them by position, so a table may leave only from the end.
    std::vector<Entry> stack_;
    std::vector<OpenTable> tables_;
    size_t next_ = 0;
    // original_ is the mode to go back to from Text, TableText and Template. One is enough because
    // none of these is entered from within another.
    Mode mode_ = Mode::Body, original_ = Mode::Body;
    std::string pending_;
    bool form_ = false, skipLF_ = false;
    size_t templates_ = 0;
    uint64_t tokenAt_ = 0; // where the token being built into the tree stands
};

} // namespace

struct PageParser::Impl {
    std::string path;
    size_t wanted;
    int fd = -1;
    Charset charset;
    size_t skip = 0;
    bool tentative = true;
    std::unique_ptr<Input> input;
    std::unique_ptr<Tokenizer> tok;
    std::unique_ptr<Builder> builder;
    size_t nextEvent = 0;
    bool done = false;
    Token token;
    bool resumed = false;
    Resume from{0, 0, false};

    void start() {
        // The tokenizer keeps a reference to the input and the builder one to the tokenizer, so
        // all three are made anew together and in this order, after the first reading as well as
        // after a restart.
        input = std::make_unique<Input>(fd, charset, skip);
        tok = std::make_unique<Tokenizer>(*input);
        builder = std::make_unique<Builder>(*tok, wanted, tentative, charset, resumed ? &from : nullptr);
        nextEvent = 0;
        done = false;
    }
};

std::string Folded(const std::string &text) { return shownText(text, false); }

PageParser::PageParser(const std::string &path, size_t wanted, const std::string &charset, const Resume *from)
    : p_(std::make_unique<Impl>()) {
    p_->path = path;
    p_->wanted = wanted;
    p_->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (p_->fd < 0)
        throw Refusal{std::string("it cannot be opened: ") + strerror(errno)};
    unsigned char head[1024];
    ssize_t got;
    do
        got = pread(p_->fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        throw Refusal{std::string("it cannot be read: ") + strerror(errno)};
    size_t n = (size_t)got;
    // A byte order mark comes before all else, even a set the caller names, and is skipped so that
    // it does not become text.
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        p_->charset = {Encoding::Utf8, "utf-8", true};
        p_->skip = 3;
        p_->tentative = false;
    } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        p_->charset = {Encoding::Utf16BE, "utf-16be", true};
        p_->skip = 2;
        p_->tentative = false;
    } else if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        p_->charset = {Encoding::Utf16LE, "utf-16le", true};
        p_->skip = 2;
        p_->tentative = false;
    } else if (!charset.empty()) {
        p_->charset = charsetOf(charset);
        p_->tentative = false;
    } else {
        // Without a byte order mark or a caller's word the set is a guess and stays tentative: a
        // meta tag met later may still correct it. prescan() returns just labels that are known.
        std::string label = prescan(head, n);
        p_->charset = label.empty() ? Charset{Encoding::Windows1252, "windows-1252", true} : namedCharset(label);
    }
    // Resuming needs the set as well, because the part that named it is skipped. The offset
    // replaces the length of a byte order mark, and the set is certain by now, so no restart can
    // go back to it.
    if (from && !charset.empty()) {
        p_->resumed = true;
        p_->from = *from;
        p_->skip = from->at;
    }
    p_->start();
}

PageParser::~PageParser() {
    // Input does not close the descriptor, so it is done here, once for all the readings made on
    // it.
    if (p_ && p_->fd >= 0)
        close(p_->fd);
}

bool PageParser::next(Event &e) {
    Impl &p = *p_;
    for (;;) {
        // Events are handed out one at a time, and tokens are read only when none are left. So a
        // page is read just as far as the caller asks, and one token may yield several events.
        if (p.nextEvent < p.builder->events.size()) {
            e = std::move(p.builder->events[p.nextEvent++]);
            return true;
        }
        p.builder->events.clear();
        p.nextEvent = 0;
        if (p.done)
            return false;
        try {
            p.tok->next(p.token);
            if (p.token.type == Token::Eof) {
                // The end goes through the builder first, which closes a script or the like left
                // open; finish() then refuses the page if a table is still open.
                p.builder->process(p.token);
                p.builder->finish();
                p.done = true;
            } else {
                p.builder->process(p.token);
            }
        } catch (const Restart &r) {
            // A page that names its character set after the first bytes is
            // read again from its start in that set, as browsers read it.
            p.charset = r.charset;
            // The set is certain now, so this can happen once at most. The fresh builder counts
            // tables from the beginning, and the event tells the caller that what it was given
            // before no longer holds.
            p.tentative = false;
            p.start();
            e = Event(Event::Restart, 0);
            return true;
        }
    }
}

Encoding PageParser::encoding() const { return p_->charset.encoding; }
const std::string &PageParser::charset() const { return p_->charset.name; }
// Counts what has been decoded so far, so it is complete when next() has returned false. A restart
// begins a new count with its new Input.
size_t PageParser::badSequences() const { return p_->input->bad(); }
size_t PageParser::firstBad() const { return (size_t)p_->input->firstBad(); }

} // namespace html
} // namespace ado
