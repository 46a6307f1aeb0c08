// HTML tables through libxml2's HTML parser: every <table> of a page is a
// table, named by its caption or else "Table<n>" (n counting the page's
// tables from 1).  Without a header row (HDR=NO) the columns are F1, F2,
// ... and every value is a text, as the cells hold it with runs of white
// space made one blank (all of it kept in a cell styled to keep it).
//
// Written pages are our own plain form: each table with its name as the
// caption, a header row of its field names, then one row per record,
// every value escaped, in UTF-8, a value whose white space a page would
// fold in a cell that keeps it.  A change to the tables rewrites the page
// as a whole; a record added to the last table is written in place before
// the page's closing lines, so a long table is not rewritten per record.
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
#include <fcntl.h>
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

// The rows of one table: its own <tr> elements, directly or in a row
// group, never those of a table nested in a cell.
void collectRows(const xmlNode *n, HtmlTable &t) {
    for (const xmlNode *c = n; c; c = c->next) {
        if (isElement(c, "tr")) {
            std::vector<Variant> row;
            bool heads = true; // every cell a header cell
            for (const xmlNode *cell = c->children; cell; cell = cell->next) {
                if (!isElement(cell, "td") && !isElement(cell, "th"))
                    continue;
                heads = heads && isElement(cell, "th");
                std::string text = cellText(cell);
                row.push_back(text.empty() ? Variant::Null() : Variant::Str(Utf8ToWide(text)));
                for (long k = 1; k < spanOf(cell); ++k)
                    row.push_back(Variant::Null());
            }
            t.columns = std::max(t.columns, row.size());
            // A first row of header cells stays one when the page is
            // written again.
            if (t.rows.empty())
                t.header = heads && !row.empty();
            t.rows.push_back(std::move(row));
        } else if (isElement(c, "thead") || isElement(c, "tbody") || isElement(c, "tfoot")) {
            collectRows(c->children, t);
        }
    }
}

void findTables(const xmlNode *n, std::vector<const xmlNode *> &out) {
    for (const xmlNode *c = n; c; c = c->next) {
        if (isElement(c, "table"))
            out.push_back(c);
        if (c->type == XML_ELEMENT_NODE)
            findTables(c->children, out);
    }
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

// The end tags "</table" a page's text holds. A table's end tag is never
// left out of a page, so a page holding fewer than the tables its parser
// found was cut inside one (the parser closes what is open at the end
// without a word).
size_t tableEnds(const std::string &text) {
    size_t n = 0;
    for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 2))
        n += strncasecmp(text.c_str() + at + 2, "table", 5) == 0;
    return n;
}

std::vector<HtmlTable> readPage(const std::string &path) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
    if (!S_ISREG(sb.st_mode))
        JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
    std::string text;
    {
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
    }
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt)
        JetFail(JET_BAD_FORMAT, "External table '" + path + "' is not in the expected format.");
    htmlDocPtr doc;
    bool lostInput;
    {
        ParserErrors errors;
        doc = htmlCtxtReadMemory(ctxt, text.data(), (int)text.size(), path.c_str(), nullptr,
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
    if (halted) {
        xmlFreeDoc(doc);
        if (lostInput)
            notWhole(path, "it holds bytes that are no character of its character set");
        notWhole(path);
    }
    std::vector<const xmlNode *> found;
    findTables(xmlDocGetRootElement(doc), found);
    if (tableEnds(text) < found.size()) {
        xmlFreeDoc(doc);
        notWhole(path);
    }
    std::vector<HtmlTable> tables;
    std::set<bstr> names;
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
        collectRows(found[i]->children, t);
        for (auto &r : t.rows)
            r.resize(t.columns, Variant::Null());
        tables.push_back(std::move(t));
    }
    xmlFreeDoc(doc);
    return tables;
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

std::string rowHtml(const std::vector<Variant> &row, bool header) {
    std::string out = "<tr>";
    for (auto &v : row)
        out += cellHtml(cellUtf8(v), header);
    return out + "</tr>\n";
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
        if (!rewrite())
            writeFailed(path_);
    }
    void dropTable(const bstr &name) override {
        current();
        for (size_t i = 0; i < tables_.size(); ++i)
            if (tables_[i].name == name) {
                tables_.erase(tables_.begin() + (long)i);
                if (!rewrite())
                    writeFailed(path_);
                return;
            }
        find(name);
    }
    // Columns are the table's own; nothing else is kept.
    void addColumn(const bstr &, const ColumnDef &) override { ReadOnlySession::refuse(); }
    void addIndex(const bstr &, const IndexDef &) override {}
    void checkValue(const bstr &, const ColumnDef &column, const Variant &value) override {
        refuseUnwritable(column, value);
    }
    void insertRow(const bstr &table, const std::vector<ColumnDef> &, const std::vector<Variant> &values) override {
        current();
        adding_ = true;
        HtmlTable &t = find(table);
        std::vector<Variant> row = values;
        row.resize(t.columns, Variant::Null());
        for (auto &v : row)
            if (v.vt != VT_BSTR && v.vt != VT_NULL && v.vt != VT_EMPTY)
                v = Variant::Str(Utf8ToWide(cellUtf8(v)));
        // A row refused for want of space stays refused, and so do those
        // after it: the page ends with the last whole row reported written.
        if (!failure_.empty())
            JetFail(kJetWriteFailed, failure_);
        bool last = &t == &tables_.back();
        t.rows.push_back(row);
        if (!last || fd_ < 0) {
            if (!rewrite()) {
                t.rows.pop_back();
                insertFailed();
            }
            return;
        }
        // In place: the row over the closing lines, which follow it again.
        std::string bytes = rowHtml(row, false);
        std::string tail = bytes + kTableEnd + kPageEnd;
        if (pwrite(fd_, tail.data(), tail.size(), end_) != (ssize_t)tail.size()) {
            int e = errno ? errno : ENOSPC;
            t.rows.pop_back();
            // Back to the last whole row and the page's end.
            std::string closing = std::string(kTableEnd) + kPageEnd;
            if (ftruncate(fd_, end_) == 0)
                (void)!pwrite(fd_, closing.data(), closing.size(), end_);
            errno = e;
            insertFailed();
        }
        end_ += (off_t)bytes.size();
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
        tables_ = readPage(path_);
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
    HtmlTable &find(const bstr &name) {
        for (auto &t : tables_)
            if (t.name == name)
                return t;
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + WideToUtf8(name) +
                                  "'.");
    }
    [[noreturn]] void insertFailed() {
        failure_ = "Cannot write the page '" + path_ + "': " + strerror(errno) + ".";
        JetFail(kJetWriteFailed, failure_);
    }
    // Writes the page anew and keeps it open for records added to the last
    // table; `end_` is where that table's closing line starts. False with
    // errno set when the page could not be written (the old one stays).
    bool rewrite() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        std::string page = kPageHead;
        off_t end = 0;
        for (auto &t : tables_) {
            page += "<table>\n<caption>" + escaped(WideToUtf8(t.name)) + "</caption>\n";
            for (size_t r = 0; r < t.rows.size(); ++r)
                page += rowHtml(t.rows[r], t.header && r == 0);
            end = (off_t)page.size();
            page += kTableEnd;
        }
        page += kPageEnd;
        ReplaceFile f;
        if (!f.Open(path_.c_str()) || !f.Write(page.data(), page.size()) || !f.Commit())
            return false;
        mark_ = FileMark::of(path_);
        if (!tables_.empty()) {
            fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            end_ = end;
        }
        return true;
    }

    std::string path_;
    FileMark mark_; // the page tables_ holds
    bool adding_ = false; // records are being added, until the table's close
    std::vector<HtmlTable> tables_;
    int fd_ = -1;
    off_t end_ = 0;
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
