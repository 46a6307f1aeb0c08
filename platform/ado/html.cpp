// HTML tables through libxml2's HTML parser: every <table> of a page is a
// table, named by its caption or else "Table<n>" (n counting the page's
// tables from 1).  Without a header row (HDR=NO) the columns are F1, F2,
// ... and every value is a text, as the cells hold it with runs of white
// space made one blank (all of it kept in a cell styled to keep it).
//
// A table's rows are those a browser shows in it, and a page whose tags
// hold rows the parser did not take is refused rather than read in part.
//
// A record added to a table is written before the table's end tag, every
// other byte of the page kept; the records after it in place, so a long
// table is not rewritten per record.  A table made or dropped writes the
// page anew in our own plain form: each table with its name as the
// caption, a header row of its field names, then one row per record,
// every value escaped, in UTF-8, a value whose white space a page would
// fold in a cell that keeps it.
#include "platform/ado/files.h"

#include "util/replacefile.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

struct HtmlTable {
    bstr name;
    size_t columns = 0;
    std::vector<std::vector<Variant>> rows;
    bool header = false; // the first row holds the field names (a table we wrote)
};

bool isElement(const xmlNode *n, const char *name) {
    return n->type == XML_ELEMENT_NODE && n->name && strcasecmp((const char *)n->name, name) == 0;
}

// The text of a cell as a page shows it: white space runs made one blank,
// none at either end; nested tables are not part of the cell's text.
void appendText(const xmlNode *n, std::string &out) {
    for (const xmlNode *c = n; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content)
                out += (const char *)c->content;
        } else if (c->type == XML_ELEMENT_NODE && !isElement(c, "table")) {
            if (isElement(c, "br"))
                out += ' ';
            appendText(c->children, out);
        }
    }
}

// Text as a page shows it: white space runs made one blank, none at
// either end.
std::string collapsed(const std::string &raw) {
    std::string out;
    bool blank = false;
    for (unsigned char ch : raw) {
        bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += (char)ch;
    }
    // U+00A0 (a no-break space) at either end is white space too
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\xc2\xa0") == 0)
        out.erase(out.size() - 2);
    while (out.size() >= 2 && out.compare(0, 2, "\xc2\xa0") == 0)
        out.erase(0, 2);
    return out;
}

// A cell styled to keep its white space ("white-space: pre" or
// "pre-wrap", as our writer marks a value whose blanks, tabs and line ends
// matter) is taken as it stands.
bool keepsWhiteSpace(const xmlNode *cell) {
    xmlChar *v = xmlGetProp(cell, (const xmlChar *)"style");
    if (!v)
        return false;
    std::string style;
    for (const xmlChar *p = v; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            style += (char)tolower(*p);
    xmlFree(v);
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

std::string cellText(const xmlNode *cell) {
    std::string raw;
    appendText(cell->children, raw);
    return keepsWhiteSpace(cell) ? raw : collapsed(raw);
}

long spanOf(const xmlNode *cell) {
    xmlChar *v = xmlGetProp(cell, (const xmlChar *)"colspan");
    long n = 1;
    if (v) {
        n = strtol((const char *)v, nullptr, 10);
        xmlFree(v);
    }
    return n < 1 ? 1 : n > 1000 ? 1000 : n;
}

// The rows of one table as a browser shows them: its own <tr> elements,
// in row groups or in any other element the page wraps them in (a
// <form>, <div> or <font>, an unknown tag such as a mistyped <t>), and
// cells standing outside a row, which make a row of their own; never the
// rows of a table nested in a cell. Counts the row and cell elements
// taken, which the page's tags are checked against.
class RowWalk {
public:
    explicit RowWalk(HtmlTable &t) : t_(t) {}
    void walk(const xmlNode *n) {
        for (const xmlNode *c = n; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || isElement(c, "table") || isElement(c, "caption"))
                continue;
            if (isElement(c, "tr")) {
                ++rowElements;
                endRow();
                startRow();
                walk(c->children);
                endRow();
            } else if (isElement(c, "td") || isElement(c, "th")) {
                ++cellElements;
                if (!open_)
                    startRow();
                heads_ = heads_ && isElement(c, "th");
                std::string text = cellText(c);
                row_.push_back(text.empty() ? Variant::Null() : Variant::Str(Utf8ToWide(text)));
                for (long k = 1; k < spanOf(c); ++k)
                    row_.push_back(Variant::Null());
            } else {
                walk(c->children);
            }
        }
    }
    void endRow() {
        if (!open_)
            return;
        open_ = false;
        t_.columns = std::max(t_.columns, row_.size());
        // A first row of header cells stays one when the page is written
        // again.
        if (t_.rows.empty())
            t_.header = heads_ && !row_.empty();
        t_.rows.push_back(std::move(row_));
        row_.clear();
    }

    size_t rowElements = 0, cellElements = 0;

private:
    void startRow() {
        open_ = true;
        heads_ = true;
    }
    HtmlTable &t_;
    std::vector<Variant> row_;
    bool open_ = false;
    bool heads_ = true; // every cell of the row a header cell
};

void findTables(const xmlNode *n, std::vector<const xmlNode *> &out) {
    for (const xmlNode *c = n; c; c = c->next) {
        if (isElement(c, "table"))
            out.push_back(c);
        if (c->type == XML_ELEMENT_NODE)
            findTables(c->children, out);
    }
}

// A table that stands in another's markup rather than in one of its cells
// or its caption: a browser ends the outer table at its start, where the
// parser nests it, so the two disagree on where the outer table ends.
bool standsInTableMarkup(const xmlNode *table) {
    for (const xmlNode *p = table->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
        if (isElement(p, "td") || isElement(p, "th") || isElement(p, "caption"))
            return false;
        if (isElement(p, "table"))
            return true;
    }
    return false;
}

// libxml2's complaints while a page is parsed, kept off the program's
// standard error: the parser reports a failed conversion of its input (a
// byte sequence the page's character set does not have) through the
// thread's handlers, not through its context, and then ends the page
// there as if it had ended.  Such a failure is remembered, so that the
// page is refused rather than read in part.
class ParserErrors {
public:
    ParserErrors()
        : structured_(xmlStructuredError), structuredData_(xmlStructuredErrorContext), generic_(xmlGenericError),
          genericData_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(this, &ParserErrors::onError);
        xmlSetGenericErrorFunc(nullptr, &ParserErrors::ignore);
    }
    ~ParserErrors() {
        xmlSetStructuredErrorFunc(structuredData_, structured_);
        xmlSetGenericErrorFunc(genericData_, generic_);
    }
    ParserErrors(const ParserErrors &) = delete;
    ParserErrors &operator=(const ParserErrors &) = delete;

    bool lostInput = false;

private:
    static void onError(void *self, xmlErrorPtr e) {
        if (e && (e->domain == XML_FROM_I18N || e->domain == XML_FROM_IO || e->domain == XML_FROM_BUFFER ||
                  e->domain == XML_FROM_MEMORY))
            static_cast<ParserErrors *>(self)->lostInput = true;
    }
    static void ignore(void *, const char *, ...) {}

    xmlStructuredErrorFunc structured_;
    void *structuredData_;
    xmlGenericErrorFunc generic_;
    void *genericData_;
};

[[noreturn]] void notWhole(const std::string &path, const char *why = "it is damaged or nested too deeply") {
    JetFail(JET_BAD_FORMAT, "The page '" + path + "' could not be read whole: " + why + ".");
}

// What a page's own bytes hold, read as a browser's tokenizer reads tags:
// comments and the texts of script, style and the like are no markup, and
// an attribute's quoted value may hold '<' and '>'. The parser builds its
// tree by other rules; what it took is checked against this.
struct PageTags {
    size_t tables = 0, tableEnds = 0;
    size_t rows = 0, cells = 0;  // <tr>, <td> and <th> tags inside a table
    std::vector<size_t> ends;   // per table, in the order of their start tags: where
                                // its end tag "</table" stands; npos without one
    std::string charset;        // the character set the page names, lower case ("" none)
    bool bom = false;           // the page starts with UTF-8's byte order mark
    std::vector<size_t> tagNuls; // where a NUL stands inside a tag
    // Bytes the parser is given otherwise than they stand, so that it
    // reads them as browsers do: comments (ended where browsers end them,
    // "<!-->", "--!>", and "<!...>", "</ ...>" of no tag) given as
    // nothing, and character references that browsers read as another
    // character ("&#0;" U+FFFD, "&#128;" the euro sign) given as that one.
    struct Edit {
        size_t at, length;
        std::string with;
    };
    std::vector<Edit> edits;
};

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lowered(std::string s) {
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The character set a <meta> tag names: its charset attribute, or the
// "charset=" of its content (<meta http-equiv="Content-Type" ...>).
std::string metaCharset(const std::vector<std::pair<std::string, std::string>> &attrs) {
    std::string content;
    for (auto &a : attrs) {
        if (a.first == "charset")
            return lowered(a.second);
        if (a.first == "content")
            content = lowered(a.second);
    }
    size_t at = content.find("charset");
    if (at == std::string::npos)
        return "";
    at += 7;
    while (at < content.size() && isTagSpace(content[at]))
        ++at;
    if (at >= content.size() || content[at] != '=')
        return "";
    ++at;
    while (at < content.size() && (isTagSpace(content[at]) || content[at] == '"' || content[at] == '\''))
        ++at;
    size_t end = at;
    while (end < content.size() && !isTagSpace(content[end]) && content[end] != ';' && content[end] != '"' &&
           content[end] != '\'')
        ++end;
    return content.substr(at, end - at);
}

// The character a numeric character reference stands for in a browser:
// those of C1 controls are Windows-1252's letters (as pages mean them),
// and a NUL, a surrogate or a number beyond Unicode is U+FFFD.
unsigned long browserCharacter(unsigned long cp) {
    static const uint16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp >= 0x80 && cp <= 0x9F ? kC1[cp - 0x80] : cp;
}

// Where "&#" first stands within text[from, to), or npos. Looked for only
// there: a page read a text at a time is read in one pass, not once more
// to its end for each text between its tags.
size_t referenceStart(const std::string &text, size_t from, size_t to) {
    while (from + 1 < to) {
        const char *amp = (const char *)memchr(text.data() + from, '&', to - from - 1);
        if (!amp)
            break;
        size_t at = (size_t)(amp - text.data());
        if (text[at + 1] == '#')
            return at;
        from = at + 1;
    }
    return std::string::npos;
}

// The numeric character references in a page's text from `from` to `to`
// that browsers read as another character than their number, and each
// "&#" without a number, which they show as it stands, as edits.
void referenceEdits(const std::string &text, size_t from, size_t to, std::vector<PageTags::Edit> &edits) {
    for (size_t at = referenceStart(text, from, to); at != std::string::npos;
         at = referenceStart(text, at + 2, to)) {
        size_t k = at + 2;
        bool hex = k < to && (text[k] == 'x' || text[k] == 'X');
        k += hex;
        unsigned long cp = 0;
        size_t digits = k;
        for (; k < to && (hex ? isxdigit((unsigned char)text[k]) : isdigit((unsigned char)text[k])); ++k)
            cp = std::min(cp * (hex ? 16 : 10) + (unsigned long)(isdigit((unsigned char)text[k])
                                                                     ? text[k] - '0'
                                                                     : (tolower((unsigned char)text[k]) - 'a' + 10)),
                          0x110000UL);
        if (k == digits) {
            // No number: browsers show the text as it stands, where the
            // parser would drop it.
            edits.push_back({at, 1, "&amp;"});
            continue;
        }
        k += k < to && text[k] == ';';
        unsigned long shown = browserCharacter(cp);
        if (shown != cp)
            edits.push_back({at, k - at, "&#" + std::to_string(shown) + ";"});
    }
}

// Where a comment that starts at `at` ("<!--") ends, as browsers end it:
// after the first "-->" or "--!>", or at once for "<!-->" and "<!--->";
// npos when it runs to the end of the page. Read up to its end only, so
// that a page of many comments is read in one pass.
size_t commentEnd(const std::string &text, size_t at) {
    size_t k = at + 4;
    if (text.compare(k, 1, ">") == 0)
        return k + 1;
    if (text.compare(k, 2, "->") == 0)
        return k + 2;
    for (size_t dashes = text.find("--", k); dashes != std::string::npos; dashes = text.find("--", dashes + 1)) {
        if (text.compare(dashes + 2, 1, ">") == 0)
            return dashes + 3;
        if (text.compare(dashes + 2, 2, "!>") == 0)
            return dashes + 4;
    }
    return std::string::npos;
}

PageTags scanTags(const std::string &text) {
    PageTags out;
    const size_t n = text.size();
    size_t i = 0;
    if (text.compare(0, 3, "\xef\xbb\xbf") == 0) {
        out.bom = true;
        i = 3;
    }
    std::vector<size_t> open; // tables whose end tag is still to come
    auto at = [&](size_t k) { return k < n ? text[k] : '\0'; };
    // The text before each '<', up to the tags' end or a page without
    // them, may hold references.
    auto dropped = [&](size_t from, size_t to) { out.edits.push_back({from, to - from, ""}); };
    while (i < n) {
        size_t lt = text.find('<', i);
        referenceEdits(text, i, lt == std::string::npos ? n : lt, out.edits);
        if (lt == std::string::npos)
            break;
        i = lt + 1;
        if (text.compare(lt, 4, "<!--") == 0) {
            size_t k = commentEnd(text, lt);
            if (k == std::string::npos)
                break;
            dropped(lt, k);
            i = k;
            continue;
        }
        if (at(i) == '!' || at(i) == '?') {
            size_t k = text.find('>', i);
            if (k == std::string::npos)
                break;
            // "<!DOCTYPE" is the page's own; "<?" the parser ends as
            // browsers do where it matters (an XML declaration).
            if (at(i) == '!' && strncasecmp(text.c_str() + i + 1, "doctype", 7) != 0)
                dropped(lt, k + 1);
            i = k + 1;
            continue;
        }
        bool end = at(i) == '/';
        size_t k = i + end;
        if (end && !isalpha((unsigned char)at(k)) && k < n) {
            // "</>" is nothing; "</" before anything else but a letter
            // starts a comment that ends at the next '>'.
            if ((k = text.find('>', k)) == std::string::npos)
                break;
            dropped(lt, k + 1);
            i = k + 1;
            continue;
        }
        if (!isalpha((unsigned char)at(k)))
            continue;
        std::string name;
        while (k < n && !isTagSpace(text[k]) && text[k] != '/' && text[k] != '>')
            name += (char)tolower((unsigned char)text[k++]);
        std::vector<std::pair<std::string, std::string>> attrs;
        while (k < n && text[k] != '>') {
            if (isTagSpace(text[k]) || text[k] == '/') {
                ++k;
                continue;
            }
            std::string attr(1, (char)tolower((unsigned char)text[k++]));
            while (k < n && !isTagSpace(text[k]) && text[k] != '/' && text[k] != '>' && text[k] != '=')
                attr += (char)tolower((unsigned char)text[k++]);
            while (k < n && isTagSpace(text[k]))
                ++k;
            std::string value;
            if (at(k) == '=') {
                ++k;
                while (k < n && isTagSpace(text[k]))
                    ++k;
                if (at(k) == '"' || at(k) == '\'') {
                    size_t close = text.find(text[k], k + 1);
                    if (close == std::string::npos)
                        close = n;
                    value = text.substr(k + 1, close - k - 1);
                    k = close + 1;
                } else {
                    while (k < n && !isTagSpace(text[k]) && text[k] != '>')
                        value += text[k++];
                }
            }
            attrs.emplace_back(std::move(attr), std::move(value));
        }
        for (const char *z = (const char *)memchr(text.data() + lt, 0, std::min(k, n) - lt); z;
             z = (const char *)memchr(z + 1, 0, text.data() + std::min(k, n) - z - 1))
            out.tagNuls.push_back((size_t)(z - text.data()));
        i = k + 1;
        if (end) {
            if (name == "table") {
                ++out.tableEnds;
                if (!open.empty()) {
                    out.ends[open.back()] = lt;
                    open.pop_back();
                }
            }
            continue;
        }
        if (name == "table") {
            ++out.tables;
            open.push_back(out.ends.size());
            out.ends.push_back(std::string::npos);
        } else if (!open.empty() && name == "tr") {
            ++out.rows;
        } else if (!open.empty() && (name == "td" || name == "th")) {
            ++out.cells;
        } else if (name == "meta" && out.charset.empty()) {
            out.charset = metaCharset(attrs);
        } else if (name == "plaintext") {
            break;
        } else if (name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
                   name == "iframe" || name == "noembed" || name == "noframes" || name == "noscript") {
            // Text up to the element's own end tag, its name followed by
            // white space, '/' or '>'.
            size_t close = i;
            while ((close = text.find("</", close)) != std::string::npos &&
                   !(strncasecmp(text.c_str() + close + 2, name.c_str(), name.size()) == 0 &&
                     close + 2 + name.size() < n &&
                     (isTagSpace(text[close + 2 + name.size()]) || text[close + 2 + name.size()] == '/' ||
                      text[close + 2 + name.size()] == '>')))
                close += 2;
            i = close == std::string::npos ? n : close;
        }
    }
    if (out.bom)
        out.charset = "utf-8";
    return out;
}

bool namesUtf8(const PageTags &tags) { return tags.charset == "utf-8" || tags.charset == "utf8"; }

// Mends the bytes of a UTF-8 text that are no UTF-8 (a byte of another
// character set, a character cut short), each run as browsers read it:
// one U+FFFD for the longest start of a character that stands there, or
// for a byte that starts none. Returns how many were mended.
size_t mendUtf8(std::string &text) {
    std::string out;
    size_t mended = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = (unsigned char)text[i];
        size_t len = c < 0x80                   ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0; // no character starts with this byte
        size_t good = len == 0 ? 0 : 1;
        for (; good < len && i + good < n; ++good) {
            unsigned char d = (unsigned char)text[i + good];
            unsigned char lo = 0x80, hi = 0xBF;
            if (good == 1) {
                if (c == 0xE0)
                    lo = 0xA0;
                else if (c == 0xED)
                    hi = 0x9F;
                else if (c == 0xF0)
                    lo = 0x90;
                else if (c == 0xF4)
                    hi = 0x8F;
            }
            if (d < lo || d > hi)
                break;
        }
        if (len != 0 && good == len) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            ++mended;
            i += good == 0 ? 1 : good;
        }
    }
    if (mended)
        text = std::move(out);
    return mended;
}

// A page as read, with what a writer that adds to it needs to know.
struct Page {
    std::vector<HtmlTable> tables;
    std::vector<size_t> ends;  // where each table's end tag stands in the page's bytes
    bool utf8 = false;         // the page names UTF-8 as its character set
    size_t notUtf8 = 0;        // runs of bytes no UTF-8 in a page that names it
    bool ownEnds = true;       // each table's end tag is where browser and parser both end it
};

Page parsePage(const std::string &path, const std::string &bytes) {
    Page page;
    PageTags tags = scanTags(bytes);
    page.utf8 = namesUtf8(tags);
    // A NUL in a page's text is no character of it: browsers skip it,
    // where the parser would read a blank. One in a tag stays, and the
    // parser's tree is checked against the tags below.
    // Comments and references are given the parser as browsers read them.
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0, next = 0, edit = 0; i < bytes.size(); ++i) {
        if (edit < tags.edits.size() && tags.edits[edit].at == i) {
            text += tags.edits[edit].with;
            i += tags.edits[edit++].length - 1;
        } else if (bytes[i] != '\0') {
            text += bytes[i];
        } else if (next < tags.tagNuls.size() && tags.tagNuls[next] == i) {
            text += bytes[i], ++next;
        }
    }
    // A page that names UTF-8 is read as UTF-8 from its first byte (the
    // parser would guess another character set for bytes before its
    // <meta>); a byte that is no UTF-8 is read as browsers read it, not as
    // a reason to read the rest of the page in another character set.
    if (page.utf8)
        page.notUtf8 = mendUtf8(text);
    if (text.size() > (size_t)INT_MAX)
        JetFail(JET_BAD_FORMAT, "External table '" + path + "' is not in the expected format.");
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt)
        JetFail(JET_BAD_FORMAT, "External table '" + path + "' is not in the expected format.");
    htmlDocPtr doc;
    bool lostInput;
    {
        ParserErrors errors;
        doc = htmlCtxtReadMemory(ctxt, text.data(), (int)text.size(), path.c_str(), page.utf8 ? "UTF-8" : nullptr,
                                 HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        lostInput = errors.lostInput;
    }
    // Sloppy markup is recovered from and the page is still whole; a parser
    // that gave up (a page nested deeper than it follows, a fatal error), or
    // whose input stopped at bytes its character set has no character for,
    // leaves the rest of the page unread, and tables cut there must not
    // pass as whole.
    bool halted = lostInput || ctxt->instate == XML_PARSER_EOF || ctxt->disableSAX != 0 ||
                  ctxt->lastError.level == XML_ERR_FATAL;
    htmlFreeParserCtxt(ctxt);
    if (!doc)
        JetFail(JET_BAD_FORMAT, "External table '" + path + "' is not in the expected format.");
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owned(doc, xmlFreeDoc);
    if (halted) {
        if (lostInput)
            notWhole(path, "it holds bytes that are no character of its character set");
        notWhole(path);
    }
    std::vector<const xmlNode *> found;
    findTables(xmlDocGetRootElement(doc), found);
    // A table's end tag is never left out of a page, so a page holding
    // fewer than the tables its parser found was cut inside one (the
    // parser closes what is open at the end without a word).
    if (tags.tableEnds < found.size())
        notWhole(path);
    std::set<bstr> names;
    size_t rowElements = 0, cellElements = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        HtmlTable t;
        for (const xmlNode *c = found[i]->children; c; c = c->next)
            if (isElement(c, "caption")) {
                t.name = Utf8ToWide(cellText(c));
                break;
            }
        if (t.name.empty() || names.count(t.name))
            t.name = Utf8ToWide("Table" + std::to_string(i + 1));
        names.insert(t.name);
        RowWalk walk(t);
        walk.walk(found[i]->children);
        walk.endRow();
        rowElements += walk.rowElements;
        cellElements += walk.cellElements;
        for (auto &r : t.rows)
            r.resize(t.columns, Variant::Null());
        page.tables.push_back(std::move(t));
        if (standsInTableMarkup(found[i]))
            page.ownEnds = false;
    }
    // Markup the parser could not follow (a NUL in a tag, a tag it gives
    // up on) leaves rows and cells of the page out of its tree, and with
    // them every row a browser shows after them: a page whose tags hold
    // more tables, rows or cells than were read is not read in part.
    if (tags.tables > found.size() || tags.rows > rowElements || tags.cells > cellElements)
        notWhole(path, "some of its rows stand in markup that could not be followed");
    page.ends = tags.ends;
    if (tags.tables != found.size())
        page.ownEnds = false;
    return page;
}

// The bytes of a page.
std::string pageBytes(const std::string &path) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
    if (!S_ISREG(sb.st_mode))
        JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)got);
    close(fd);
    if (got < 0 || text.size() > (size_t)INT_MAX)
        JetFail(JET_BAD_FORMAT, "External table '" + path + "' is not in the expected format.");
    return text;
}

// ---- writing ----

std::string escaped(const std::string &utf8) {
    std::string out;
    for (char ch : utf8) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // As references, not as line ends or tabs of the page itself, which
        // parsers may change (a CR becomes a LF).
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += ch;
        }
    }
    return out;
}

// A value as the UTF-8 text of its cell.
std::string cellUtf8(const Variant &v) {
    if (v.vt == VT_BSTR)
        return WideToUtf8(v.str);
    return WideToUtf8(ToWide(VariantBytes(v)));
}

// A cell that reads back as its value: one whose blanks, tabs or line ends
// a page would fold keeps its white space by its style, which browsers
// honour as well as our reader.
std::string cellHtml(const std::string &utf8, bool header) {
    const char *tag = header ? "th" : "td";
    const char *keep = collapsed(utf8) == utf8 ? "" : " style=\"white-space:pre-wrap\"";
    return std::string("<") + tag + keep + ">" + escaped(utf8) + "</" + tag + ">";
}

// Markup in UTF-8 as a page of another character set carries it: ASCII,
// every other character a numeric reference, which a page reads in any
// character set that keeps ASCII as it is.
std::string asciiOnly(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = (unsigned char)utf8[i];
        if (c < 0x80) {
            out += (char)c;
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned long cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | ((unsigned char)utf8[i + k] & 0x3F);
        out += "&#" + std::to_string(cp) + ";";
        i += len;
    }
    return out;
}

// A row's markup; in UTF-8 for a page that names it as its character set,
// else in ASCII.
std::string rowHtml(const std::vector<Variant> &row, bool header, bool utf8 = true) {
    std::string out = "<tr>";
    for (auto &v : row)
        out += cellHtml(cellUtf8(v), header);
    out += "</tr>\n";
    return utf8 ? out : asciiOnly(out);
}

// The control characters a page cannot carry (parsers drop them, written
// as they are or as references): a value holding one is refused rather
// than changed.  Tabs and line ends are kept by the cell's style.
void refuseUnwritable(const ColumnDef &column, const Variant &v) {
    if (v.vt != VT_BSTR)
        return;
    for (char16_t ch : v.str)
        if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
            char code[8];
            snprintf(code, sizeof code, "0x%02X", (unsigned)ch);
            JetFail(JET_TYPE_MISMATCH, "The value of field '" + WideToUtf8(column.name) +
                                           "' holds the control character " + code +
                                           ", which an HTML page cannot hold.");
        }
}

const char kPageHead[] = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title></title></head>\n<body>\n";
const char kTableEnd[] = "</table>\n";
const char kPageEnd[] = "</body>\n</html>\n";

// The most of a page after a table's end that a record is written in
// place over (the record, then that rest again): a reader beside the writer
// may meet a page whose rest is being written, and a short rest is written
// at once. A longer one, a page of another program with much after the
// table, is written anew with each record and put in place as a whole.
constexpr size_t kInPlaceTail = 4096;

// The engine's number for a write the disk refused (not a read-only
// file): the driver reports it as a failed file operation.
constexpr long kJetWriteFailed = 3026;

[[noreturn]] void writeFailed(const std::string &path) {
    JetFail(kJetWriteFailed, "Cannot write the page '" + path + "': " + strerror(errno) + ".");
}

class HtmlSession : public ProviderSession {
public:
    explicit HtmlSession(std::string path) : path_(std::move(path)) { load(); }
    ~HtmlSession() override {
        if (fd_ >= 0)
            close(fd_);
    }

    std::vector<TableEntry> listTables() override {
        current();
        std::vector<TableEntry> out;
        for (auto &t : tables_)
            out.push_back(TableEntry{t.name, u"TABLE"});
        return out;
    }

    TableDef describeTable(const bstr &name) override {
        current();
        const HtmlTable &t = find(name);
        TableDef def;
        def.name = t.name;
        for (size_t i = 0; i < t.columns; ++i) {
            ColumnDef c;
            c.name = Utf8ToWide("F" + std::to_string(i + 1));
            c.type = adVarWChar;
            c.definedSize = 255;
            c.properties = {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
                            PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false}};
            def.columns.push_back(c);
        }
        if (notUtf8_)
            def.warnings.push_back(JetRecord(JET_BAD_FORMAT, notUtf8Text() + " each reads as '?'."));
        return def;
    }

    std::unique_ptr<RowCursor> openRows(const bstr &name) override {
        current();
        return std::make_unique<VectorCursor>(find(name).rows);
    }
    long countRows(const bstr &name) override {
        current();
        return (long)find(name).rows.size();
    }

    std::vector<PropertySpec> newColumnProperties() override { return {}; }

    void createTable(const TableDef &def) override {
        current();
        refuseNotUtf8();
        for (auto &t : tables_)
            if (t.name == def.name)
                JetFail(JET_TABLE_EXISTS, "Table '" + WideToUtf8(def.name) + "' already exists.");
        HtmlTable t;
        t.name = def.name;
        t.header = true;
        t.columns = def.columns.size();
        std::vector<Variant> names;
        for (auto &c : def.columns)
            names.push_back(Variant::Str(c.name));
        t.rows.push_back(std::move(names));
        tables_.push_back(std::move(t));
        if (!rewrite()) {
            int e = errno;
            load(); // the page as it stayed
            errno = e;
            writeFailed(path_);
        }
    }
    void dropTable(const bstr &name) override {
        current();
        size_t i = indexOf(name);
        refuseNotUtf8();
        tables_.erase(tables_.begin() + (long)i);
        if (!rewrite()) {
            int e = errno;
            load();
            errno = e;
            writeFailed(path_);
        }
    }
    // Columns are the table's own; nothing else is kept.
    void addColumn(const bstr &, const ColumnDef &) override { ReadOnlySession::refuse(); }
    void addIndex(const bstr &, const IndexDef &) override {}
    void checkValue(const bstr &, const std::vector<ColumnDef> &columns, size_t column, const Variant &value) override {
        refuseUnwritable(columns[column], value);
    }
    // A record is added before its table's end tag, every other byte of
    // the page kept as it was; the rows after it, in place.
    void insertRow(const bstr &table, const std::vector<ColumnDef> &, const std::vector<Variant> &values) override {
        current();
        adding_ = true;
        size_t ti = indexOf(table);
        refuseNotUtf8();
        std::vector<Variant> row = values;
        row.resize(tables_[ti].columns, Variant::Null());
        for (auto &v : row)
            if (v.vt != VT_BSTR && v.vt != VT_NULL && v.vt != VT_EMPTY)
                v = Variant::Str(Utf8ToWide(cellUtf8(v)));
        // A row refused for want of space stays refused, and so do those
        // after it: the page ends with the last whole row reported written.
        if (!failure_.empty())
            JetFail(kJetWriteFailed, failure_);
        if (fd_ < 0 || inPlace_ != ti || tail_.size() > kInPlaceTail) {
            addFirst(ti, row);
            return;
        }
        // In place: the row over the rest of the page, which follows it again.
        std::string bytes = rowHtml(row, false, utf8_);
        std::string tail = bytes + tail_;
        // Written to its end, so that a short write gives the system's
        // reason (a full disk), not an errno left by an earlier call.
        errno = 0;
        if (!WriteAllAt(fd_, tail.data(), tail.size(), (unsigned long long)end_)) {
            int e = errno ? errno : ENOSPC;
            // Back to the last whole row and the rest of the page.
            if (ftruncate(fd_, end_) == 0)
                (void)!pwrite(fd_, tail_.data(), tail_.size(), end_);
            errno = e;
            insertFailed();
        }
        tables_[ti].rows.push_back(std::move(row));
        end_ += (off_t)bytes.size();
        stale_ = true;
    }
    // The close reports a row that could not be written, as the other
    // kinds' closes do; the next table written starts afresh.
    void closeTable(const bstr &) override {
        if (adding_)
            mark_ = FileMark::of(path_); // the page as this writer left it
        adding_ = false;
        if (failure_.empty())
            return;
        std::string text = std::move(failure_);
        failure_.clear();
        JetFail(kJetWriteFailed, text);
    }
    long execute(const bstr &) override { JetFail(JET_BAD_NAME, "Commands are not understood by HTML tables."); }
    bstr quoteName(const bstr &name) override { return u"[" + name + u"]"; }

private:
    void load() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        // Taken before the page is read: a change while it is read makes
        // the next look read it again.
        mark_ = FileMark::of(path_);
        text_ = pageBytes(path_);
        Page page = parsePage(path_, text_);
        tables_ = std::move(page.tables);
        ends_ = std::move(page.ends);
        utf8_ = page.utf8;
        notUtf8_ = page.notUtf8;
        ownEnds_ = page.ownEnds;
        stale_ = false;
    }
    // The page as the file holds it now. It is read when the database is
    // opened, but its writer holds it only from the table's open: what
    // another writer wrote between is read again, and records are added to
    // that, not to the copy read before. While this session adds records
    // it holds the page, and the file is what it wrote.
    void current() {
        if (!adding_ && mark_.replacedAt(path_))
            load();
    }
    size_t indexOf(const bstr &name) {
        for (size_t i = 0; i < tables_.size(); ++i)
            if (tables_[i].name == name)
                return i;
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + WideToUtf8(name) +
                                  "'.");
    }
    HtmlTable &find(const bstr &name) { return tables_[indexOf(name)]; }

    std::string notUtf8Text() const {
        return "The page '" + path_ + "' names UTF-8 as its character set but holds " + std::to_string(notUtf8_) +
               (notUtf8_ == 1 ? " byte sequence that is" : " byte sequences that are") + " not UTF-8:";
    }
    // Written again, or written to in the character set it names, a page
    // holding bytes of another would have them changed or its new texts
    // read in that other set: it is refused as it is.
    void refuseNotUtf8() {
        if (notUtf8_)
            JetFail(JET_BAD_FORMAT, notUtf8Text() + " it is not written, so that nothing of it changes.");
    }
    [[noreturn]] void refuseInPlace() {
        JetFail(JET_BAD_FORMAT, "Records cannot be added to the page '" + path_ +
                                    "': its tables' markup does not show where a row added to this table would "
                                    "stand, so that every reader reads it there.");
    }

    // The first row added to a table since the page was read or written:
    // the page anew with the row before the table's end tag, and each
    // other byte as it was, put in place of the old page as a whole. The
    // page is read back before: the row must read as the table's last, and
    // every other row as it read.
    void addFirst(size_t ti, std::vector<Variant> &row) {
        if (stale_) {
            // Rows were added in place since text_ was read or written: the
            // page as it is now. Otherwise text_ is the file (this session
            // holds the page while it adds), and is not read again.
            bstr name = tables_[ti].name;
            load();
            ti = indexOf(name);
        }
        if (!ownEnds_ || ti >= ends_.size() || ends_[ti] == std::string::npos)
            refuseInPlace();
        const size_t at = ends_[ti];
        std::string bytes = rowHtml(row, false, utf8_);
        std::string text = text_.substr(0, at) + bytes + text_.substr(at);
        std::vector<HtmlTable> expected = tables_;
        expected[ti].rows.push_back(row);
        try {
            if (!sameRows(parsePage(path_, text).tables, expected))
                refuseInPlace();
        } catch (const ProviderError &) {
            refuseInPlace();
        }
        ReplaceFile f;
        if (!f.Open(path_.c_str()) || !f.Write(text.data(), text.size()) || !f.Commit())
            insertFailed();
        mark_ = FileMark::of(path_);
        tables_ = std::move(expected);
        text_ = std::move(text);
        for (auto &e : ends_)
            if (e != std::string::npos && e >= at)
                e += bytes.size();
        openInPlace(ti, at + bytes.size());
    }
    // Rows of `ti` are added from here on at `end` of the page in text_.
    void openInPlace(size_t ti, size_t end) {
        if (fd_ >= 0)
            close(fd_); // the page replaced, or held for another table
        fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        inPlace_ = ti;
        end_ = (off_t)end;
        tail_ = text_.substr(end);
        stale_ = false;
    }
    static bool sameRows(const std::vector<HtmlTable> &a, const std::vector<HtmlTable> &b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].name != b[i].name || a[i].rows.size() != b[i].rows.size())
                return false;
            for (size_t r = 0; r < a[i].rows.size(); ++r) {
                const auto &x = a[i].rows[r], &y = b[i].rows[r];
                auto text = [](const std::vector<Variant> &row, size_t c) {
                    return c < row.size() ? cellUtf8(row[c]) : std::string();
                };
                for (size_t c = 0; c < std::max(x.size(), y.size()); ++c)
                    if (text(x, c) != text(y, c))
                        return false;
            }
        }
        return true;
    }
    [[noreturn]] void insertFailed() {
        failure_ = "Cannot write the page '" + path_ + "': " + strerror(errno) + ".";
        JetFail(kJetWriteFailed, failure_);
    }
    // Writes the page anew in our own form (each table's end tag in ends_)
    // and keeps it open for records added to the last table. False with
    // errno set when the page could not be written (the old one stays).
    bool rewrite() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        std::string page = kPageHead;
        std::vector<size_t> ends;
        for (auto &t : tables_) {
            page += "<table>\n<caption>" + escaped(WideToUtf8(t.name)) + "</caption>\n";
            for (size_t r = 0; r < t.rows.size(); ++r)
                page += rowHtml(t.rows[r], t.header && r == 0);
            ends.push_back(page.size());
            page += kTableEnd;
        }
        page += kPageEnd;
        ReplaceFile f;
        if (!f.Open(path_.c_str()) || !f.Write(page.data(), page.size()) || !f.Commit())
            return false;
        mark_ = FileMark::of(path_);
        text_ = std::move(page);
        ends_ = std::move(ends);
        utf8_ = true;
        notUtf8_ = 0;
        ownEnds_ = true;
        stale_ = false;
        if (!tables_.empty())
            openInPlace(tables_.size() - 1, ends_.back());
        return true;
    }

    std::string path_;
    FileMark mark_; // the page tables_ holds
    bool adding_ = false; // records are being added, until the table's close
    std::vector<HtmlTable> tables_;
    // The page's bytes as read or written, and where each table's end tag
    // stands in them; rows added in place since make them stale.
    std::string text_;
    std::vector<size_t> ends_;
    bool stale_ = false;
    bool utf8_ = true;     // the page names UTF-8 as its character set
    size_t notUtf8_ = 0;   // runs of bytes that are not, in a page that names it
    bool ownEnds_ = true;  // a row added before a table's end tag reads as its last
    // Rows added in place: to table inPlace_, at end_, before tail_ (the
    // rest of the page).
    int fd_ = -1;
    size_t inPlace_ = 0;
    off_t end_ = 0;
    std::string tail_;
    std::string failure_;  // why a row could not be written, until the close
};

class HtmlProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        return std::make_unique<HtmlSession>(DataSourceOf(cs));
    }
    // A new page holds no table; an existing file is left alone.
    void createDatabase(const bstr &cs) override {
        std::string path = DataSourceOf(cs);
        std::string page = std::string(kPageHead) + kPageEnd;
        bool made = false;
        if (!WriteNewFile(path, page.data(), page.size(), false, &made)) {
            if (made)
                writeFailed(path);  // no part of a page stays behind
            if (errno == EEXIST)
                JetFail(JET_TABLE_EXISTS, "Database '" + path + "' already exists.");
            // A folder that is missing is a wrong path; a folder that
            // refuses the file (no permission, a full or read-only disk)
            // is told with the system's reason.
            if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == EISDIR)
                JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
            writeFailed(path);
        }
    }
};

} // namespace

std::shared_ptr<Provider> MakeHtmlProvider() { return std::make_shared<HtmlProvider>(); }

} // namespace ado
