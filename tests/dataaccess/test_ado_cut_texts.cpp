// A text too long for its field is cut, its record written and the cut
// told (warning 1005), in every kind, also where the text fits the field in
// characters but not in the bytes of the table's code page: cut to the
// longest beginning of whole characters the field holds, never half of a
// character of several bytes. Generated texts (fixed seed) judged by
// cut_texts.py against dbfread, xlrd and pxlib's reading.
#include "filedb.h"
#include "pxlibtable.h"
#include "readers.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const int kSeed = 123;
const int kWidths[] = {3, 4, 5, 6, 7, 8};

std::string script() { return "/usr/bin/python3 '" SOURCE_DIR "/cut_texts.py'"; }

struct Given {
    std::string family;
    int width = 0;
    std::string bytes;
};

std::string fromHex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

std::string toHex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// The texts cut_texts.py makes, as its lines and as texts; none when
// python3 is missing.
std::vector<Given> generated(int n, std::string &lines) {
    int rc = 0;
    lines = commandOutput(script() + " texts " + std::to_string(kSeed) + " " + std::to_string(n), rc);
    std::vector<Given> out;
    if (rc != 0)
        return out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        out.push_back(Given{line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)), fromHex(line.substr(b + 1))});
    }
    return out;
}

void save(const std::string &path, const std::vector<std::string> &rows) {
    std::ofstream f(path, std::ios::binary);
    for (auto &r : rows)
        f << r << '\n';
}

// Defines the key and a text field of each width.
void defineFields(FileDb &d) {
    d.define("K", DAT_FT_STRING, 6);
    for (int w : kWidths)
        d.define(("T" + std::to_string(w)).c_str(), DAT_FT_STRING, w);
}

// An empty dBase III table of the fields defineFields defines, its code
// page the language driver `mark` names.
std::string dbfHeader(unsigned char mark) {
    std::vector<std::pair<std::string, int>> fields{{"K", 6}};
    for (int w : kWidths)
        fields.push_back({"T" + std::to_string(w), w});
    size_t headerLength = 32 + 32 * fields.size() + 1;
    int recordLength = 1;
    for (auto &f : fields)
        recordLength += f.second;
    std::string b(headerLength, '\0');
    b[0] = 0x03;
    b[1] = 124, b[2] = 1, b[3] = 1;
    b[8] = (char)(headerLength & 0xFF), b[9] = (char)(headerLength >> 8);
    b[10] = (char)(recordLength & 0xFF), b[11] = (char)(recordLength >> 8);
    b[29] = (char)mark;
    for (size_t i = 0; i < fields.size(); ++i) {
        size_t at = 32 + 32 * i;
        memcpy(&b[at], fields[i].first.data(), fields[i].first.size());
        b[at + 11] = 'C';
        b[at + 16] = (char)fields[i].second;
    }
    b[headerLength - 1] = 0x0D;
    return b + "\x1A";
}

// Writes the texts, each into the field of its width, and what each write
// said: "ok", "cut" (warning 1005 naming that field) or "refused".
std::vector<std::string> writeTexts(FileDb &d, const std::vector<Given> &texts) {
    std::vector<std::string> said;
    for (size_t i = 0; i < texts.size(); ++i) {
        d.set(1, std::to_string(i));
        for (size_t k = 0; k < sizeof kWidths / sizeof kWidths[0]; ++k)
            d.set((int)k + 2, kWidths[k] == texts[i].width ? texts[i].bytes : "");
        bool written = DAT_WriteRecord(d.h) == 1;
        std::string message = DAT_GetStatusMessage(d.h);
        std::replace(message.begin(), message.end(), '\n', ' ');
        flddesc f{};
        bool cut = !written && DAT_GetStatus(d.h) == 1005 && DAT_GetFullStatus(d.h) < 0 &&
                   DAT_GetFieldInError(d.h, &f) == 1 && f.name == "T" + std::to_string(texts[i].width);
        said.push_back(written ? "ok" : cut ? "cut" : "refused\t" + message);
    }
    return said;
}

// The text values of a Paradox table as pxlib reads them: "<key>\t<the
// bytes of its one text in hex>" a record.
std::vector<std::string> pxlibTexts(const std::string &path) {
    std::vector<std::string> columns, out;
    std::vector<std::vector<std::string>> rows;
    if (!ReadLibraryTable(path, columns, rows))
        return out;
    for (auto &row : rows) {
        std::string text;
        for (size_t i = 1; i < row.size(); ++i)
            text += row[i];
        out.push_back((row.empty() ? std::string() : row[0]) + "\t" + toHex(text));
    }
    return out;
}

} // namespace

TEST(AdoCutTexts, GeneratedTextsTooLongInTheTablesBytesAreCutAtAWholeCharacterAndTheirRecordsWritten) {
    std::string lines;
    std::vector<Given> texts = generated(150, lines);
    if (texts.empty())
        GTEST_SKIP() << "python3 is not installed";
    std::vector<Given> gbk, utf8;
    for (auto &t : texts)
        (t.family == "gbk" ? gbk : utf8).push_back(t);
    ScratchDir dir;
    {
        std::ofstream f(dir.file("texts.txt"), std::ios::binary);
        f << lines;
    }
    // dBase: a table in code page 936, where é, ü and à take two bytes, and
    // one in Windows-1252 taking UTF-8 texts as their bytes.
    for (const char *name : {"dbase_gbk", "dbase_utf8"}) {
        SCOPED_TRACE(name);
        // (0x7A: the language driver of code page 936; 0x57 Windows-1252's)
        dir.write(std::string(name) + ".dbf", dbfHeader(std::string(name) == "dbase_gbk" ? 0x7A : 0x57));
        FileDb d("XBS", dir.path.string());
        ASSERT_EQ(d.openTable(name, "AS"), 1) << DAT_GetStatusMessage(d.h);
        std::vector<std::string> said = writeTexts(d, std::string(name) == "dbase_gbk" ? gbk : utf8);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        save(dir.file(std::string(name) + ".outcome"), said);
    }
    {
        FileDb d("PDX", dir.path.string());
        ASSERT_EQ(d.openTable("paradox_utf8", "WS"), 1) << DAT_GetStatusMessage(d.h);
        defineFields(d);
        std::vector<std::string> said = writeTexts(d, utf8);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        save(dir.file("paradox_utf8.outcome"), said);
        save(dir.file("paradox_utf8.px"), pxlibTexts(dir.file("paradox_utf8.db")));
    }
    {
        FileDb d("XLS", dir.file("excel_utf8.xls"), false);
        ASSERT_EQ(DAT_OpenDatabase(d.h), 1) << DAT_GetStatusMessage(d.h);
        ASSERT_EQ(d.openTable("T", "WS"), 1) << DAT_GetStatusMessage(d.h);
        defineFields(d);
        std::vector<std::string> said = writeTexts(d, utf8);
        ASSERT_EQ(DAT_CloseTable(d.h), 1) << DAT_GetStatusMessage(d.h);
        save(dir.file("excel_utf8.outcome"), said);
    }
    int rc = 0;
    std::string out = commandOutput(script() + " check '" + dir.path.string() + "'", rc);
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 3)
        GTEST_SKIP() << "python3-dbfread or python3-xlrd is not installed";
    EXPECT_EQ(rc, 0) << out;
}
