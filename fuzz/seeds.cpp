// Writes a first corpus for the harnesses: one small table of each kind the
// library writes (through the data access interface) and an Excel workbook,
// each into <folder>/<harness name>/, and for the memo harnesses tables
// with their memo files (as those harnesses take them: an ending's number,
// the table's length, the table, the memo file): the library's dBase III
// table, FoxPro's and dBase IV's laid out here, and Paradox's by the
// Paradox library; the files an operator hands over, and journals of a
// commit left behind. Access files are not written by the library; the
// Access harness takes any .mdb file as its seed.
#include "dataaccess/twkdat32.h"
#include "fuzz/keyedtable.h"
#include "tests/dataaccess/pxlibtable.h"
#include "tests/dataaccess/xlswriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Field {
    const char *name;
    int type, length;
};

// A table of three records through the library, with a memo field when
// `memo` (dBase only); false when it refused.
bool writeTable(const char *type, const std::string &path, const char *table, bool memo = false)
{
    db *h = DAT_CreateDB();
    DAT_SetDBType(h, type);
    DAT_SetProperty(h, "Pathname", path.c_str(), 0);
    if (std::string(type) == "DTF")
        DAT_SetProperty(h, "HasNameHeader", "1", 0);
    bool fixed = std::string(type) == "FRF" || std::string(type) == "LSQ";
    if (fixed)
        DAT_SetProperty(h, "RecordSize", "60", 0);
    if (!fixed && !std::string(type).empty() && std::string(type) != "DTF" && !DAT_CheckDatabaseExists(h))
        DAT_CreateDatabase(h);
    DAT_OpenDatabase(h);
    DAT_SetProperty(h, "Tablename", table, 0);
    const Field fields[] = {{"Name", DAT_FT_STRING, 10}, {"Town", DAT_FT_STRING, 20}, {"Count", DAT_FT_INT32, 30}};
    for (const Field &f : fields) {
        DAT_CreateField(h, 0, f.name);
        flddesc d{};
        d.type = (uint8_t)(fixed ? DAT_FT_STRING : f.type);
        d.length = f.length;
        DAT_DefineField(h, 0, f.name, &d);
    }
    if (memo) {
        DAT_CreateField(h, 0, "Notes");
        flddesc d{};
        d.type = DAT_FT_STRING;
        d.length = 4000; // longer than a text field: a memo
        DAT_DefineField(h, 0, "Notes", &d);
    }
    DAT_SetProperty(h, "Mode", "WS", 0);
    bool ok = DAT_OpenTable(h) == 1;
    const char *rows[][3] = {{"Ann", "Leeds", "31"}, {"Bob", "York", "-42"}, {"Cy", "", "7"}};
    const std::string notes[] = {"short", std::string(300, 'n') + " a text of several hundred letters", ""};
    int r = 0;
    for (auto &row : rows) {
        if (memo)
            DAT_SetStringField(h, 4, nullptr, notes[r].c_str(), (int)notes[r].size(), 0);
        ++r;
        for (int i = 0; i < 3; ++i)
            DAT_SetStringField(h, i + 1, nullptr, row[i], (int)strlen(row[i]), 0);
        ok = DAT_WriteRecord(h) == 1 && ok;
    }
    if (!ok)
        fprintf(stderr, "%s: %s\n", type, DAT_GetStatusMessage(h));
    DAT_CloseTable(h);
    DAT_CloseDatabase(h);
    DAT_DeleteDB(h);
    return ok;
}

void putLow(std::string &b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * i));
}
void putHigh(std::string &b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + (size_t)i] = (char)(v >> (8 * (n - 1 - i)));
}

// A table file with one record of the given fields' bytes (the record
// after its deletion mark), header and field list laid out by hand.
std::string dbfBytes(unsigned char version, const std::vector<std::pair<std::string, int>> &fields,
                     const std::string &types, const std::string &record)
{
    bool visual = version == 0x30;
    size_t headerLength = 32 + 32 * fields.size() + 1 + (visual ? 263 : 0);
    std::string b(headerLength, '\0');
    b[0] = (char)version;
    b[1] = 126, b[2] = 12, b[3] = 15;
    putLow(b, 4, 1, 4);
    putLow(b, 8, headerLength, 2);
    putLow(b, 10, record.size() + 1, 2);
    b[29] = 0x03;
    int offset = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
        size_t at = 32 + 32 * i;
        b.replace(at, fields[i].first.size(), fields[i].first);
        b[at + 11] = types[i];
        putLow(b, at + 12, (uint64_t)offset, 4);
        b[at + 16] = (char)fields[i].second;
        offset += fields[i].second;
    }
    b[32 + 32 * fields.size()] = 0x0D;
    return b + " " + record + "\x1a";
}

// Visual FoxPro: a memo (its block number in 4 bytes) and the binary
// kinds, with a memo file of 64-byte blocks.
void foxProSeed(std::string &table, std::string &memo)
{
    std::string rec = "Ann     ";
    std::string num(4 + 4 + 8 + 8 + 8, '\0');
    putLow(num, 0, 8, 4);                    // the memo's block: the first after the 512-byte head
    putLow(num, 4, 42, 4);                   // integer
    putLow(num, 8, 123456, 8);               // currency
    putLow(num, 16, 2458121, 4);             // date and time: a Julian day
    putLow(num, 20, 3600000, 4);             //   and milliseconds
    double d = 2.5;
    uint64_t bits;
    memcpy(&bits, &d, 8);
    putLow(num, 24, bits, 8);                // double
    table = dbfBytes(0x30, {{"NAME", 8}, {"NOTE", 4}, {"QTY", 4}, {"PRICE", 8}, {"SEEN", 8}, {"RATE", 8}},
                     "CMIYTB", rec + num);
    memo.assign(512, '\0');
    putHigh(memo, 0, 9, 4);                  // the next free block
    putHigh(memo, 6, 64, 2);                 // the block size
    std::string block(64, '\0');
    putHigh(block, 0, 1, 4);
    putHigh(block, 4, 11, 4);
    block.replace(8, 11, "a memo text");
    memo += block;
}

// dBase IV: a memo block headed by its mark and length.
void dbase4Seed(std::string &table, std::string &memo)
{
    table = dbfBytes(0x8B, {{"NAME", 8}, {"NOTE", 10}, {"SINCE", 8}}, "CMD", "Bob            120261215");
    memo.assign(512, '\0');
    putLow(memo, 0, 2, 4);
    putLow(memo, 20, 512, 2);
    std::string block("\xff\xff\x08\x00", 4);
    block += std::string(4, '\0') + "a memo text\x1f";
    putLow(block, 4, 8 + 11, 4);
    block.resize(512, '\0');
    memo += block;
}

// One input of a memo harness.
std::string memoInput(int ending, const std::string &table, const std::string &memo)
{
    std::string b(5, '\0');
    b[0] = (char)ending;
    putLow(b, 1, table.size(), 4);
    return b + table + memo;
}

// The keyed table of the index harnesses (fuzz/keyedtable.h) and its
// index file: the first of `indexEndings` that it has.
bool keyedTableAndIndex(const char *type, const fs::path &work, const char *tableFile,
                        const std::vector<std::string> &indexEndings, std::string &table, std::string &index,
                        int &ending, long records = fuzz::kKeyedTableRecords)
{
    if (!fuzz::writeKeyedTable(type, work.string(), records))
        return false;
    auto bytes = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    table = bytes(work / tableFile);
    fs::path stem = work / fs::path(tableFile).stem();
    for (size_t e = 0; e < indexEndings.size(); ++e)
        if (fs::exists(stem.string() + "." + indexEndings[e])) {
            index = bytes(stem.string() + "." + indexEndings[e]);
            ending = (int)e;
            return !table.empty();
        }
    return false;
}

// The inputs of the index harnesses: a table with its index (as the memo
// harnesses take them) for the readers, the index alone after the byte
// that picks its ending and the table for the additions (the large
// table's too).
int indexSeeds(const fs::path &out)
{
    int failures = 0;
    const struct {
        const char *kind, *type, *file;
        std::vector<std::string> endings;
    } kinds[] = {{"dbase", "XBS", "T.dbf", {"mdx", "cdx"}}, {"paradox", "PDX", "T.db", {"px", "X02"}}};
    for (const auto &k : kinds) {
        fs::path work = fs::temp_directory_path() / ("fuzzseed-index-" + std::string(k.kind));
        fs::remove_all(work);
        fs::create_directories(work);
        std::string table, index;
        int ending = 0;
        if (keyedTableAndIndex(k.type, work, k.file, k.endings, table, index, ending)) {
            fs::create_directories(out / (std::string(k.kind) + "_index"));
            fs::create_directories(out / (std::string(k.kind) + "_append"));
            std::ofstream(out / (std::string(k.kind) + "_index") / k.kind, std::ios::binary)
                << memoInput(ending, table, index);
            std::ofstream(out / (std::string(k.kind) + "_append") / k.kind, std::ios::binary)
                << static_cast<char>(ending) << index;
        } else {
            ++failures;
        }
        fs::remove_all(work);
        fs::create_directories(work);
        if (keyedTableAndIndex(k.type, work, k.file, k.endings, table, index, ending,
                               fuzz::kLargeKeyedTableRecords))
            std::ofstream(out / (std::string(k.kind) + "_append") / (std::string(k.kind) + "-large"), std::ios::binary)
                << static_cast<char>(ending + (int)k.endings.size()) << index;
        else
            ++failures;
        fs::remove_all(work);
    }
    return failures;
}

// The inputs of the operator-file harnesses: a byte that picks the file,
// then the file, one for each example file and file of the example run.
// Pages and delimited files of the size users hand over, so that inputs
// reach what a small seed never does: a <meta> after the first 1,024 bytes
// that a page's character set is looked for in, a header row longer than
// 4,096 bytes, records past the reader's 64 KB window; rowspans, blocks,
// scripts and references in cells, UTF-16 and pages labelled ISO-8859-1.
std::string pageRows(int rows, bool utf8)
{
    std::string out;
    for (int r = 0; r < rows; ++r) {
        std::string n = std::to_string(r);
        out += "<tr><td>" + n + "</td>";
        switch (r % 6) {
        case 0: out += "<td rowspan=\"2\">Flat " + n + "</td><td><p>" + n + " Oxford Road</p><p>York</p></td>"; break;
        case 1: out += "<td>O&#146;Brien &amp; Sons<br>Leeds</td>"; break;
        case 2: out += "<td colspan=\"2\"><div>Unit " + n + "</div><div>Mill Lane</div></td>"; break;
        case 3: out += "<td>Ann<script>var x = '<td>" + n + "</td>';</script></td><td>&copy &euro;5 &#x20AC;</td>"; break;
        case 4: out += "<td><table><tr><td>inner " + n + "</td></tr></table>Hull</td><td>HU1</td>"; break;
        default: out += std::string("<td>") + (utf8 ? "Caf\xc3\xa9" : "Caf\xe9 \x80") + "</td><td><!-- note -->YO" + n + "</td>";
        }
        out += "</tr>\n";
    }
    return out;
}

void largeSeeds(const fs::path &out)
{
    fs::create_directories(out / "html");
    const std::string late = "<!-- " + std::string(1100, '-') + " x -->";
    std::ofstream(out / "html" / "large.html", std::ios::binary)
        << "<!DOCTYPE html>\n<html><head><title>Customers</title>" << late
        << "<meta charset=\"utf-8\"><style>td { padding: 2px }</style></head><body>\n"
        << "<table border=\"1\"><caption>customers</caption><thead><tr><th>Id</th><th>Town</th><th>Street</th></tr></thead>"
        << "<tbody>\n" << pageRows(1200, true) << "</tbody></table>\n<table><tr><td>x</td></tr></table></body></html>\n";
    std::ofstream(out / "html" / "latin1.html", std::ios::binary)
        << "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head><body>"
        << "<table>" << pageRows(120, false) << "</table></body></html>\n";
    std::string ascii = "<html><body><table>" + pageRows(200, true) + "</table></body></html>\n", wide = "\xff\xfe";
    for (char c : ascii)
        wide += std::string{c, '\0'};
    std::ofstream(out / "html" / "utf16.html", std::ios::binary) << wide;

    fs::create_directories(out / "delimited");
    std::string csv;
    for (int f = 0; f < 160; ++f)
        csv += (f ? "," : "") + std::string("\"Customer field with a long name ") + std::to_string(f) + "\"";
    csv += "\r\n";
    for (int r = 0; csv.size() < 3 * 65536; ++r) {
        std::string n = std::to_string(r);
        csv += n + ",\"O'Brien, " + n + "\",\"Flat 2\r\n40 Oxford Road\",\"say \"\"hi\"\"\",York,,\xe9\r\n";
    }
    std::ofstream(out / "delimited" / "large.csv", std::ios::binary) << csv;
}

void operatorSeeds(const fs::path &out)
{
    auto bytes = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto seed = [&](const char *harness, const std::string &name, int pick, const fs::path &from) {
        fs::create_directories(out / harness);
        std::ofstream(out / harness / name, std::ios::binary) << static_cast<char>(pick) << bytes(from);
    };
    // sortdata: the example data files in name order, as that harness counts
    // them
    const fs::path db = fs::path(QUORRA_SOURCE_DIR) / "examples/db";
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(db))
        if (e.is_regular_file() && e.path().extension() != ".csv")
            names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i)
        seed("sortdata", names[i], static_cast<int>(i), db / names[i]);
    // bagfile: even picks a bag file, odd the customer table
    const fs::path run = fs::path(QUORRA_SOURCE_DIR) / "tests/fixtures/app/demorun";
    seed("bagfile", "demo.bag", 0, run / "BDEMO.bag");
    seed("bagfile", "label.bag", 0, fs::path(QUORRA_SOURCE_DIR) / "tests/fixtures/baglabel/demo.bag");
    seed("bagfile", "customer.csv", 1, db / "customer.csv");
    // split: submission, bag, production file, output database
    seed("split", "DEMO.zep", 0, run / "DEMO.zep");
    seed("split", "BDEMO.bag", 1, run / "BDEMO.bag");
    seed("split", "DEMO.prd", 2, run / "DEMO.prd");
    seed("split", "sorted.csv", 3, run / "sorted.csv");
}

// The inputs of the journal harness: journals of one folder's commit as a
// killed run leaves them, in the harness's stand-ins for the private
// folder's name, place and identity. An odd first byte has the harness
// prove the text, so the recovery acts on it; the even one carries a proof
// that is not this user's, and must be left alone. The journals record the
// files' contents (version 5: each new file the 6 bytes "6 byte", each
// earlier one empty), but one of the version before, which records none.
void journalSeeds(const fs::path &out)
{
    auto journal = [](char flag, const std::string &question, bool contents = true) {
        std::string text;
        auto field = [&](const std::string &f) { text += f; text += '\0'; };
        // SHA-256 of "6 byte", and of nothing.
        const std::string hash = "be75471007ebfc09eb940c98e4f94f55b258d1c30ff56cb2bb58ae497bbd9fae";
        const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        for (const char *f : {contents ? "quorra-commit-5" : "quorra-commit-4", "quorrasort 4242 on host"})
            field(f);
        field(std::string(1, flag));
        field(question);
        for (const char *f : {"run-1", "1", "@S", "@J", "@D", "@I", "3"})
            field(f);
        // a file moved over one kept, a file removed and kept, a new file
        const char *lines[][4] = {{"M", "a", "a", "#quorra-old.0"},
                                  {"R", "", "b", "#quorra-old.1"},
                                  {"M", "#quorra-table", "sorted.csv", ""}};
        for (const auto &l : lines) {
            field(l[0]);
            field("0");
            for (int i = 1; i < 4; ++i)
                field(l[i]);
            for (int i = 0; i < 8; ++i)
                field(i == 2 ? "6" : "0");
            if (contents) {
                field(hash);
                field(l[3][0] != '\0' ? empty : "");
            }
        }
        field("end");
        return text;
    };
    fs::create_directories(out / "journal");
    const struct {
        const char *name;
        char flag;
        const char *question;
    } proven[] = {{"forward", '0', ""}, {"source-decides", '1', "DSN=QuorraTowns;table sorted"},
                  {"back", '2', ""}, {"settled", '3', ""}};
    for (const auto &p : proven)
        std::ofstream(out / "journal" / p.name, std::ios::binary) << '\1' << journal(p.flag, p.question);
    std::ofstream(out / "journal" / "forward-no-contents", std::ios::binary) << '\1' << journal('0', "", false);
    std::ofstream(out / "journal" / "not-proven", std::ios::binary)
        << '\0' << journal('0', "") << std::string(64, 'f') << '\0';
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    DAT_Initialise();
    fs::path out = argv[1];
    struct Kind {
        const char *harness, *type, *file;
        bool folder;
    } kinds[] = {{"delimited", "DTF", "t.csv", false}, {"fixed", "FRF", "t.dat", false},
                 {"linesequential", "LSQ", "t.txt", false}, {"dbase", "XBS", "T.dbf", true},
                 {"paradox", "PDX", "T.db", true},          {"html", "HTM", "t.html", false}};
    int failures = 0;
    for (const Kind &k : kinds) {
        fs::path work = fs::temp_directory_path() / ("fuzzseed-" + std::string(k.harness));
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path file = work / k.file;
        std::string table = k.folder ? fs::path(k.file).stem().string() : "T";
        if (!writeTable(k.type, k.folder ? work.string() : file.string(), table.c_str()) || !fs::exists(file)) {
            ++failures;
            continue;
        }
        fs::create_directories(out / k.harness);
        fs::copy_file(file, out / k.harness / k.file, fs::copy_options::overwrite_existing);
        fs::remove_all(work);
    }
    // The memo harnesses: the library's dBase III table, FoxPro's and dBase
    // IV's from above, and the Paradox library's table.
    auto bytes = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    fs::path work = fs::temp_directory_path() / "fuzzseed-memo";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::create_directories(out / "dbase_memo");
    fs::create_directories(out / "paradox_memo");
    if (writeTable("XBS", work.string(), "T", true) && fs::exists(work / "T.dbt"))
        std::ofstream(out / "dbase_memo" / "dbase3", std::ios::binary)
            << memoInput(0, bytes(work / "T.dbf"), bytes(work / "T.dbt"));
    else
        ++failures;
    fs::remove_all(work);
    fs::create_directories(work);
    // memos in the record alone, in a block shared by small texts, in
    // blocks of their own
    if (WriteLibraryParadoxTable((work / "T.db").string(), (work / "T.mb").string(),
                                 {{"a", std::string(5, 'm')}, {"b", std::string(60, 'm')}, {"c", std::string(3000, 'm')}}))
        std::ofstream(out / "paradox_memo" / "paradox", std::ios::binary)
            << memoInput(0, bytes(work / "T.db"), bytes(work / "T.mb"));
    else
        ++failures;
    fs::remove_all(work);
    std::string table, memo;
    foxProSeed(table, memo);
    std::ofstream(out / "dbase_memo" / "foxpro", std::ios::binary) << memoInput(1, table, memo);
    dbase4Seed(table, memo);
    std::ofstream(out / "dbase_memo" / "dbase4", std::ios::binary) << memoInput(0, table, memo);

    fs::create_directories(out / "excel");
    std::ofstream(out / "excel" / "t.xls", std::ios::binary)
        << xlsFile({{"People", {{xText(u"Name"), xText(u"Count"), xText(u"Born")},
                                {xText(u"Ann"), xNum(31), xDate(29000)},
                                {xText(u"Bob"), xNum(-42), xDate(30000)}}}});
    largeSeeds(out);
    operatorSeeds(out);
    journalSeeds(out);
    failures += indexSeeds(out);
    return failures ? 1 : 0;
}
