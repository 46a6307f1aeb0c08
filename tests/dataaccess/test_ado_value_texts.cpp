// Date, time and number texts of every form a user or another program
// gives (signs, hexadecimal, exponents, fractions to seven places at each
// edge of a day, years 1 and 9999, grouped digits under several locales),
// generated with a fixed seed, written to dBase, Paradox and Excel tables
// and judged by value_texts.py: each is stored as Python's datetime and
// decimal read it by the same rules, as dbfread, xlrd and pxlib find it,
// or refused naming its field.
#include "filedb.h"
#include "pxlibtable.h"
#include "readers.h"

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <fstream>
#include <sstream>

namespace {

const int kSeed = 125;

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string script() { return "/usr/bin/python3 '" SOURCE_DIR "/value_texts.py'"; }

// The texts value_texts.py makes of `what` ("dates" or "numbers").
std::vector<std::string> generated(const char *what, int n) {
    int rc = 0;
    std::string out = commandOutput(script() + " " + what + " " + std::to_string(kSeed) + " " + std::to_string(n), rc);
    if (rc == 3 << 8)
        return {};
    EXPECT_EQ(rc, 0) << out;
    return lines(out);
}

void save(const std::string &path, const std::vector<std::string> &rows) {
    std::ofstream f(path, std::ios::binary);
    for (auto &r : rows)
        f << r << '\n';
}

// The values of field V of a Paradox table as pxlib reads them, by the key
// in field K: "k0\t<the double>", empty for none.
std::vector<std::string> pxlibValues(const std::string &path) {
    std::vector<std::string> out;
    pxdoc_t *doc = PX_new();
    if (PX_open_file(doc, path.c_str()) < 0) {
        PX_delete(doc);
        return out;
    }
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    int keyLength = PX_get_field(doc, 0)->px_flen;
    pxfield_t *v = PX_get_field(doc, 1);
    for (int r = 0; r < PX_get_num_records(doc) && PX_get_record(doc, r, rec.data()); ++r) {
        char *key = nullptr;
        double d = 0;
        char buf[64] = "";
        if (PX_get_data_double(doc, rec.data() + keyLength, v->px_flen, &d) > 0) {
            std::ostringstream text; // in the C form, whatever the locale
            text.imbue(std::locale::classic());
            text.precision(17);
            text << d;
            snprintf(buf, sizeof buf, "%s", text.str().c_str());
        }
        if (PX_get_data_alpha(doc, rec.data(), keyLength, &key) > 0 && key) {
            out.push_back(std::string(key) + "\t" + buf);
            doc->free(doc, key);
        }
    }
    PX_close(doc);
    PX_delete(doc);
    return out;
}

// Writes each text as field V (of `type`) of a record keyed "k<i>" into the
// table `set` of a dBase, a Paradox and an Excel database in `dir`, and
// what each write said into "<kind>.<set>.outcome"; under the process's
// numeric locale `numeric` when one is given.
void writeEveryKind(const ScratchDir &dir, const std::string &set, int type, const std::vector<std::string> &texts,
                    const char *numeric = nullptr) {
    struct Kind {
        const char *code, *name;
        std::string path;
    } kinds[] = {{"XBS", "dbf", dir.path.string()}, {"PDX", "px", dir.path.string()},
                 {"XLS", "xls", dir.file(set + ".xls")}};
    for (auto &k : kinds) {
        SCOPED_TRACE(std::string(k.name) + " " + set);
        FileDb d(k.code, k.path, false); // in the C locale
        if (numeric) {
            ASSERT_NE(setlocale(LC_NUMERIC, numeric), nullptr) << numeric;
        }
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable(set.c_str(), "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 10);
        d.define("V", type, 0);
        std::vector<std::string> said;
        for (size_t i = 0; i < texts.size(); ++i) {
            d.set(1, "k" + std::to_string(i));
            d.set(2, texts[i]);
            bool written = DAT_WriteRecord(d.h) == 1;
            std::string message = DAT_GetStatusMessage(d.h);
            std::replace(message.begin(), message.end(), '\n', ' ');
            said.push_back(written ? "ok" : "refused\t" + message);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        save(dir.file(std::string(k.name) + "." + set + ".outcome"), said);
    }
    save(dir.file(set + ".px"), pxlibValues(dir.file(set + ".db")));
}

// What value_texts.py finds wrong in `dir`: nothing, or its lines.
std::string judged(const ScratchDir &dir) {
    int rc = 0;
    std::string out = commandOutput(script() + " check '" + dir.path.string() + "'", rc);
    return rc == 0 ? "" : out.empty() ? "exit " + std::to_string(rc) : out;
}

// A locale's files made from the system's sources into `dir` (LOCPATH),
// so that the test needs no locale installed; false when it cannot be.
bool makeLocale(const ScratchDir &dir, const std::string &name) {
    std::string source = name.substr(0, name.find('.'));
    std::string cmd = "localedef -i " + source + " -f UTF-8 '" + dir.file(name) + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Restores the locale and the environment a test changed.
struct LocaleKept {
    std::string lang = getenv("LANG") ? getenv("LANG") : "", locpath = getenv("LOCPATH") ? getenv("LOCPATH") : "";
    ~LocaleKept() {
        setenv("LANG", lang.c_str(), 1);
        setenv("LOCPATH", locpath.c_str(), 1);
        setlocale(LC_ALL, "C.UTF-8");
    }
};

} // namespace

TEST(AdoValueTexts, GeneratedDatesAndTimesStoredAsTheyReadOrRefusedNamingTheField) {
    std::vector<std::string> texts = generated("dates", 600);
    if (texts.empty())
        GTEST_SKIP() << "python3-dbfread or python3-xlrd is not installed";
    ScratchDir dir;
    save(dir.file("dates.txt"), texts);
    writeEveryKind(dir, "dates", DAT_FT_DATE, texts);
    EXPECT_EQ(judged(dir), "");
}

// Under each locale, named by the environment (as the programs, which set
// none, take it) and set by the process (as a caller may): one reading.
TEST(AdoValueTexts, GeneratedNumbersReadAsTheUsersLocaleWritesThemUnderEveryLocale) {
    std::vector<std::string> texts = generated("numbers", 300);
    if (texts.empty())
        GTEST_SKIP() << "python3-dbfread or python3-xlrd is not installed";
    LocaleKept kept;
    ScratchDir locales, dir;
    setenv("LOCPATH", locales.path.string().c_str(), 1);
    save(dir.file("numbers.txt"), texts);
    for (const char *name : {"C", "en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "de_CH.UTF-8"}) {
        std::string l = name;
        ASSERT_TRUE(l == "C" || makeLocale(locales, l)) << "localedef could not make " << l;
        std::string tag = l.substr(0, l.find('.'));
        // the environment's
        unsetenv("LC_ALL");
        unsetenv("LC_NUMERIC");
        setenv("LANG", name, 1);
        setlocale(LC_ALL, "C.UTF-8");
        save(dir.file("env_" + tag + ".locale"), {l});
        writeEveryKind(dir, "env_" + tag, DAT_FT_DOUBLE, texts);
        // the process's, the environment naming none
        setenv("LANG", "C", 1);
        save(dir.file("set_" + tag + ".locale"), {l});
        writeEveryKind(dir, "set_" + tag, DAT_FT_DOUBLE, texts, name);
        setlocale(LC_ALL, "C.UTF-8");
    }
    EXPECT_EQ(judged(dir), "");
}

// ---- the rules the generated texts check, one small table each

namespace {

// Writes `value` as field V of a new record keyed `key` of the open table:
// "" when written, else what the library said.
std::string written(DbHandle &d, const std::string &key, const std::string &value) {
    d.set(1, key);
    d.set(2, value);
    return DAT_WriteRecord(d.h) == 1 ? "" : std::string(DAT_GetStatusMessage(d.h));
}

} // namespace

// A time alone names no day: a date field (dBase D, Paradox Date) refuses
// it, naming the field, where it stored 30 December 1899; a day with a
// time a fraction short of midnight, or at midnight, keeps that day in a
// date field only when no time of day is left to lose.
TEST(AdoValueTexts, ADateFieldTakesADate) {
    struct Case {
        const char *text, *stored; // nullptr: refused naming the field
    } cases[] = {{"00:00:00", nullptr},       {"0:00", nullptr},
                 {"12:00:00", nullptr},       {"23:59:59.9999999", nullptr},
                 {"2023-12-25", "2023-12-25"}, {"2023-12-25 00:00:00.0004", "2023-12-25"},
                 {"1899-12-30", "1899-12-30"}, {"2023-12-25 23:59:59.9999999", nullptr}};
    ScratchDir dir;
    ASSERT_TRUE(WriteLibraryTable(dir.file("px.db"), "", {{"K", pxfAlpha, 10}, {"V", pxfDate, 4}}, {}));
    std::vector<std::string> dbf, px;
    {
        FileDb x("XBS", dir.path.string()), p("PDX", dir.path.string());
        ASSERT_EQ(x.openTable("dbf", "WS"), 1) << DAT_GetStatusMessage(x.h);
        x.define("K", DAT_FT_STRING, 10);
        x.define("V", DAT_FT_DATE, 0);
        ASSERT_EQ(p.openTable("px", "AS"), 1) << DAT_GetStatusMessage(p.h);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(c.text);
            std::string key = "k" + std::to_string(i);
            for (DbHandle *d : {(DbHandle *)&x, (DbHandle *)&p}) {
                std::string said = written(*d, key, c.text);
                if (c.stored) {
                    EXPECT_EQ(said, "");
                } else {
                    EXPECT_NE(said.find("field 'V'"), std::string::npos) << said;
                }
            }
            if (c.stored) {
                dbf.push_back(key + "|" + c.stored);
                px.push_back(key + "|" + c.stored);
            }
        }
        ASSERT_EQ(DAT_CloseTable(x.h), 1) << DAT_GetStatusMessage(x.h);
        ASSERT_EQ(DAT_CloseTable(p.h), 1) << DAT_GetStatusMessage(p.h);
    }
    std::vector<std::string> theirs;
    if (dbfreadRecords(dir.file("dbf.dbf"), theirs)) {
        EXPECT_EQ(theirs, dbf);
    }
    // pxlib: the day's number, 1 being 1 January 0001
    std::vector<std::string> library;
    pxdoc_t *doc = PX_new();
    ASSERT_GE(PX_open_file(doc, dir.file("px.db").c_str()), 0);
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    for (int r = 0; r < PX_get_num_records(doc) && PX_get_record(doc, r, rec.data()); ++r) {
        char *key = nullptr;
        long day = 0;
        int y = 0, m = 0, dd = 0;
        PX_get_data_alpha(doc, rec.data(), 10, &key);
        PX_get_data_long(doc, rec.data() + 10, 4, &day);
        PX_SdnToGregorian(day + PX_GregorianToSdn(1, 1, 1) - 1, &y, &m, &dd);
        char buf[16];
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, dd);
        library.push_back(std::string(key ? key : "") + "|" + buf);
        if (key)
            doc->free(doc, key);
    }
    PX_close(doc);
    PX_delete(doc);
    EXPECT_EQ(library, px);
}

// The numbers a dBase table stores are read in its own form whatever the
// process's locale: under a comma-decimal LC_NUMERIC every N value with
// decimals read as "not a number".
TEST(AdoValueTexts, StoredNumbersReadUnderACommaDecimalLocale) {
    LocaleKept kept;
    ScratchDir locales, dir;
    setenv("LOCPATH", locales.path.string().c_str(), 1);
    ASSERT_TRUE(makeLocale(locales, "de_DE.UTF-8"));
    {
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable("n", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 10);
        d.define("V", DAT_FT_DOUBLE, 0);
        int k = 0;
        for (const char *v : {"1.5", "-0.25", "1234567.125", "7"})
            EXPECT_EQ(written(d, "k" + std::to_string(++k), v), "");
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    FileDb d("XBS", dir.path.string());
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // read in the locale's form, as every value of a number is given
    EXPECT_EQ(d.rows("n"), (std::vector<std::string>{"k1|1,5", "k2|-0,25", "k3|1234567,125", "k4|7"}));
}

// A Paradox currency reads back as whole ten-thousandths in 64 bits: an
// amount beyond them is refused naming the field, not stored unreadable.
TEST(AdoValueTexts, AParadoxCurrencyTakesOnlyTheAmountsItReadsBack) {
    struct Case {
        const char *text;
        double stored; // 0: refused
    } cases[] = {{"12.34", 12.34},
                 {"-922337203685476", -922337203685476.0},
                 {"922337203685476.5", 922337203685476.5},
                 {"922337203685477", 0},
                 {"-922337203685477.5", 0},
                 {"1e300", 0}};
    ScratchDir dir;
    ASSERT_TRUE(WriteLibraryTable(dir.file("cy.db"), "", {{"K", pxfAlpha, 10}, {"V", pxfCurrency, 8}}, {}));
    std::vector<double> want;
    {
        FileDb p("PDX", dir.path.string());
        ASSERT_EQ(p.openTable("cy", "AS"), 1) << DAT_GetStatusMessage(p.h);
        for (auto &c : cases) {
            std::string said = written(p, "k", c.text);
            if (c.stored != 0) {
                EXPECT_EQ(said, "") << c.text;
                want.push_back(c.stored);
            } else {
                EXPECT_NE(said.find("field 'V'"), std::string::npos) << c.text << ": " << said;
            }
        }
        ASSERT_EQ(DAT_CloseTable(p.h), 1) << DAT_GetStatusMessage(p.h);
    }
    std::vector<double> got;
    pxdoc_t *doc = PX_new();
    ASSERT_GE(PX_open_file(doc, dir.file("cy.db").c_str()), 0);
    std::vector<char> rec((size_t)PX_get_recordsize(doc));
    for (int r = 0; r < PX_get_num_records(doc) && PX_get_record(doc, r, rec.data()); ++r) {
        double v = 0;
        PX_get_data_double(doc, rec.data() + 10, 8, &v);
        got.push_back(v);
    }
    PX_close(doc);
    PX_delete(doc);
    EXPECT_EQ(got, want);
    // and every one stored reads back through our reader
    FileDb p("PDX", dir.path.string());
    EXPECT_EQ(p.rows("cy").size(), want.size());
}

// A Paradox text defined wider than the 255 characters a text field holds
// becomes a memo: its long values are stored whole, not refused as a field
// that does not exist nor cut to a length the table never had.
TEST(AdoValueTexts, AParadoxTextWiderThanATextFieldKeepsItsValuesWhole) {
    ScratchDir dir;
    const std::string address(267, 'a'), street = std::string(254, 'b') + "cd";
    {
        FileDb p("PDX", dir.path.string());
        ASSERT_EQ(p.openTable("wide", "WS"), 1) << DAT_GetStatusMessage(p.h);
        p.define("K", DAT_FT_STRING, 10);
        p.define("Address", DAT_FT_STRING, 300);
        EXPECT_EQ(written(p, "1", address), "");
        EXPECT_EQ(written(p, "2", street), "");
        EXPECT_EQ(written(p, "3", "short"), "");
        ASSERT_EQ(DAT_CloseTable(p.h), 1) << DAT_GetStatusMessage(p.h);
    }
    FileDb p("PDX", dir.path.string());
    EXPECT_EQ(p.rows("wide"), (std::vector<std::string>{"1|" + address, "2|" + street, "3|short"}));
}

// Times alone in a worksheet show as times (a serial below 1 in a date
// format would show as a day of January 1900), and an append into another
// program's workbook keeps its time cells times and stores a text field's
// text as text ("007" is no 7), whatever the column held before.
TEST(AdoValueTexts, WorksheetTimesKeepATimeFormatAndTextsStayTexts) {
    ScratchDir dir;
    auto cellsOf = [&](const std::string &book, std::vector<std::string> &out) {
        int rc = 0;
        out = lines(commandOutput(script() + " cells '" + book + "'", rc));
        return rc == 0;
    };
    auto isTime = [](const std::string &cell) {
        std::string f = cell.substr(cell.rfind('|') + 1);
        return cell.compare(0, 5, "date|") == 0 && f.find_first_of("hH") != std::string::npos &&
               f.find_first_of("dDyY") == std::string::npos;
    };
    std::string book = dir.file("times.xls");
    {
        FileDb d("XLS", book, false);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 10);
        d.define("V", DAT_FT_DATE, 0);
        for (const char *v : {"09:30", "0:00", "23:59:59", "2023-12-25", "2023-12-25 09:30"})
            EXPECT_EQ(written(d, "k", v), "") << v;
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    std::vector<std::string> cells;
    if (!cellsOf(book, cells))
        GTEST_SKIP() << "python3-xlrd is not installed";
    ASSERT_EQ(cells.size(), 10u);
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(isTime(cells[(size_t)r * 2 + 1])) << cells[(size_t)r * 2 + 1];
    EXPECT_FALSE(isTime(cells[7])) << cells[7];
    EXPECT_FALSE(isTime(cells[9])) << cells[9];

    std::string codes = dir.file("codes.xls");
    ASSERT_EQ(system(("perl '" SOURCE_DIR "/make_workbook.pl' '" + codes + "' codes 2>&1").c_str()), 0);
    {
        FileDb d("XLS", codes);
        ASSERT_EQ(d.openTable("Codes$", "AS"), 1) << DAT_GetStatusMessage(d.h);
        flddesc code = d.info(1);
        d.set(1, "007");
        d.set(2, "10:15");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "12345678901234567890");
        d.set(2, "");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        d.set(1, "56.5");
        d.set(2, "");
        ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        // the column of numbers is a field of texts to its caller
        EXPECT_EQ(code.type, DAT_FT_STRING);
    }
    ASSERT_TRUE(cellsOf(codes, cells));
    ASSERT_GE(cells.size(), 8u);
    EXPECT_EQ(cells[0].substr(0, 11), "number|12.0");
    EXPECT_TRUE(isTime(cells[1])) << cells[1];
    EXPECT_TRUE(isTime(cells[3])) << cells[3];
    EXPECT_EQ(cells[4].substr(0, 9), "text|007|");
    EXPECT_TRUE(isTime(cells[5])) << cells[5];
    EXPECT_EQ(cells[6].substr(0, 26), "text|12345678901234567890|");
    // a number's own text stays a number
    EXPECT_EQ(cells[cells.size() - 2].substr(0, 11), "number|56.5") << cells[cells.size() - 2];
}

// Values appended under another program's columns of numbers, dates and
// times take each column's number format ("hh:mm" stays "hh:mm", not
// another time's format), and the cells that were there keep theirs; a
// text under them stays a text. Judged by xlrd's reading of the formats.
TEST(AdoValueTexts, AnAppendedValueTakesItsColumnsNumberFormat) {
    ScratchDir dir;
    std::string book = dir.file("formats.xls");
    ASSERT_EQ(system(("perl '" SOURCE_DIR "/make_workbook.pl' '" + book + "' formats 2>&1").c_str()), 0);
    {
        FileDb d("XLS", book);
        ASSERT_EQ(d.openTable("Formats$", "AS"), 1) << DAT_GetStatusMessage(d.h);
        const char *rows[][5] = {{"b", "10:15", "7.25", "2024-01-31", "2024-01-31 18:30"},
                                 {"c", "23:59", "100", "1999-12-31", "1999-12-31 00:01"}};
        for (auto &r : rows) {
            for (int i = 0; i < 5; ++i)
                d.set(i + 1, r[i]);
            ASSERT_EQ(DAT_WriteRecord(d.h), 1) << DAT_GetStatusMessage(d.h);
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    int rc = 0;
    std::vector<std::string> cells = lines(commandOutput(script() + " cells '" + book + "'", rc));
    if (rc != 0)
        GTEST_SKIP() << "python3-xlrd is not installed";
    ASSERT_EQ(cells.size(), 15u);
    auto format = [](const std::string &cell) { return cell.substr(cell.rfind('|') + 1); };
    auto kind = [](const std::string &cell) { return cell.substr(0, cell.find('|')); };
    const char *want[] = {"General", "hh:mm", "0.00", "dd/mm/yyyy", "m/d/yy h:mm"};
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 5; ++c) {
            const std::string &cell = cells[r * 5 + c];
            EXPECT_EQ(format(cell), want[c]) << "row " << r + 2 << ": " << cell;
            EXPECT_EQ(kind(cell), c == 0 ? "text" : c == 2 ? "number" : "date") << cell;
        }
    EXPECT_EQ(cells[5 + 1], "date|0.4270833333333333|hh:mm");
    EXPECT_EQ(cells[5 + 2], "number|7.25|0.00");
}

// A text longer than a worksheet's cell holds is cut to the cell's 32,767
// characters with warning 1005 naming its field and its record written, as
// a text longer than its field is in every kind, not refused by the cell
// with the same warning and the record dropped.
TEST(AdoValueTexts, ATextLongerThanACellIsCutAndItsRecordWritten) {
    ScratchDir dir;
    std::string book = dir.file("long.xls");
    const std::string longest(32767, 'x');
    {
        FileDb d("XLS", book, false);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        d.define("K", DAT_FT_STRING, 10);
        d.define("V", DAT_FT_STRING, 40000);
        for (size_t n : {(size_t)32767, (size_t)32768, (size_t)40000}) {
            SCOPED_TRACE(n);
            d.set(1, std::to_string(n));
            d.set(2, std::string(n, 'x'));
            int done = DAT_WriteRecord(d.h);
            if (n <= longest.size()) {
                EXPECT_EQ(done, 1) << DAT_GetStatusMessage(d.h);
                continue;
            }
            EXPECT_EQ(done, 0);
            EXPECT_EQ(DAT_GetStatus(d.h), 1005) << DAT_GetStatusMessage(d.h);
            flddesc f{};
            EXPECT_EQ(DAT_GetFieldInError(d.h, &f), 1);
            EXPECT_STREQ(f.name, "V");
        }
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
    }
    FileDb d("XLS", book);
    EXPECT_EQ(d.rows("T$"), (std::vector<std::string>{"32767|" + longest, "32768|" + longest, "40000|" + longest}));
}
