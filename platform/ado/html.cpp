// HTML tables through libxml2's HTML parser, read-only: every <table> of a
// page is a table, named by its caption or else "Table<n>" (n counting
// the page's tables from 1).  Without a header row (HDR=NO) the columns
// are F1, F2, ... and every value is a text, as the cells hold it with
// runs of white space made one blank.
#include "platform/ado/files.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <set>
#include <sys/stat.h>

namespace ado {

namespace {

struct HtmlTable {
    bstr name;
    size_t columns = 0;
    std::vector<std::vector<Variant>> rows;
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

std::string cellText(const xmlNode *cell) {
    std::string raw, out;
    appendText(cell->children, raw);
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
            for (const xmlNode *cell = c->children; cell; cell = cell->next) {
                if (!isElement(cell, "td") && !isElement(cell, "th"))
                    continue;
                std::string text = cellText(cell);
                row.push_back(text.empty() ? Variant::Null() : Variant::Str(Utf8ToWide(text)));
                for (long k = 1; k < spanOf(cell); ++k)
                    row.push_back(Variant::Null());
            }
            t.columns = std::max(t.columns, row.size());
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

std::vector<HtmlTable> readPage(const std::string &path) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
    if (!S_ISREG(sb.st_mode))
        JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
    htmlDocPtr doc = htmlReadFile(path.c_str(), nullptr,
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc)
        JetFail(JET_BAD_FORMAT, "External table '" + path + "' is not in the expected format.");
    std::vector<const xmlNode *> found;
    findTables(xmlDocGetRootElement(doc), found);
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

class HtmlSession : public ReadOnlySession {
public:
    explicit HtmlSession(std::vector<HtmlTable> tables) : tables_(std::move(tables)) {}

    std::vector<TableEntry> listTables() override {
        std::vector<TableEntry> out;
        for (auto &t : tables_)
            out.push_back(TableEntry{t.name, u"TABLE"});
        return out;
    }

    TableDef describeTable(const bstr &name) override {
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
        return std::make_unique<VectorCursor>(find(name).rows);
    }
    long countRows(const bstr &name) override { return (long)find(name).rows.size(); }

private:
    const HtmlTable &find(const bstr &name) {
        for (auto &t : tables_)
            if (t.name == name)
                return t;
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + WideToUtf8(name) +
                                  "'.");
    }
    std::vector<HtmlTable> tables_;
};

class HtmlProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        return std::make_unique<HtmlSession>(readPage(DataSourceOf(cs)));
    }
    void createDatabase(const bstr &) override { ReadOnlySession::refuse(); }
};

} // namespace

std::shared_ptr<Provider> MakeHtmlProvider() { return std::make_shared<HtmlProvider>(); }

} // namespace ado
