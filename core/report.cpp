/*
 * Turns a text template into pages of plain text. Characters pass through a lexer, a parser that
 * takes one template page at a time, and a layout step that queues drawing items in RPT_State.
 * RPT_NextItem hands the items out and parses further only when the queue is empty;
 * RPT_TextNextPage draws them on a character grid and returns it as text. RPT_WriteTextFile and
 * ExportReport send those pages to files. RPT_Init and RPT_TextStart have to run before the first
 * page is asked for, and RPT_Free releases the state.
 */
#include "core/report.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/twkex.h"
#include "util/replacefile.h"

// ======================================================================
// Template input, lexer and parser state
// ======================================================================

namespace {

// From T_HEADER on, the values must keep the order of kKeywords, because types and names are
// converted by adding or subtracting T_HEADER. A new keyword goes at the same place in both lists.
enum Tok {
    T_END = 0, T_NUMBER = 1, T_STRING = 2, T_PUNCT = 3, T_IDENT = 4,
    T_HEADER = 5, T_FOOTER, T_WRITE, T_WRITEAT, T_FONT, T_POP, T_TABLE, T_ENDTABLE, T_FIELD,
    T_LEFT, T_RIGHT, T_CENTER, T_ABSOLUTE, T_UNDERLINE, T_BOLD, T_PAGEBREAK, T_AUTOBREAK,
    T_FIELDS, T_HORIZLINE, T_HORIZONTAL, T_VERTICAL, T_BOTH, T_NONE
};

const char* const kKeywords[] = {
    "HEADER", "FOOTER", "WRITE", "WRITEAT", "FONT", "POP", "TABLE", "ENDTABLE", "FIELD",
    "LEFT", "RIGHT", "CENTER", "ABSOLUTE", "UNDERLINE", "BOLD", "PAGEBREAK", "AUTOBREAK",
    "FIELDS", "HORIZLINE", "HORIZONTAL", "VERTICAL", "BOTH", "NONE"};

// The largest number a template may give (positions, percentages, widths).
constexpr double kMaxNumber = 1e6;

// MAX_TOKEN counts characters after escapes are decoded. The negative codes share Token::type with
// the token kinds, so a type below zero means that the lexer failed.
enum { MAX_TOKEN = 254, MAX_FIELDS = 20, ERR_TOKEN_LONG = -1, ERR_STRING_OPEN = -3,
       ERR_UNEXPECTED = -5, ERR_PARSE = -6 };

// The first three values also index the header and footer arrays of RPT_State, which have one slot
// each for left, center and right.
enum Align { A_LEFT = 0, A_CENTER = 1, A_RIGHT = 2, A_ABSOLUTE = 3 };

struct TextItem {
    int align = A_LEFT;
    // Percentage of the available width; read only when align is A_ABSOLUTE.
    double pos = 0;
    int flags = 0;  // 1: underlined
    std::string text;
};

struct Table {
    bool noHoriz = false;
    bool noVert = false;
    int align = A_LEFT;
    double pos = 0;
    // Share of the block's width the table should fill; 0 keeps the columns at the widths their
    // contents ask for.
    double percent = 0;
    // One entry per column. A weight of 0 fixes the column at the width of its widest text; other
    // columns share the remaining space in proportion.
    std::vector<double> weights;
    std::vector<TextItem> headers;
    // All rows in one list, left to right and top to bottom: with n columns, cell k belongs to
    // column k % n.
    std::vector<TextItem> cells;
};

struct Block {
    // The next line of the flow goes at y + offset; offset returns to 0 on each new page while y
    // stays.
    double x, y, width, height, offset;
    double bottom; // where the flow must stop: the page's end, or the footer's band
};

struct Token {
    int type = T_END;
    // The line on which the token starts, which can differ from RPT_State::line once a string has
    // run over several lines.
    int line = 1;
    std::string text;
};

} // namespace

// Everything that must outlast one parsed page: the reading position, the current token, headers
// and footers, and the items. An item is in queue or in freeList, never in both, and freeState
// deletes the contents of both.
struct RPT_State {
    // input
    const char* mem = nullptr;
    size_t memPos = 0;
    FILE* file = nullptr;
    char chunk[64];
    size_t chunkLen = 0, chunkPos = 0;
    // One character given back by ungetChar; -1 means there is none.
    int pushback = -1;
    int line = 1;
    // lexer
    Token tok;
    std::string cachedIdent;
    int cachedType = T_IDENT;
    // layout
    bool hasHeader[3] = {false, false, false};
    bool hasFooter[3] = {false, false, false};
    // Kept from one template page to the next, so a header given once appears on later pages until
    // another replaces it or an empty text turns it off.
    TextItem header[3];
    TextItem footer[3];
    // The last entry is the block in use; each template page with body elements adds one.
    std::vector<Block> blocks;
    // Set at the template's end or after a failure; RPT_NextItem then hands out what is queued and
    // parses no more.
    bool ended = false;
    std::deque<RPT_Item*> queue;
    std::vector<RPT_Item*> freeList;
};

namespace {

// ---- input ----

int getChar(RPT_State* s)
{
    if (s->pushback >= 0) {
        int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    if (s->mem) {
        // Going through unsigned char keeps bytes above 127 positive, so none can be taken for EOF
        // or for the empty pushback mark.
        unsigned char c = static_cast<unsigned char>(s->mem[s->memPos]);
        // The position stays on the terminating zero, so further calls keep returning EOF.
        if (c == 0)
            return EOF;
        ++s->memPos;
        return c;
    }
    if (s->file) {
        if (s->chunkPos == s->chunkLen) {
            s->chunkLen = std::fread(s->chunk, 1, sizeof s->chunk, s->file);
            s->chunkPos = 0;
            if (s->chunkLen == 0)
                return EOF;
        }
        unsigned char c = static_cast<unsigned char>(s->chunk[s->chunkPos++]);
        return c == 0 ? EOF : c;
    }
    return EOF;
}

// Holds a single character: a second call before the next getChar would overwrite the first. EOF
// is not stored, so callers may pass back whatever they read.
void ungetChar(RPT_State* s, int c)
{
    if (c != EOF)
        s->pushback = c;
}

bool isWhite(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Underscore and # count as word characters, as do bytes above 126, so names such as A_1 stay one
// token.
bool isPunct(int c)
{
    if (c == '_' || c == '#')
        return false;
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Keywords match exactly, upper case included; other words become T_IDENT. The last word is
// remembered, so a run of equal words such as WRITE searches the table once.
int keywordType(RPT_State* s, const std::string& ident)
{
    if (ident == s->cachedIdent)
        return s->cachedType;
    int type = T_IDENT;
    for (int i = 0; i < static_cast<int>(sizeof kKeywords / sizeof kKeywords[0]); ++i)
        if (ident == kKeywords[i]) {
            // For example WRITE is entry 2, which gives 5 + 2 = 7, the value of T_WRITE.
            type = T_HEADER + i;
            break;
        }
    s->cachedIdent = ident;
    s->cachedType = type;
    return type;
}

// Reads the next token into s->tok; a negative type is a lexer failure.
void advance(RPT_State* s)
{
    Token& t = s->tok;
    t.text.clear();
    int c = getChar(s);
    while (c != EOF && isWhite(c)) {
        if (c == '\n')
            ++s->line;
        c = getChar(s);
    }
    t.line = s->line;
    if (c == EOF) {
        t.type = T_END;
        return;
    }
    if (c == '"') {
        bool cut = false;  // a \0 escape ends the text; the rest is still read
        for (;;) {
            c = getChar(s);
            if (c == EOF) {
                t.type = ERR_STRING_OPEN;
                return;
            }
            if (c == '"')
                break;
            if (c == '\n')
                ++s->line;
            if (c == '\\') {
                c = getChar(s);
                if (c == EOF) {
                    t.type = ERR_STRING_OPEN;
                    return;
                }
                if (c == '\n')
                    ++s->line;
                if (c == 'n') c = '\n';
                else if (c == 'r') c = '\r';
                else if (c == 'f') c = '\f';
                else if (c == '0') c = 0;
                else if (c >= '1' && c <= '9') {
                    // The escape is decimal with up to three digits: \65 gives A. The first
                    // character that is not a digit is given back and belongs to the text.
                    int v = c - '0';
                    for (int k = 0; k < 2; ++k) {
                        int d = getChar(s);
                        if (!isDigit(d)) {
                            ungetChar(s, d);
                            break;
                        }
                        v = v * 10 + (d - '0');
                    }
                    // Values wrap to one byte: \300 gives 300 - 256 = 44, a comma, and \256 gives
                    // 0, which ends the text like \0.
                    c = v % 256;
                }
            }
            if (c == 0)
                cut = true;
            // Tested before the character is added, so 254 characters pass and the 255th fails.
            // Characters after a \0 escape count as well.
            if (t.text.size() >= MAX_TOKEN) {
                t.type = ERR_TOKEN_LONG;
                return;
            }
            if (!cut)
                t.text.push_back(static_cast<char>(c));
            else
                t.text.push_back('\0');
        }
        // Shortens the text to the part before the first zero byte, dropping the filler added
        // after a cut.
        t.text.resize(std::strlen(t.text.c_str()));
        t.type = T_STRING;
        return;
    }
    // A minus sign starts a number only when a digit follows directly. Otherwise the digit test's
    // character is back in pushback and the sign is read as punctuation below.
    if (c == '-') {
        int d = getChar(s);
        ungetChar(s, d);
        if (isDigit(d)) {
            t.text.push_back('-');
            c = getChar(s);
        }
    }
    if (isDigit(c) || (!t.text.empty() && t.text[0] == '-')) {
        // Takes any mix of digits and points and stops without error at the rest: 12abc becomes
        // the number 12 followed by the word abc.
        while (c != EOF && (isDigit(c) || c == '.')) {
            if (t.text.size() >= MAX_TOKEN) {
                t.type = ERR_TOKEN_LONG;
                return;
            }
            t.text.push_back(static_cast<char>(c));
            c = getChar(s);
        }
        ungetChar(s, c);
        t.type = T_NUMBER;
        return;
    }
    bool punct = isPunct(c);
    // Collects characters of one class, so WRITE10 is a single word and two adjacent braces are a
    // single punctuation token. A quote always ends the run, because a string starts there.
    while (c != EOF && !isWhite(c) && c != '"' && isPunct(c) == punct) {
        if (t.text.size() >= MAX_TOKEN) {
            t.type = ERR_TOKEN_LONG;
            return;
        }
        t.text.push_back(static_cast<char>(c));
        c = getChar(s);
    }
    ungetChar(s, c);
    t.type = punct ? T_PUNCT : keywordType(s, t.text);
}

// ======================================================================
// Layout
// ======================================================================

class Layout {
public:
    Layout(RPT_Context* ctx) : c_(ctx), s_(ctx->state) {}

    // Without a callback every character counts cw wide, which suits the text grid; with one, only
    // the width it reports is used.
    double measure(const std::string& text)
    {
        if (c_->measure) {
            int w = 0, h = 0;
            c_->measure(c_->measureUser, text.c_str(), &w, &h);
            return w;
        }
        return static_cast<double>(text.size()) * c_->cw;
    }

    // Height kept free for a header or a footer: two lines and one rule, or 3 rows when lh and sb
    // are 1.
    double band() const { return 2.0 * c_->lh + c_->sb; }

    // Gives the left edge for a text of width w. With x0 0, width 78 and w 10, center gives 34 and
    // right gives 68; ABSOLUTE 25 gives 19.5 whatever the text's width.
    static double placeX(const TextItem& t, double x0, double width, double w)
    {
        switch (t.align) {
        case A_CENTER: return x0 + (width - w) / 2;
        case A_RIGHT: return x0 + width - w;
        case A_ABSOLUTE: return x0 + width * t.pos / 100;
        default: return x0;
        }
    }

    // Reuses an item from freeList before allocating, and resets a, b and text because a reused
    // item still holds old values. The result is already queued, so callers fill it in place.
    RPT_Item* newItem(int kind)
    {
        RPT_Item* item;
        if (!s_->freeList.empty()) {
            item = s_->freeList.back();
            s_->freeList.pop_back();
        } else {
            item = new RPT_Item;
        }
        item->kind = kind;
        item->a = item->b = 0;
        item->text[0] = '\0';
        s_->queue.push_back(item);
        return item;
    }

    // A whole number of the page; out-of-range values (a measure callback
    // or metrics of the caller's) are held at the int's ends, never cast
    // beyond them.
    static int whole(double v)
    {
        if (!(v == v))
            return 0;
        if (v >= static_cast<double>(INT_MAX))
            return INT_MAX;
        if (v <= static_cast<double>(INT_MIN))
            return INT_MIN;
        // The fraction is dropped towards zero, so 19.5 becomes column 19.
        return static_cast<int>(v);
    }

    void move(double x, double y)
    {
        RPT_Item* i = newItem(RPT_ITEM_MOVE);
        i->a = whole(x);
        i->b = whole(y);
    }
    void text(const std::string& t)
    {
        RPT_Item* i = newItem(RPT_ITEM_TEXT);
        size_t n = t.size() < size_t(RPT_MAX_ITEMTEXT) ? t.size() : size_t(RPT_MAX_ITEMTEXT);
        std::memcpy(i->text, t.data(), n);
        i->text[n] = '\0';
    }
    void hline(double len) { newItem(RPT_ITEM_HLINE)->a = whole(len); }
    void vline(double len) { newItem(RPT_ITEM_VLINE)->a = whole(len); }
    void pageEnd() { newItem(RPT_ITEM_PAGEEND); }
    void truncMark() { newItem(RPT_ITEM_TRUNC); }

    // An underline is a rule of the text's own width, one line height below it.
    void textAt(const TextItem& t, double x, double y)
    {
        move(x, y);
        text(t.text);
        if (t.flags & 1) {
            move(x, y + c_->lh);
            hline(measure(t.text));
        }
    }

    // Headers and footers are queued when a page is closed, after its body. On 66 rows with lh and
    // sb 1, headers land on row 0 and footers on row 64.
    void furniture(bool withPageEnd)
    {
        for (int i = 0; i < 3; ++i)
            if (s_->hasHeader[i])
                textAt(s_->header[i], placeX(s_->header[i], 0, c_->W, measure(s_->header[i].text)), 0);
        for (int i = 0; i < 3; ++i)
            if (s_->hasFooter[i])
                textAt(s_->footer[i], placeX(s_->footer[i], 0, c_->W, measure(s_->footer[i].text)),
                       c_->H - c_->sb - c_->lh);
        if (withPageEnd)
            pageEnd();
    }

    // Must run before anything calls block(), which reads the last entry without a check;
    // Parser::page does so before the first body element.
    void openBlock()
    {
        bool anyHeader = s_->hasHeader[0] || s_->hasHeader[1] || s_->hasHeader[2];
        bool anyFooter = s_->hasFooter[0] || s_->hasFooter[1] || s_->hasFooter[2];
        Block b;
        b.x = 0;
        b.width = c_->W;
        b.y = band();
        // With 66 rows and bands of 3, header and footer together leave a height of 60, while
        // bottom is 63 because y already starts at 3.
        b.height = c_->H - (anyHeader ? band() : 0) - (anyFooter ? band() : 0);
        b.offset = 0;
        // The block starts below the header band even without a header, so
        // its height alone does not say where a line would leave the page.
        b.bottom = c_->H - (anyFooter ? band() : 0);
        s_->blocks.push_back(b);
    }

    Block& block() { return s_->blocks.back(); }

    // Draws the furniture, ends the page and restarts the flow at the top of the same block, so a
    // long template page can yield several printed pages.
    void breakPage()
    {
        furniture(true);
        block().offset = 0;
    }

    // The flow's next y; a line that would pass the block's bottom goes on
    // a new page instead of landing below the page (and being printed over
    // its top).
    double flowY()
    {
        Block& b = block();
        double y = b.y + b.offset;
        // On 66 rows without a footer, 63 single lines fit: offset 62 puts the last on row 65, and
        // offset 63 breaks. Testing offset > 0 keeps a page too small for one line from breaking
        // again and again.
        if (y + c_->lh > b.bottom && b.offset > 0) {
            breakPage();
            y = b.y;
        }
        return y;
    }

    void write(const TextItem& t)
    {
        double y = flowY();
        Block& b = block();
        double w = measure(t.text);
        double x = placeX(t, b.x, b.width, w);
        move(x, y);
        text(t.text);
        b.offset += c_->lh;
        if (t.flags & 1) {
            move(x, y + c_->lh);
            hline(w);
            b.offset += c_->sb;
        }
    }

    // Places text at a percentage of the block's height and leaves offset alone, so later WRITE
    // lines continue as if it were not there. With y 3 and height 60, 50 gives row 33.
    void writeAt(double percent, const TextItem& t)
    {
        Block& b = block();
        double y = b.y + b.height * percent / 100;
        textAt(t, placeX(t, b.x, b.width, measure(t.text)), y);
    }

    void horizLine()
    {
        double y = flowY();
        Block& b = block();
        move(b.x, y);
        hline(b.width);
        // A rule takes sb of height, not a full line.
        b.offset += c_->sb;
    }

    // A table that cannot be laid out does not stop the report: a notice takes its place in the
    // flow and the reason goes to stderr.
    void failTable(const char* why)
    {
        std::fputs(why, stderr);
        TextItem t;
        t.text = "[ Could not format table ]";
        write(t);
    }

    // A cell or heading inside its column: shortened from the end while too
    // wide (one truncation mark per character removed), then placed.
    void cellText(const TextItem& t, int align, double x, double y, double width)
    {
        std::string s = t.text;
        double w = measure(s);
        // Each mark later makes RPT_TextNextPage report a cut page, and that is what makes
        // RPT_WriteTextFile try a wider one.
        while (!s.empty() && w > width) {
            s.pop_back();
            truncMark();
            w = measure(s);
        }
        if (s.empty())
            return;
        double dx = align == A_RIGHT ? width - w : align == A_CENTER ? (width - w) / 2 : 0;
        move(x + dx, y);
        text(s);
    }

    void table(const Table& tb)
    {
        const int n = static_cast<int>(tb.weights.size());
        const double sa = c_->sa;
        // nat holds the widest heading or cell of each column, width the final column widths.
        std::vector<double> nat(n, 0.0), width(n, 0.0);
        for (int i = 0; i < n && i < static_cast<int>(tb.headers.size()); ++i)
            nat[i] = measure(tb.headers[i].text);
        for (size_t k = 0; k < tb.cells.size(); ++k) {
            double w = measure(tb.cells[k].text);
            if (w > nat[k % n])
                nat[k % n] = w;
        }
        int decider = -1;
        double scale = 0;
        for (int i = 0; i < n; ++i) {
            if (tb.weights[i] != 0 && nat[i] > 0) {
                // The largest ratio of text width to weight wins, so every weighted column can
                // hold its text. Widths 10 and 30 with weights 1 and 2 give ratios 10 and 15;
                // scale 15 makes the columns 15 and 30.
                double r = nat[i] / tb.weights[i];
                if (decider < 0 || r > scale) {
                    decider = i;
                    scale = r;
                }
            }
        }
        bool allFixed = false;
        if (decider < 0) {
            if (tb.weights[0] != 0)
                scale = 0;
            else
                allFixed = true;
        }
        // Both sums start with the n + 1 gaps around the columns. fixed then gathers what may not
        // be stretched, total gathers everything.
        double fixed = (n + 1) * sa, total = (n + 1) * sa;
        for (int i = 0; i < n; ++i) {
            bool isFixed = allFixed || tb.weights[i] == 0;
            width[i] = isFixed ? nat[i] : tb.weights[i] * scale;
            if (isFixed)
                fixed += width[i];
            total += width[i];
        }
        Block& b = block();
        double available = b.width;
        // With a percentage the weighted columns are fitted to that width. Without one, fixed is
        // set to total, which makes the factor 1 and turns the next test into a check of the
        // table's natural width.
        if (tb.percent != 0)
            available = tb.percent / 100 * b.width;
        else
            fixed = total;
        if (fixed > available) {
            failTable("Failing table layout: fixed area too big\n");
            return;
        }
        // Only weighted columns absorb the difference. With 78 available, fixed 3 and total 48,
        // the factor is 75 / 45, so columns of 15 and 30 become 25 and 50 and the sum is 78 again.
        // A factor below 1 narrows them, and cellText then shortens what no longer fits.
        double factor = total == fixed ? 1.0 : (available - fixed) / (total - fixed);
        total = (n + 1) * sa;
        for (int i = 0; i < n; ++i) {
            if (!(allFixed || tb.weights[i] == 0))
                width[i] *= factor;
            total += width[i];
        }
        // Dropping the fraction keeps a rounding error, such as 78.0000001 against 78, from
        // refusing a table that fits.
        if (static_cast<long long>(total) > available) {
            failTable("Failing table layout: table too big?\n");
            return;
        }

        double xoff = 0;
        if (tb.align == A_RIGHT)
            xoff = b.width - total;
        else if (tb.align == A_CENTER)
            xoff = (b.width - total) / 2;
        // Rounds up, so 7 cells in 3 columns count as 3 rows.
        int rowsLeft = static_cast<int>((tb.cells.size() + n - 1) / n);
        // Without horizontal rules no space is kept for them, so rows follow each other at one
        // line height.
        const double sbr = tb.noHoriz ? 0 : c_->sb;
        // hh is the heading with the rules above and below it, 3 rows on the text grid; rp is one
        // row with the rule below it, 2 rows.
        const double hh = 2 * sbr + c_->lh;
        const double rp = sbr + c_->lh;

        // Starts a new page when the heading and two rows would not fit, so a heading is not left
        // alone at the foot of a page.
        if (b.y + b.offset + hh + 2 * rp > b.height)
            breakPage();

        size_t cell = 0;
        while (cell < tb.cells.size()) {
            double tx = b.x + xoff;
            double ty = b.y + b.offset;
            // Counts the rows that fit under the heading on this page. With height 66 and the
            // table starting at row 3, (66 - 6) / 2 gives 30.
            int s = whole((b.height - (ty + hh)) / rp);
            if (s > rowsLeft)
                s = rowsLeft;
            if (s <= 0) {
                // Not even one row fits here. Try a fresh page once; when a
                // fresh page cannot hold one either, the table never fits.
                if (b.offset != 0) {
                    breakPage();
                    continue;
                }
                failTable("Failing table layout: table too big?\n");
                return;
            }
            // Rules lie above the heading, below it and below each row, hence s + 2. With 30 rows
            // from row 3 the last one is at 3 + 31 * 2 = 65.
            if (!tb.noHoriz)
                for (int j = 0; j < s + 2; ++j) {
                    move(tx, ty + j * rp);
                    hline(total);
                }
            // Vertical rules must come after the horizontal ones, because the text grid turns a
            // dash into a plus only when a vertical rule crosses it later. Both are drawn before
            // the texts.
            if (!tb.noVert) {
                double x = tx;
                for (int i = 0; i <= n; ++i) {
                    move(x, ty);
                    vline(s * rp + hh);
                    if (i < n)
                        x += width[i] + sa;
                }
            }
            double y = ty + sbr;
            double x = tx + sa;
            // Runs for each page the table covers, so the headings are repeated at the top of
            // every part.
            for (int i = 0; i < n; ++i) {
                if (i < static_cast<int>(tb.headers.size()))
                    cellText(tb.headers[i], tb.headers[i].align, x, y, width[i]);
                x += width[i] + sa;
            }
            // Counts the heading; each row then adds rp, which leaves offset on the bottom rule.
            b.offset += rp;
            for (int r = 0; r < s; ++r) {
                y += rp;
                x = tx + sa;
                for (int i = 0; i < n && cell < tb.cells.size(); ++i, ++cell) {
                    // Cells take the alignment of their column's heading, and columns without a
                    // heading are left aligned.
                    int align = i < static_cast<int>(tb.headers.size()) ? tb.headers[i].align : A_LEFT;
                    cellText(tb.cells[cell], align, x, y, width[i]);
                    x += width[i] + sa;
                }
                b.offset += rp;
            }
            rowsLeft -= s;
            if (cell < tb.cells.size())
                breakPage();
        }
        // The rows advanced the flow to the table's bottom rule; step past it
        // so that what follows is not written over the rule (which would mark
        // the page as cut and fail the whole report).
        b.offset += sbr;
    }

private:
    RPT_Context* c_;
    RPT_State* s_;
};

// ======================================================================
// Parser. Every production leaves the current token at the first token
// after what it consumed.
// ======================================================================

bool isBlockStart(int type)
{
    return type == T_WRITE || type == T_WRITEAT || type == T_FONT || type == T_HORIZLINE || type == T_TABLE;
}

// Keeps no progress of its own: RPT_NextItem builds a new Parser for each template page, and it
// continues from the token and reading position in RPT_State.
class Parser {
public:
    explicit Parser(RPT_Context* ctx) : c_(ctx), s_(ctx->state), lay_(ctx) {}

    // Parses and lays out one template page. 0 or a negative result.
    int page()
    {
        // Reads the first token of the template or, on later calls, steps over the page break at
        // which the last call stopped.
        advance(s_);
        if (s_->tok.type < 0) {
            std::snprintf(c_->error, sizeof c_->error, "error - line %d: %d", s_->tok.line, s_->tok.type);
            return s_->tok.type;
        }
        while (s_->tok.type == T_HEADER) {
            int r = furnitureItem(true);
            if (r < 0)
                return r;
        }
        while (s_->tok.type == T_FOOTER) {
            int r = furnitureItem(false);
            if (r < 0)
                return r;
        }
        // A page without body elements opens no block, which is fine because furniture needs none.
        if (isBlockStart(s_->tok.type)) {
            lay_.openBlock();
            while (isBlockStart(s_->tok.type)) {
                int r = blockElement();
                if (r < 0)
                    return r;
            }
        }
        switch (s_->tok.type) {
        case T_PAGEBREAK:
            lay_.furniture(true);
            return 0;
        case T_AUTOBREAK:
            return 0;
        case T_END:
            // The last page gets its headers and footers but no page end, so no form feed follows
            // it in the text output.
            lay_.furniture(false);
            s_->ended = true;
            return 0;
        default:
            return unexpected();
        }
    }

private:
    int unexpected()
    {
        const Token& t = s_->tok;
        // The tokenizer's refusals are told in words: a number means nothing
        // to whoever wrote the template.
        if (t.type == ERR_TOKEN_LONG)
            std::snprintf(c_->error, sizeof c_->error,
                          "line %d - a text longer than %d characters, the most one text of a template holds",
                          t.line, MAX_TOKEN);
        else if (t.type == ERR_STRING_OPEN)
            std::snprintf(c_->error, sizeof c_->error, "line %d - a quote that is never closed", t.line);
        else if (t.type >= T_HEADER)
            std::snprintf(c_->error, sizeof c_->error, "line %d - unexpected token %s", t.line,
                          kKeywords[t.type - T_HEADER]);
        else
            std::snprintf(c_->error, sizeof c_->error, "line %d - unexpected token %d", t.line, t.type);
        return ERR_UNEXPECTED;
    }

    int number(double& v)
    {
        if (s_->tok.type != T_NUMBER)
            return unexpected();
        // Reads the leading valid part only, so a token such as 1.2.3 counts as 1.2.
        v = std::strtod(s_->tok.text.c_str(), nullptr);
        // Positions and sizes become whole numbers of the page: a number no
        // page could use is refused before any arithmetic runs out of range.
        if (!(std::fabs(v) <= kMaxNumber)) {
            std::snprintf(c_->error, sizeof c_->error, "line %d - number out of range", s_->tok.line);
            return ERR_PARSE;
        }
        advance(s_);
        return 0;
    }

    // LEFT | RIGHT | CENTER | ABSOLUTE number
    int align(TextItem& t, bool required)
    {
        switch (s_->tok.type) {
        case T_LEFT: t.align = A_LEFT; break;
        case T_RIGHT: t.align = A_RIGHT; break;
        case T_CENTER: t.align = A_CENTER; break;
        case T_ABSOLUTE:
            t.align = A_ABSOLUTE;
            advance(s_);
            // ABSOLUTE is followed by its position, and number already moves past it, so the
            // advance below must not run.
            return number(t.pos);
        default:
            // When the alignment is optional, the token is left for the next production and t
            // keeps its left default.
            return required ? unexpected() : 0;
        }
        advance(s_);
        return 0;
    }

    // Accepts the styles in any order and number; BOLD is read but sets no flag, so it does not
    // change the output.
    void styles(TextItem& t)
    {
        while (s_->tok.type == T_UNDERLINE || s_->tok.type == T_BOLD) {
            if (s_->tok.type == T_UNDERLINE)
                t.flags |= 1;
            advance(s_);
        }
    }

    int quoted(TextItem& t)
    {
        if (s_->tok.type != T_STRING)
            return unexpected();
        t.text = s_->tok.text;
        advance(s_);
        return 0;
    }

    // [align] {style} quoted-string, the alignment required or not.
    int textItem(TextItem& t, bool alignRequired)
    {
        int r = align(t, alignRequired);
        if (r < 0)
            return r;
        styles(t);
        return quoted(t);
    }

    // Reached with the current token on HEADER or FOOTER. A later entry with the same alignment
    // replaces the earlier one, and an empty text switches that position off.
    int furnitureItem(bool isHeader)
    {
        advance(s_);
        TextItem t;
        int r = textItem(t, true);
        if (r < 0)
            return r;
        // An absolute header or footer has no slot.
        if (t.align != A_ABSOLUTE) {
            (isHeader ? s_->header : s_->footer)[t.align] = t;
            (isHeader ? s_->hasHeader : s_->hasFooter)[t.align] = !t.text.empty();
        }
        return 0;
    }

    int blockElement()
    {
        // Saved because advance replaces the current token before the switch looks at it.
        int type = s_->tok.type;
        advance(s_);
        switch (type) {
        case T_WRITE: {
            TextItem t;
            int r = textItem(t, false);
            if (r < 0)
                return r;
            lay_.write(t);
            return 0;
        }
        case T_WRITEAT: {
            double at = 0;
            TextItem t;
            int r = number(at);
            // The text is read only if the number succeeded; otherwise the number's own error
            // message stands.
            if (r == 0)
                r = textItem(t, false);
            if (r < 0)
                return r;
            lay_.writeAt(at, t);
            return 0;
        }
        case T_FONT:
            // Accepted; fonts have no effect on the layout.
            if (s_->tok.type != T_POP && s_->tok.type != T_STRING)
                return unexpected();
            advance(s_);
            return 0;
        case T_HORIZLINE:
            lay_.horizLine();
            return 0;
        case T_TABLE:
            return table();
        default:
            std::snprintf(c_->error, sizeof c_->error, "parse_blocks %d: token %d not implemented\n",
                          s_->tok.line, type);
            return ERR_PARSE;
        }
    }

    // Reads rules, alignment, percentage, FIELDS with one weight per column, then the headings,
    // the cells and ENDTABLE, in this fixed order. The rule keyword names the lines that are kept:
    // HORIZONTAL switches the vertical ones off.
    int table()
    {
        Table tb;
        switch (s_->tok.type) {
        case T_HORIZONTAL: tb.noVert = true; break;
        case T_VERTICAL: tb.noHoriz = true; break;
        case T_BOTH: break;
        case T_NONE: tb.noHoriz = tb.noVert = true; break;
        default: return unexpected();
        }
        advance(s_);
        TextItem at;
        int r = align(at, true);
        if (r == 0)
            r = number(tb.percent);
        if (r < 0)
            return r;
        tb.align = at.align;
        tb.pos = at.pos;
        if (s_->tok.type != T_FIELDS)
            return unexpected();
        advance(s_);
        // At least one weight is required; Layout::table divides by the number of columns and
        // reads weights[0] without checking.
        if (s_->tok.type != T_NUMBER)
            return unexpected();
        while (s_->tok.type == T_NUMBER) {
            // The test comes before the weight is read, so 20 columns pass and a 21st is refused.
            if (static_cast<int>(tb.weights.size()) == MAX_FIELDS) {
                std::snprintf(c_->error, sizeof c_->error, "line %d - max %d fields exceeded", s_->tok.line,
                              MAX_FIELDS);
                return ERR_PARSE;
            }
            double weight = 0;
            if ((r = number(weight)) < 0)
                return r;
            tb.weights.push_back(weight);
        }
        while (s_->tok.type == T_HEADER) {
            // Keeps the headings from outnumbering the columns; fewer are allowed, and the last
            // columns then have none.
            if (tb.headers.size() == tb.weights.size()) {
                std::snprintf(c_->error, sizeof c_->error, "line %d - %d headers exceeded", s_->tok.line,
                              static_cast<int>(tb.weights.size()));
                return ERR_PARSE;
            }
            advance(s_);
            TextItem h;
            r = textItem(h, false);
            if (r < 0)
                return r;
            tb.headers.push_back(h);
        }
        while (s_->tok.type == T_FIELD) {
            advance(s_);
            TextItem f;
            styles(f);
            r = quoted(f);
            if (r < 0)
                return r;
            tb.cells.push_back(f);
        }
        if (s_->tok.type != T_ENDTABLE)
            return unexpected();
        advance(s_);
        // Layout has to wait for ENDTABLE, since the column widths depend on every cell.
        lay_.table(tb);
        return 0;
    }

    RPT_Context* c_;
    RPT_State* s_;
    Layout lay_;
};

// Moves the waiting items to freeList instead of deleting them, so ownership stays within the
// state.
void dropQueue(RPT_State* s)
{
    for (RPT_Item* i : s->queue)
        s->freeList.push_back(i);
    s->queue.clear();
}

// Accepts null, so a context that never had a template can be freed too.
void freeState(RPT_State* s)
{
    if (!s)
        return;
    if (s->file)
        std::fclose(s->file);
    for (RPT_Item* i : s->queue)
        delete i;
    for (RPT_Item* i : s->freeList)
        delete i;
    delete s;
}

} // namespace

// ======================================================================
// Formatter interface
// ======================================================================

int RPT_Version(char* buffer)
{
    std::sprintf(buffer, "Report Parser %s", RPT_VERSION);
    return 0;
}

// Overwrites the whole context without freeing a state it may hold. Call it on a new context or
// right after RPT_Free, as ExportReport::prepare does. The defaults describe a page of 78 by 66
// characters.
int RPT_Init(RPT_Context* ctx)
{
    *ctx = RPT_Context{};
    ctx->W = 78;
    ctx->H = 66;
    ctx->cw = 1;
    ctx->lh = 1;
    ctx->sa = 1;
    ctx->sb = 1;
    return 0;
}

int RPT_SetPageSize(RPT_Context* ctx, int width, int height)
{
    ctx->W = width;
    ctx->H = height;
    return 0;
}

int RPT_SetCharSize(RPT_Context* ctx, int charWidth, int lineHeight)
{
    ctx->cw = charWidth;
    ctx->lh = lineHeight;
    return 0;
}

int RPT_SetSpacing(RPT_Context* ctx, int sa, int sb)
{
    ctx->sa = sa;
    ctx->sb = sb;
    return 0;
}

void RPT_SetMeasureCallback(RPT_Context* ctx, RPT_MeasureFunc func, void* user)
{
    ctx->measure = func;
    ctx->measureUser = user;
}

// Each template starts with a new state: headers, queued items and an open file of the previous
// one are gone.
static RPT_State* freshState(RPT_Context* ctx)
{
    freeState(ctx->state);
    ctx->state = new RPT_State;
    ctx->error[0] = '\0';
    return ctx->state;
}

int RPT_SetTemplate(RPT_Context* ctx, const char* text)
{
    RPT_State* s = freshState(ctx);
    // Only the pointer is kept, and parsing happens page by page, so the caller's text must stay
    // alive and unchanged until the last item has been fetched. Null counts as an empty template.
    s->mem = text ? text : "";
    return 0;
}

int RPT_SetTemplateFile(RPT_Context* ctx, const char* path)
{
    RPT_State* s = freshState(ctx);
    s->file = path ? std::fopen(path, "rb") : nullptr;
    if (!s->file) {
        // Marks the state as finished, so a later RPT_NextItem returns -1 instead of parsing an
        // input that is not there.
        s->ended = true;
        std::snprintf(ctx->error, sizeof ctx->error, "Unable to open template file");
        return -2;
    }
    return 0;
}

int RPT_NextItem(RPT_Context* ctx, RPT_Item* item)
{
    RPT_State* s = ctx->state;
    if (!s)
        return -1;
    // A loop, because a template page can yield no items at all, for instance one that holds only
    // a FONT element.
    while (s->queue.empty()) {
        if (s->ended)
            return -1;
        Parser parser(ctx);
        int r = parser.page();
        if (r < 0) {
            // A failed page delivers nothing, and the report stops there.
            dropQueue(s);
            s->ended = true;
            return r;
        }
    }
    // The caller gets a copy and the item itself is recycled, so nothing the caller holds points
    // into the state.
    RPT_Item* front = s->queue.front();
    s->queue.pop_front();
    item->kind = front->kind;
    item->a = front->a;
    item->b = front->b;
    std::memcpy(item->text, front->text, sizeof item->text);
    s->freeList.push_back(front);
    return 0;
}

int RPT_Free(RPT_Context* ctx)
{
    freeState(ctx->state);
    *ctx = RPT_Context{};
    return 0;
}

// ======================================================================
// Text rendering
// ======================================================================

int RPT_TextStart(RPT_TextPage* page, int width, int height, RPT_Context* ctx)
{
    // Cleared before the size test, so a refused page keeps width 0 and RPT_TextNextPage then
    // returns -1 for it.
    std::memset(page, 0, sizeof *page);
    if (width <= 0 || height <= 0 ||
        static_cast<long long>(width) * height > RPT_MAX_CELLS) {
        std::snprintf(page->error, sizeof page->error, "Page size %d x %d is too large", width, height);
        return -6;
    }
    page->width = width;
    page->height = height;
    page->ctx = ctx;
    // One grid cell is one character here, so character size and spacing are set to 1 and any
    // earlier settings of the context are replaced.
    RPT_SetPageSize(ctx, width, height);
    RPT_SetCharSize(ctx, 1, 1);
    RPT_SetSpacing(ctx, 1, 1);
    return 0;
}

// Returns 0 for a page, -1 when there are no more, -5 for a page that lost text, or the parser's
// negative code. Items are taken up to the next page end; the rest stay queued for the next call.
int RPT_TextNextPage(RPT_TextPage* page, KPString& output)
{
    output = "";
    if (page->width <= 0 || page->ctx == nullptr)
        return -1;
    const int W = page->width, H = page->height;
    std::memset(page->grid, ' ', static_cast<size_t>(W) * H);
    page->truncated = 0;
    page->penX = page->penY = 0;
    page->error[0] = '\0';
    page->cut[0] = '\0';

    RPT_Item item;
    bool any = false, pageEnded = false;
    for (;;) {
        int r = RPT_NextItem(page->ctx, &item);
        if (r == -1) {
            // The end of the items closes a page that has begun; only a call that received no item
            // at all reports that there are no more pages.
            if (!any)
                return -1;
            break;
        }
        if (r < 0) {
            std::snprintf(page->error, sizeof page->error, "%s", page->ctx->error);
            return r;
        }
        any = true;
        if (item.kind == RPT_ITEM_PAGEEND) {
            pageEnded = true;
            break;
        }
        char* grid = page->grid;
        switch (item.kind) {
        case RPT_ITEM_MOVE:
            page->penX = item.a;
            page->penY = item.b;
            if (item.a < 0 || item.a >= W) {
                std::fprintf(stderr, "Warning: invalid move x %d\n", item.a);
                // A position off the page is reported and moved to the edge at 0, so the drawing
                // below always starts inside the grid.
                page->penX = 0;
            }
            if (item.b < 0 || item.b >= H) {
                std::fprintf(stderr, "Warning: invalid move y %d\n", item.b);
                page->penY = 0;
            }
            break;
        case RPT_ITEM_TEXT: {
            char* row = grid + static_cast<size_t>(page->penY) * W;
            for (int i = 0; item.text[i]; ++i) {
                int col = page->penX + i;
                bool past = col >= W;
                // Only the first problem of a page is described in cut; later ones still set
                // truncated.
                if ((past || row[col] != ' ') && page->cut[0] == '\0') {
                    if (past)
                        std::snprintf(page->cut, sizeof page->cut,
                                      "the text \"%.100s\" (%zu characters from column %d of line %d) runs past the "
                                      "page's %d columns",
                                      item.text, std::strlen(item.text), page->penX + 1, page->penY + 1, W);
                    else
                        std::snprintf(page->cut, sizeof page->cut,
                                      "the text \"%.100s\" would be written over other text at column %d of line %d",
                                      item.text, col + 1, page->penY + 1);
                }
                // The rest of the text is dropped here, since writing on would run into the next
                // row of the grid.
                if (past) {
                    page->truncated = 1;
                    break;
                }
                if (row[col] != ' ')
                    page->truncated = 1;
                row[col] = item.text[i];
            }
            break;
        }
        case RPT_ITEM_HLINE: {
            char* row = grid + static_cast<size_t>(page->penY) * W;
            // Rules stop at the page's edge without marking the page as cut; only texts do that.
            for (int i = 0; i < item.a && page->penX + i < W; ++i)
                row[page->penX + i] = '-';
            break;
        }
        case RPT_ITEM_VLINE:
            for (int i = 0; i < item.a && page->penY + i < H; ++i) {
                char& cell = grid[static_cast<size_t>(page->penY + i) * W + page->penX];
                // A dash already in the cell becomes a plus where the lines cross, which relies on
                // the table queuing its horizontal rules first.
                cell = cell == '-' ? '+' : '|';
            }
            break;
        case RPT_ITEM_TRUNC:
            page->truncated = 1;
            break;
        default:
            std::fprintf(stderr, "Warning: unknown type %d\n", item.kind);
            break;
        }
    }

    std::string text;
    int lastRow = -1;
    std::vector<int> lengths(static_cast<size_t>(H));
    for (int r = 0; r < H; ++r) {
        const char* row = page->grid + static_cast<size_t>(r) * W;
        int n = W;
        // Trailing blanks are removed from each row, and rows after the last one with content are
        // left out below; blank rows in between stay as empty lines.
        while (n > 0 && row[n - 1] == ' ')
            --n;
        lengths[static_cast<size_t>(r)] = n;
        if (n > 0)
            lastRow = r;
    }
    for (int r = 0; r <= lastRow; ++r) {
        text.append(page->grid + static_cast<size_t>(r) * W, static_cast<size_t>(lengths[static_cast<size_t>(r)]));
        text.push_back('\n');
    }
    // A blank page still gives one line, so it does not vanish from the output.
    if (lastRow < 0)
        text = "\n";
    if (pageEnded)
        text.push_back('\f');
    // Set before the truncation test, so a caller that gets -5 still has the page as far as it
    // could be drawn.
    output = text.c_str();
    if (page->truncated) {
        // Happens when a table cell was shortened: the item that marks this carries no text to
        // quote.
        if (page->cut[0] == '\0')
            std::snprintf(page->cut, sizeof page->cut, "a character was cut to fit the page's %d columns", W);
        std::snprintf(page->error, sizeof page->error, "Some text was truncated");
        return -5;
    }
    return 0;
}

int RPT_TextEnd(RPT_TextPage* page)
{
    std::memset(page, 0, sizeof *page);
    return 0;
}

namespace {

// Report files are text files: lines end with CR LF.
std::string withCrLf(const KPString& text)
{
    std::string out;
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p == '\n')
            out.push_back('\r');
        out.push_back(*p);
    }
    return out;
}

bool writeTextFd(int fd, const KPString& text)
{
    std::string out = withCrLf(text);
    return WriteAll(fd, out.data(), out.size());
}

} // namespace

// Each try is written beside the report and replaces it only when whole, so
// a failed try leaves an earlier report as it was.
int RPT_WriteTextFile(const char* path, const char* templateText, std::string* why)
{
    int result = 0;
    if (why != nullptr)
        why->clear();
    for (int attempt = 0; attempt < 11; ++attempt) {
        // The first try is 78 by 66. The others are 50 lines high and start at 132 columns,
        // growing by 25 each time up to 132 + 25 * 9 = 357.
        int width = attempt == 0 ? 78 : 132 + 25 * (attempt - 1);
        int height = attempt == 0 ? 66 : 50;
        ReplaceFile file;
        if (!file.Open(path))
            return RPT_E_WRITE;
        RPT_Context ctx;
        RPT_Init(&ctx);
        auto page = std::make_unique<RPT_TextPage>();
        if (why != nullptr)
            why->clear();
        result = RPT_TextStart(page.get(), width, height, &ctx);
        if (result == 0) {
            result = RPT_SetTemplate(&ctx, templateText);
            if (result != 0 && why != nullptr)
                *why = ctx.error;
        }
        KPString text;
        while (result == 0) {
            int r = RPT_TextNextPage(page.get(), text);
            // No more pages is a normal end, so result stays 0 and the file is committed, even if
            // the template produced no page.
            if (r == -1)
                break;
            if (r < 0) {
                // Prefers the precise description in cut; error only says in general that text was
                // lost.
                result = r;
                if (why != nullptr)
                    *why = page->cut[0] != '\0' ? page->cut : page->error;
                break;
            }
            std::string lines = withCrLf(text);
            if (!file.Write(lines.data(), lines.size()))
                result = RPT_E_WRITE;
        }
        RPT_TextEnd(page.get());
        RPT_Free(&ctx);
        if (result == 0 && !file.Commit())
            result = RPT_E_WRITE;
        // Only lost text is worth a wider page. Success and other failures end the loop, and if
        // the last try is still too narrow the result is -5.
        if (result != -5)
            break;
    }
    return result;
}

// Turns finished text into a template that prints it line by line. Blank lines at the end, form
// feeds among them, are dropped so they cause no extra pages.
KPString RPT_TextAsTemplate(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            // Accepts CR LF line ends too; the CR would otherwise end up as a character in the
            // WRITE text.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A last line without a line end is kept, but a text that ends with one does not gain
            // an empty line.
            if (i < text.size() || !line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += text[i];
        }
    }
    auto blank = [](const std::string& l) { return l.find_first_not_of(" \t\f") == std::string::npos; };
    while (!lines.empty() && blank(lines.back()))
        lines.pop_back();
    std::string out;
    for (std::string l : lines) {
        // A form feed starts the next page, as the writer put it.
        while (!l.empty() && l[0] == '\f') {
            out += "PAGEBREAK\n";
            l.erase(0, 1);
        }
        // A line longer than a template's text goes on in the next WRITE.
        size_t at = 0;
        // Runs at least once, so an empty line becomes WRITE \"\" and keeps its place on the page.
        do {
            // The split is made before the quotes are escaped, which fits the lexer's limit on
            // decoded characters. A line of 600 characters becomes pieces of 254, 254 and 92.
            std::string piece = l.substr(at, MAX_TOKEN);
            at += piece.size();
            out += "WRITE \"";
            for (char c : piece) {
                // Quotes and backslashes get a backslash, which the lexer removes again; a bare
                // quote would end the string.
                if (c == '"' || c == '\\')
                    out += '\\';
                // A NUL would end the text early.
                out += c == '\0' ? ' ' : c;
            }
            out += "\"\n";
        } while (at < l.size());
    }
    return KPString(out.c_str());
}

// ======================================================================
// ExportReport
// ======================================================================

ExportReport::ExportReport(const char* path, int width, int height)
    : fd_(-1), width_(width), height_(height), page_(nullptr)
{
    RPT_Init(&ctx_);
    if (path == nullptr)
        throw TWKEx("Export Report", "No file given");
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > RPT_MAX_CELLS)
        throw TWKEx("Export Report", "Page size too large");
    path_ = path;
    file_ = std::make_unique<ReplaceFile>();
    if (!file_->Open(path))
        throw TWKEx("Export Report", "Error opening file", path);
    // Borrowed from file_, which closes it; the destructor closes fd_ itself only when file_ is
    // empty.
    fd_ = file_->Fd();
    page_ = new RPT_TextPage;
    std::memset(page_, 0, sizeof *page_);
}

// Writes straight to the given descriptor, so pages appear there as they are made. The finished
// object owns the descriptor and closes it at the end, except for 0, 1 and 2, the standard
// streams.
ExportReport::ExportReport(int fd, int width, int height)
    : fd_(fd), width_(width), height_(height), page_(nullptr)
{
    RPT_Init(&ctx_);
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > RPT_MAX_CELLS)
        throw TWKEx("Export Report", "Page size too large");
    page_ = new RPT_TextPage;
    std::memset(page_, 0, sizeof *page_);
}

ExportReport::~ExportReport()
{
    RPT_Free(&ctx_);
    delete page_;
    if (file_)
        file_.reset(); // closes its own descriptor and drops the unfinished file
    else if (fd_ > 2)
        ::close(fd_);
}

// Lets one object export several templates: the previous state is freed before RPT_Init overwrites
// the context, and the page is reset to the object's size.
void ExportReport::prepare(int width, int height)
{
    RPT_Free(&ctx_);
    RPT_Init(&ctx_);
    RPT_TextStart(page_, width, height, &ctx_);
}

// Returns null on success, otherwise a text inside page_ that lasts until the next export or the
// object's end.
const char* ExportReport::run()
{
    KPString text;
    const char* failure = nullptr;
    for (;;) {
        int r = RPT_TextNextPage(page_, text);
        if (r == -1)
            break;
        // The failing page itself is not written, but the pages before it already are.
        if (r < 0) {
            failure = page_->error;
            break;
        }
        if (!writeTextFd(fd_, text)) {
            std::snprintf(page_->error, sizeof page_->error, "Error writing report");
            // The named file keeps what it held: nothing is committed.
            return page_->error;
        }
    }
    // A report exported to a named file replaces it once its pages are all
    // written (also when the template stopped early); a later export on the
    // same object goes on at the end of the file.
    if (file_) {
        bool done = file_->Commit();
        file_.reset();
        // Opened anew because file_ took its own descriptor with it. O_APPEND makes a later export
        // continue after this report, and the destructor closes this descriptor.
        fd_ = done ? ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        if (fd_ < 0) {
            std::snprintf(page_->error, sizeof page_->error, "Error writing report");
            return page_->error;
        }
    }
    return failure;
}

const char* ExportReport::ExportFile(const char* templatePath)
{
    prepare(width_, height_);
    if (RPT_SetTemplateFile(&ctx_, templatePath) < 0) {
        // Copied into the page so that both export methods return messages from the same place.
        // Returning here skips run, so a named file is not replaced.
        std::snprintf(page_->error, sizeof page_->error, "%s", ctx_.error);
        return page_->error;
    }
    return run();
}

const char* ExportReport::ExportText(const char* templateText)
{
    prepare(width_, height_);
    RPT_SetTemplate(&ctx_, templateText);
    return run();
}

KPString GetReportParserVersion()
{
    char buffer[64];
    RPT_Version(buffer);
    return KPString(buffer);
}
