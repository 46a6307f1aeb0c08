// HTML tables: every <table> of a page is a table, named by its caption or
// else "Table<n>" (n counting the page's tables from 1).  Without a header
// row (HDR=NO) the columns are F1, F2, ... and every value is a text, as a
// browser shows the cell (platform/ado/htmlparse.h reads the page as
// browsers do, a row at a time).
//
// A page is read once when it is opened, for its tables' names, widths and
// row counts, and again for each table's rows as they are asked for: it is
// never held in memory, whatever its length.
//
// A record added to a table is written before the table's end tag, every
// other byte of the page kept; the records after it in place, so a long
// table is not rewritten per record.  A table made or dropped writes the
// page anew in our own plain form: each table with its name as the
// caption, a header row of its field names, then one row per record,
// every value escaped, in UTF-8, a value whose white space a page would
// fold in a cell that keeps it.
#include "platform/ado/files.h"
#include "platform/ado/htmlparse.h"

#include "util/replacefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

[[noreturn]] void notWhole(const std::string &path, const std::string &why) {
    JetFail(JET_BAD_FORMAT, "The page '" + path + "' could not be read whole: " + why + ".");
}

// A page that is there and is a file, or the reason it cannot be read.
void checkPage(const std::string &path) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
    if (!S_ISREG(sb.st_mode))
        JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
}

// What a page holds of each table, read once.
struct TableInfo {
    bstr name;
    size_t columns = 0;
    long rows = 0;
    bool header = false;              // the first row holds the field names (a table we wrote)
    size_t end = std::string::npos;   // where its own end tag stands; npos when none ends it
    size_t source = std::string::npos; // its number in the page read; npos for a table not yet written
    size_t startAt = std::string::npos; // where a reading of it alone may start (html::Event::startAt)
    bool formOpen = false;
    std::vector<bstr> names;          // a new table's field names
};

struct Summary {
    std::vector<TableInfo> tables;
    html::Encoding encoding = html::Encoding::Utf8;
    std::string charset;
    size_t bad = 0; // byte sequences no UTF-8 in a page read as UTF-8
};

Summary summarize(const std::string &path) {
    checkPage(path);
    Summary s;
    try {
        html::PageParser p(path, std::string::npos);
        html::Event e;
        std::vector<std::string> captions;
        while (p.next(e)) {
            switch (e.kind) {
            case html::Event::Restart:
                s.tables.clear();
                captions.clear();
                break;
            case html::Event::TableStart:
                s.tables.emplace_back();
                s.tables.back().source = e.table;
                s.tables.back().startAt = e.startAt;
                s.tables.back().formOpen = e.formOpen;
                captions.emplace_back();
                break;
            case html::Event::Caption: captions[e.table] = e.caption; break;
            case html::Event::Row: {
                TableInfo &t = s.tables[e.table];
                t.columns = std::max(t.columns, e.cells.size());
                if (t.rows++ == 0)
                    t.header = e.headerRow;
                break;
            }
            case html::Event::TableEnd: s.tables[e.table].end = e.endAt; break;
            }
        }
        std::set<bstr> names;
        for (size_t i = 0; i < s.tables.size(); ++i) {
            bstr name = Utf8ToWide(captions[i]);
            if (name.empty() || names.count(name))
                name = Utf8ToWide("Table" + std::to_string(i + 1));
            names.insert(name);
            s.tables[i].name = name;
        }
        s.encoding = p.encoding();
        s.charset = p.charset();
        s.bad = p.badSequences();
        // A page in UTF-8 with bytes of another set is common (a Latin-1
        // letter pasted in) and is read as browsers read it, and told; in
        // any other set such bytes are damage, and the page is refused.
        if (s.bad && s.encoding != html::Encoding::Utf8)
            notWhole(path, "it holds bytes that are no character of its character set (" + s.charset +
                               "), the first at byte " + std::to_string(p.firstBad()));
    } catch (const html::Refusal &r) {
        notWhole(path, r.why);
    }
    return s;
}

// The rows of one table of a page, read from the file as they are asked
// for, each as wide as the table: from the table's start tag where a
// reading may start there, so that reading each of a page's tables costs
// the page's length once, not once a table.
class PageRows : public RowCursor {
public:
    PageRows(const std::string &path, const std::string &charset, const TableInfo &t)
        : path_(path), table_(t.source), columns_(t.columns) {
        try {
            html::Resume from{t.startAt, t.source, t.formOpen};
            parser_ = std::make_unique<html::PageParser>(path, table_, charset,
                                                         t.startAt == std::string::npos ? nullptr : &from);
        } catch (const html::Refusal &r) {
            notWhole(path, r.why);
        }
    }
    bool next(std::vector<Variant> &row) override {
        html::Event e;
        try {
            while (!done_ && parser_->next(e)) {
                if (e.table != table_)
                    continue;
                if (e.kind == html::Event::TableEnd)
                    done_ = true;
                if (e.kind != html::Event::Row)
                    continue;
                row.assign(columns_, Variant::Null());
                for (size_t c = 0; c < e.cells.size() && c < columns_; ++c)
                    if (e.anchored[c] && !e.cells[c].empty())
                        row[c] = Variant::Str(Utf8ToWide(e.cells[c]));
                return true;
            }
        } catch (const html::Refusal &r) {
            notWhole(path_, r.why);
        }
        done_ = true;
        return false;
    }

private:
    std::string path_;
    size_t table_, columns_;
    std::unique_ptr<html::PageParser> parser_;
    bool done_ = false;
};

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
    const char *keep = html::Folded(utf8) == utf8 ? "" : " style=\"white-space:pre-wrap\"";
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

// A row's markup, in UTF-8.
std::string rowHtml(const std::vector<Variant> &row, bool header) {
    std::string out = "<tr>";
    for (auto &v : row)
        out += cellHtml(cellUtf8(v), header);
    out += "</tr>\n";
    return out;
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


// Markup as the bytes of a page in `enc`: UTF-8 as it is, UTF-16 in the
// page's byte order, and in any other character set ASCII with a
// reference for every other character.
std::string inPageBytes(const std::string &utf8, html::Encoding enc) {
    if (enc == html::Encoding::Utf8)
        return utf8;
    if (enc != html::Encoding::Utf16LE && enc != html::Encoding::Utf16BE)
        return asciiOnly(utf8);
    std::string out;
    for (char16_t u : Utf8ToWide(utf8)) {
        char lo = (char)(u & 0xFF), hi = (char)(u >> 8);
        if (enc == html::Encoding::Utf16LE)
            out += lo, out += hi;
        else
            out += hi, out += lo;
    }
    return out;
}

// A row's cells as texts, without the empty ones that end it.
std::vector<std::string> rowTexts(const html::Event &e) {
    std::vector<std::string> out;
    for (size_t c = 0; c < e.cells.size(); ++c)
        out.push_back(e.anchored[c] ? e.cells[c] : std::string());
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}
std::vector<std::string> rowTexts(const std::vector<Variant> &row) {
    std::vector<std::string> out;
    for (auto &v : row)
        out.push_back(cellUtf8(v));
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// Whether the page `changed` reads as the page `before` with `row` added
// as the last row of table `ti`, every other row, caption and table as it
// read. Both are read side by side, a row at a time.
bool readsWithRow(const std::string &before, const std::string &changed, const Summary &s, size_t ti,
                  const std::vector<Variant> &row) {
    const size_t table = s.tables[ti].source;
    const long rows = s.tables[ti].rows;
    html::PageParser a(before, html::kEveryTable, s.charset), b(changed, html::kEveryTable, s.charset);
    html::Event x, y;
    long seen = 0;
    for (;;) {
        bool more = b.next(y);
        if (more && y.kind == html::Event::Row && y.table == table && seen++ == rows) {
            if (rowTexts(y) != rowTexts(row))
                return false;
            continue;
        }
        if (a.next(x) != more)
            return false;
        if (!more)
            return seen == rows + 1;
        if (x.kind != y.kind || x.table != y.table || x.caption != y.caption || rowTexts(x) != rowTexts(y))
            return false;
    }
}

class HtmlSession : public ProviderSession {
public:
    explicit HtmlSession(std::string path) : path_(std::move(path)) { load(); }
    ~HtmlSession() override { closeInPlace(); }

    std::vector<TableEntry> listTables() override {
        current();
        std::vector<TableEntry> out;
        for (auto &t : page_.tables)
            out.push_back(TableEntry{t.name, u"TABLE"});
        return out;
    }

    TableDef describeTable(const bstr &name) override {
        current();
        const TableInfo &t = page_.tables[indexOf(name)];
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
        if (page_.bad)
            def.warnings.push_back(JetRecord(JET_BAD_FORMAT, badText() + " each reads as '?'."));
        return def;
    }

    std::unique_ptr<RowCursor> openRows(const bstr &name) override {
        current();
        return rowsOf(indexOf(name));
    }
    long countRows(const bstr &name) override {
        current();
        return page_.tables[indexOf(name)].rows;
    }

    std::vector<PropertySpec> newColumnProperties() override { return {}; }

    void createTable(const TableDef &def) override {
        current();
        refuseBad();
        for (auto &t : page_.tables)
            if (t.name == def.name)
                JetFail(JET_TABLE_EXISTS, "Table '" + WideToUtf8(def.name) + "' already exists.");
        TableInfo t;
        t.name = def.name;
        t.header = true;
        t.columns = def.columns.size();
        t.rows = 1;
        for (auto &c : def.columns)
            t.names.push_back(c.name);
        page_.tables.push_back(std::move(t));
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
        refuseBad();
        page_.tables.erase(page_.tables.begin() + (long)i);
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
        refuseBad();
        std::vector<Variant> row = values;
        row.resize(page_.tables[ti].columns, Variant::Null());
        for (auto &v : row)
            if (v.vt != VT_BSTR && v.vt != VT_NULL && v.vt != VT_EMPTY)
                v = Variant::Str(Utf8ToWide(cellUtf8(v)));
        // A row refused for want of space stays refused, and so do those
        // after it: the page ends with the last whole row reported written.
        if (!failure_.empty())
            JetFail(kJetWriteFailed, failure_);
        if (fd_ < 0 || inPlace_ != ti || tailSize_ > kInPlaceTail) {
            addFirst(ti, row);
            return;
        }
        // In place: the row over the rest of the page, which follows it again.
        std::string bytes = inPageBytes(rowHtml(row, false), page_.encoding);
        std::string tail = bytes + tail_;
        // Written to its end, so that a short write gives the system's
        // reason (a full disk), not an errno left by an earlier call.
        errno = 0;
        if (!WriteAllAt(fd_, tail.data(), tail.size(), (unsigned long long)end_)) {
            int e = errno ? errno : ENOSPC;
            // Back to the last whole row and the rest of the page.
            if (ftruncate(fd_, (off_t)end_) == 0)
                (void)!pwrite(fd_, tail_.data(), tail_.size(), (off_t)end_);
            errno = e;
            insertFailed();
        }
        ++page_.tables[ti].rows;
        shiftEnds(end_, bytes.size());
        end_ += bytes.size();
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
        closeInPlace();
        // Taken before the page is read: a change while it is read makes
        // the next look read it again.
        mark_ = FileMark::of(path_);
        page_ = summarize(path_);
    }
    // The page as the file holds it now. It is read when the database is
    // opened, but its writer holds it only from the table's open: what
    // another writer wrote between is read again, and records are added to
    // that, not to what was read before. While this session adds records
    // it holds the page, and the file is what it wrote.
    void current() {
        if (!adding_ && mark_.replacedAt(path_))
            load();
    }
    size_t indexOf(const bstr &name) {
        for (size_t i = 0; i < page_.tables.size(); ++i)
            if (page_.tables[i].name == name)
                return i;
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + WideToUtf8(name) +
                                  "'.");
    }
    std::unique_ptr<RowCursor> rowsOf(size_t ti) {
        return std::make_unique<PageRows>(path_, page_.charset, page_.tables[ti]);
    }

    std::string badText() const {
        return "The page '" + path_ + "' names UTF-8 as its character set but holds " + std::to_string(page_.bad) +
               (page_.bad == 1 ? " byte sequence that is" : " byte sequences that are") + " not UTF-8:";
    }
    // Written again, or written to in the character set it names, a page
    // holding bytes of another would have them changed or its new texts
    // read in that other set: it is refused as it is.
    void refuseBad() {
        if (page_.bad)
            JetFail(JET_BAD_FORMAT, badText() + " it is not written, so that nothing of it changes.");
    }
    [[noreturn]] void refuseInPlace() {
        JetFail(JET_BAD_FORMAT, "Records cannot be added to the page '" + path_ +
                                    "': its tables' markup does not show where a row added to this table would "
                                    "stand, so that every reader reads it there.");
    }
    void shiftEnds(size_t at, size_t by) {
        for (auto &t : page_.tables)
            if (t.end != std::string::npos && t.end >= at)
                t.end += by;
    }
    // Bytes [from, to) of the page (to npos: its end) into `f`.
    bool copyPage(ReplaceFile &f, size_t from, size_t to) {
        int in = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        std::vector<char> buf(65536);
        bool ok = true;
        for (size_t at = from; ok && at < to;) {
            ssize_t got = pread(in, buf.data(), std::min(buf.size(), to - at), (off_t)at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = to == std::string::npos && got == 0;
                if (!ok && got == 0)
                    errno = EIO; // the page is shorter than it read
                break;
            }
            ok = f.Write(buf.data(), (size_t)got);
            at += (size_t)got;
        }
        int e = errno;
        close(in);
        errno = e;
        return ok;
    }

    // The first row added to a table since the page was read or written:
    // the page anew with the row before the table's end tag, and each
    // other byte as it was, put in place of the old page as a whole. The
    // new page is read back before: the row must read as the table's last,
    // and every other row as it read.
    void addFirst(size_t ti, const std::vector<Variant> &row) {
        const size_t at = page_.tables[ti].end;
        if (at == std::string::npos)
            refuseInPlace();
        std::string bytes = inPageBytes(rowHtml(row, false), page_.encoding);
        ReplaceFile f;
        if (!f.Open(path_.c_str()) || !copyPage(f, 0, at) || !f.Write(bytes.data(), bytes.size()) ||
            !copyPage(f, at, std::string::npos))
            insertFailed();
        bool same;
        try {
            same = readsWithRow(path_, f.TempPath(), page_, ti, row);
        } catch (const html::Refusal &) {
            same = false;
        }
        if (!same) {
            f.Discard();
            refuseInPlace();
        }
        if (!f.Commit())
            insertFailed();
        mark_ = FileMark::of(path_);
        ++page_.tables[ti].rows;
        shiftEnds(at, bytes.size());
        openInPlace(ti);
    }
    // Rows of `ti` are added from here on before its end tag, in place.
    void openInPlace(size_t ti) {
        closeInPlace(); // the page replaced, or held for another table
        fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            return;
        struct stat sb;
        inPlace_ = ti;
        end_ = page_.tables[ti].end;
        tail_.clear();
        tailSize_ = fstat(fd_, &sb) == 0 && (size_t)sb.st_size >= end_ ? (size_t)sb.st_size - end_ : SIZE_MAX;
        if (tailSize_ <= kInPlaceTail) {
            tail_.resize(tailSize_);
            if (pread(fd_, &tail_[0], tailSize_, (off_t)end_) != (ssize_t)tailSize_)
                tailSize_ = SIZE_MAX; // added with the page written anew
        }
    }
    void closeInPlace() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    [[noreturn]] void insertFailed() {
        failure_ = "Cannot write the page '" + path_ + "': " + strerror(errno) + ".";
        JetFail(kJetWriteFailed, failure_);
    }
    // Writes the page anew in our own form, each table's rows as the page
    // read them, and keeps it open for records added to the last table.
    // False with errno set when the page could not be written (the old
    // one stays).
    bool rewrite() {
        closeInPlace();
        ReplaceFile f;
        if (!f.Open(path_.c_str()))
            return false;
        std::string page = kPageHead;
        for (auto &t : page_.tables) {
            page += "<table>\n<caption>" + escaped(WideToUtf8(t.name)) + "</caption>\n";
            if (t.source == std::string::npos) {
                std::vector<Variant> names;
                for (auto &n : t.names)
                    names.push_back(Variant::Str(n));
                page += rowHtml(names, true);
            } else {
                PageRows rows(path_, page_.charset, t);
                std::vector<Variant> r;
                for (bool first = true; rows.next(r); first = false) {
                    page += rowHtml(r, t.header && first);
                    if (page.size() >= 65536) {
                        if (!f.Write(page.data(), page.size()))
                            return false;
                        page.clear();
                    }
                }
            }
            page += kTableEnd;
        }
        page += kPageEnd;
        if (!f.Write(page.data(), page.size()) || !f.Commit())
            return false;
        load();
        if (!page_.tables.empty())
            openInPlace(page_.tables.size() - 1);
        return true;
    }

    std::string path_;
    FileMark mark_; // the page page_ holds
    bool adding_ = false; // records are being added, until the table's close
    Summary page_;
    // Rows added in place: to table inPlace_, at end_, before the rest of
    // the page (tail_, when it is no longer than kInPlaceTail).
    int fd_ = -1;
    size_t inPlace_ = 0;
    size_t end_ = 0;
    size_t tailSize_ = 0;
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
