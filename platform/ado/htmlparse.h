// A page's tables as browsers lay them out, read from its file as a stream:
// the page is decoded as browsers decode it (a byte-order mark, else the
// character set a <meta> in its first 1,024 bytes names, Windows-1252 for
// a page that names none, ISO-8859-1 or US-ASCII), its tags read by the
// HTML tokenizer's rules, and its tables built by the tree builder's rules
// for tables (rows in any markup inside the table, text that stands in a
// table's markup moved out of it, a table started inside another's markup
// ending that one), each row's cells placed by the table model (a cell's
// rowspan and colspan cover slots that the cells after it skip).
//
// The parser holds no more of the page than its open elements and the row
// being read: a page of any length is read in one pass, in time that grows
// with its length alone.  A page it cannot lay out so (a row wider than a
// table holds, markup nested deeper than it follows, a table the page ends
// inside) is refused, naming the row and why.
#ifndef PLATFORM_ADO_HTMLPARSE_H
#define PLATFORM_ADO_HTMLPARSE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ado {
namespace html {

// The most columns a table's rows may span.
constexpr size_t kMaxColumns = 255;

// A PageParser's `wanted` that keeps the cell texts of every table.
constexpr size_t kEveryTable = (size_t)-2;

// A cell's text as a page shows it: white space runs made one blank, none
// at either end (nor a no-break space).
std::string Folded(const std::string &text);

// How a page's bytes are characters.
enum class Encoding { Utf8, Utf16LE, Utf16BE, Windows1252, Other };

struct Event {
    // Restart: the page is read again from its start (it named another
    // character set than it was read in): what came before counts no more.
    enum Kind { TableStart, Caption, Row, TableEnd, Restart };
    Event(Kind k = Row, size_t t = 0) : kind(k), table(t) {}
    Kind kind;
    size_t table;              // the page's tables counted from 0 in the order they start
    // Row: the text of each slot, "" for a slot no cell starts in (one a
    // span covers, or none at all), and whether a cell starts there.
    std::vector<std::string> cells;
    std::vector<bool> anchored;
    bool headerRow = false;        // Row: every cell a header cell (and one at least)
    std::string caption;           // Caption: its text as shown
    size_t endAt = std::string::npos; // TableEnd: where its own end tag stands; npos when none ended it
    // TableStart: where its start tag stands, where a reading of it alone
    // may start (in a page whose character set keeps no state between
    // characters; npos in another).
    size_t startAt = std::string::npos;
    bool formOpen = false; // TableStart: a <form> was open outside it
};

// Where a reading of one table starts: a TableStart event's startAt and
// formOpen, and the table's number.
struct Resume {
    size_t at;
    size_t table;
    bool formOpen;
};

// Why a page cannot be read: the text after "could not be read whole: ".
struct Refusal {
    std::string why;
};

class PageParser {
public:
    // Reads the page at `path` (opened here; a failure is thrown as a
    // Refusal with the system's reason in `why`).  Cell texts are kept for
    // the table numbered `wanted` only (npos: none), captions for all.
    // `charset`, when given, is the character set a first reading found
    // (charset()): the page is read in it from its start.
    // With `from`, the reading starts at that table's start tag (charset
    // given) and goes on from there.
    PageParser(const std::string &path, size_t wanted, const std::string &charset = "",
               const Resume *from = nullptr);
    ~PageParser();
    PageParser(const PageParser &) = delete;
    PageParser &operator=(const PageParser &) = delete;

    // The next event; false at the page's end.  Throws Refusal.
    bool next(Event &e);

    Encoding encoding() const;
    // The character set the page was read in, as its label names it
    // ("utf-8", "windows-1252", ...).
    const std::string &charset() const;
    // Byte sequences read as U+FFFD because they are no character of the
    // page's character set.
    size_t badSequences() const;
    // Where the first of them starts in the page's bytes.
    size_t firstBad() const;

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

} // namespace html
} // namespace ado

#endif
