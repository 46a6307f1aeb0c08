// Excel 97 workbooks (.xls) through FreeXL, read-only.  Every worksheet is
// a table named "<sheet>$"; its first row names the columns (an empty
// name becomes F<n>).  A column whose values are all numbers reads as
// numbers (adDouble), one of dates only as dates, any other as texts, its
// numbers then written with all their digits.
#include "platform/ado/files.h"

#include <freexl.h>

#include <cstdio>
#include <set>
#include <sys/stat.h>

namespace ado {

namespace {

// The most cells a worksheet of this format can have: a header that
// claims more is damaged.
constexpr unsigned kMaxRows = 65536;
constexpr unsigned kMaxColumns = 256;

struct Sheet {
    unsigned short index = 0;
    bstr name;
    unsigned rows = 0; // the header row and the data rows, trailing empty rows left out
    std::vector<bstr> columns;
    std::vector<DataType> types;
};

bool isNumber(const FreeXL_CellValue &v) { return v.type == FREEXL_CELL_INT || v.type == FREEXL_CELL_DOUBLE; }
bool isDate(const FreeXL_CellValue &v) {
    return v.type == FREEXL_CELL_DATE || v.type == FREEXL_CELL_DATETIME || v.type == FREEXL_CELL_TIME;
}
double numberOf(const FreeXL_CellValue &v) {
    return v.type == FREEXL_CELL_INT ? (double)v.value.int_value : v.value.double_value;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as a variant date.
bool dateOf(const FreeXL_CellValue &v, double &out) {
    if (!v.value.text_value)
        return false;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const char *t = v.value.text_value;
    if (v.type == FREEXL_CELL_TIME) {
        if (sscanf(t, "%d:%d:%d", &h, &mi, &s) != 3)
            return false;
        out = (h * 3600 + mi * 60 + s) / 86400.0;
        return true;
    }
    int n = sscanf(t, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n != 3 && n != 6)
        return false;
    out = DateFromParts(y, mo, d, h, mi, s);
    return true;
}

std::string cellText(const FreeXL_CellValue &v) {
    if (isNumber(v))
        return ShortestNumber(numberOf(v));
    if (v.type == FREEXL_CELL_NULL || !v.value.text_value)
        return std::string();
    return v.value.text_value;
}

class Workbook {
public:
    explicit Workbook(const std::string &path) : path_(path) {
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0)
            JetFail(JET_FILE_NOT_FOUND, "Could not find file '" + path + "'.");
        if (!S_ISREG(sb.st_mode))
            JetFail(JET_INVALID_PATH, "'" + path + "' is not a valid path.");
        const void *h = nullptr;
        if (freexl_open(path.c_str(), &h) != FREEXL_OK)
            bad();
        handle_.h = h_ = h;
        unsigned int n = 0, password = 0;
        if (freexl_get_info(h_, FREEXL_BIFF_SHEET_COUNT, &n) != FREEXL_OK || n > 0xFFFF)
            bad();
        if (freexl_get_info(h_, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
            JetFail(JET_BAD_FORMAT, "Could not decrypt file '" + path + "'.");
        std::set<bstr> names;
        for (unsigned i = 0; i < n; ++i) {
            Sheet s;
            s.index = (unsigned short)i;
            const char *name = nullptr;
            if (freexl_get_worksheet_name(h_, s.index, &name) != FREEXL_OK || !name)
                bad();
            s.name = Utf8ToWide(name) + u"$";
            if (!names.insert(s.name).second)
                continue;
            scan(s);
            sheets_.push_back(std::move(s));
        }
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    const std::vector<Sheet> &sheets() const { return sheets_; }
    const Sheet &sheet(const bstr &name) const {
        for (auto &s : sheets_)
            if (s.name == name)
                return s;
        JetFail(JET_NO_TABLE, "The Microsoft Jet database engine could not find the object '" + WideToUtf8(name) +
                                  "'.");
    }
    // The values of data row r (1-based below the header) of a sheet.
    std::vector<Variant> row(const Sheet &s, unsigned r) {
        select(s);
        std::vector<Variant> out;
        for (size_t c = 0; c < s.columns.size(); ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(h_, r, (unsigned short)c, &v) != FREEXL_OK || v.type == FREEXL_CELL_NULL) {
                out.push_back(Variant::Null());
                continue;
            }
            double d;
            if (s.types[c] == adDouble)
                out.push_back(Variant::R8(numberOf(v)));
            else if (s.types[c] == adDate && dateOf(v, d))
                out.push_back(Variant::Date(d));
            else {
                std::string t = cellText(v);
                out.push_back(t.empty() ? Variant::Null() : Variant::Str(Utf8ToWide(t)));
            }
        }
        return out;
    }

private:
    [[noreturn]] void bad() const {
        JetFail(JET_BAD_FORMAT, "External table '" + path_ + "' is not in the expected format.");
    }
    void select(const Sheet &s) {
        if (selected_ == s.index)
            return;
        if (freexl_select_active_worksheet(h_, s.index) != FREEXL_OK)
            bad();
        selected_ = s.index;
    }
    void scan(Sheet &s) {
        select(s);
        unsigned rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(h_, &rows, &cols) != FREEXL_OK || rows > kMaxRows || cols > kMaxColumns)
            bad();
        s.rows = 0;
        if (rows == 0 || cols == 0)
            return;
        std::vector<int> numbers(cols, 0), dates(cols, 0), others(cols, 0);
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(h_, r, c, &v) != FREEXL_OK)
                    bad();
                if (v.type == FREEXL_CELL_NULL)
                    continue;
                if ((v.type == FREEXL_CELL_TEXT || v.type == FREEXL_CELL_SST_TEXT) &&
                    (!v.value.text_value || !*v.value.text_value))
                    continue;
                s.rows = r + 1;
                if (r == 0) {
                    continue;
                }
                (isNumber(v) ? numbers : isDate(v) ? dates : others)[c]++;
            }
        std::set<bstr> used;
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            bstr name;
            if (freexl_get_cell_value(h_, 0, c, &v) == FREEXL_OK)
                name = Utf8ToWide(cellText(v));
            if (name.empty() || used.count(name))
                name = Utf8ToWide("F" + std::to_string(c + 1));
            used.insert(name);
            s.columns.push_back(name);
            bool onlyNumbers = numbers[c] > 0 && dates[c] == 0 && others[c] == 0;
            bool onlyDates = dates[c] > 0 && numbers[c] == 0 && others[c] == 0;
            s.types.push_back(onlyNumbers ? adDouble : onlyDates ? adDate : adVarWChar);
        }
    }

    // Closes the workbook also when the constructor gives up half-way.
    struct Handle {
        const void *h = nullptr;
        ~Handle() {
            if (h)
                freexl_close(h);
        }
    };
    std::string path_;
    Handle handle_;
    const void *h_ = nullptr;
    std::vector<Sheet> sheets_;
    int selected_ = -1;
};

class SheetCursor : public RowCursor {
public:
    SheetCursor(Workbook &wb, const Sheet &s) : wb_(wb), s_(s) {}
    bool next(std::vector<Variant> &row) override {
        if (at_ >= s_.rows)
            return false;
        row = wb_.row(s_, at_++);
        return true;
    }

private:
    Workbook &wb_;
    const Sheet &s_;
    unsigned at_ = 1; // below the header
};

class ExcelSession : public ReadOnlySession {
public:
    explicit ExcelSession(const std::string &path) : wb_(path) {}

    std::vector<TableEntry> listTables() override {
        std::vector<TableEntry> out;
        for (auto &s : wb_.sheets())
            out.push_back(TableEntry{s.name, u"TABLE"});
        return out;
    }

    TableDef describeTable(const bstr &name) override {
        const Sheet &s = wb_.sheet(name);
        TableDef def;
        def.name = s.name;
        for (size_t c = 0; c < s.columns.size(); ++c) {
            ColumnDef col;
            col.name = s.columns[c];
            col.type = s.types[c];
            col.definedSize = s.types[c] == adVarWChar ? 255 : 0;
            col.properties = {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
                              PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false}};
            def.columns.push_back(col);
        }
        return def;
    }

    std::unique_ptr<RowCursor> openRows(const bstr &name) override {
        return std::make_unique<SheetCursor>(wb_, wb_.sheet(name));
    }
    long countRows(const bstr &name) override {
        const Sheet &s = wb_.sheet(name);
        return s.rows > 1 ? (long)s.rows - 1 : 0;
    }

private:
    Workbook wb_;
};

class ExcelProvider : public Provider {
public:
    std::unique_ptr<ProviderSession> open(const bstr &cs, long) override {
        return std::make_unique<ExcelSession>(DataSourceOf(cs));
    }
    void createDatabase(const bstr &) override { ReadOnlySession::refuse(); }
};

} // namespace

std::shared_ptr<Provider> MakeExcelProvider() { return std::make_shared<ExcelProvider>(); }

} // namespace ado
