// Writes a first corpus for the harnesses: one small table of each kind the
// library writes (through the data access interface) and an Excel workbook,
// each into <folder>/<harness name>/.  Access files are not written by the
// library; the Access harness takes any .mdb file as its seed.
#include "dataaccess/twkdat32.h"
#include "tests/dataaccess/xlswriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Field {
    const char *name;
    int type, length;
};

// A table of three records through the library; false when it refused.
bool writeTable(const char *type, const std::string &path, const char *table)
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
    DAT_SetProperty(h, "Mode", "WS", 0);
    bool ok = DAT_OpenTable(h) == 1;
    const char *rows[][3] = {{"Ann", "Leeds", "31"}, {"Bob", "York", "-42"}, {"Cy", "", "7"}};
    for (auto &row : rows) {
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
    fs::create_directories(out / "excel");
    std::ofstream(out / "excel" / "t.xls", std::ios::binary)
        << xlsFile({{"People", {{xText(u"Name"), xText(u"Count"), xText(u"Born")},
                                {xText(u"Ann"), xNum(31), xDate(29000)},
                                {xText(u"Bob"), xNum(-42), xDate(30000)}}}});
    return failures ? 1 : 0;
}
