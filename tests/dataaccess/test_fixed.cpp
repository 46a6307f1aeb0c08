// Fixed-record, line-sequential, delimited fixed-record and run-length
// files through the exported interface.
#include "dataaccess/datint.h"
#include "testutil.h"
#include "tests/filesizelimit.h"

#include <string>
#include <sys/stat.h>
#include <vector>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// The tests here drive record-file tables through the handle calls and check return values, status
// numbers and the exact bytes on disk. A Table sets up a handle with its path and fields but
// leaves the table itself unopened; the test opens it in a mode such as "WS" or "RS", then writes,
// reads or moves. Blocks end a writing handle's life before the file is inspected or reopened. A
// call that returns 0 is followed by a status check, where 13 means the end and 10 a system error.
// TMPDIR, the record limit and descriptor 0 are process-wide, so tests that change them restore
// them.
struct Field {
    const char *name;
    int length;
    int start; // 0: placed after the others
};

// A handle of the given type on one file, with fields defined.
struct Table : TableHandle {
    // Properties go in before DAT_OpenDatabase and fields after it, once the table name is set.
    // The table is left closed, so a test can still change properties or call open with the mode
    // it needs. A null recordSize or header leaves that property unset, which is different from
    // passing "0".
    Table(const char *type, const std::string &path, std::vector<Field> fields, const char *recordSize = nullptr,
          const char *header = nullptr) {
        DAT_Initialise();
        DAT_InitialiseExtra();
        h = DAT_CreateDB();
        EXPECT_EQ(DAT_SetDBType(h, type), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Pathname", path.c_str(), 0), 1);
        if (recordSize) {
            EXPECT_EQ(DAT_SetProperty(h, "RecordSize", recordSize, 0), 1);
        }
        if (header) {
            EXPECT_EQ(DAT_SetProperty(h, "HasNameHeader", header, 0), 1);
        }
        EXPECT_EQ(DAT_OpenDatabase(h), 1);
        EXPECT_EQ(DAT_SetProperty(h, "Tablename", "*", 0), 1);
        for (const Field &f : fields) {
            EXPECT_EQ(DAT_CreateField(h, 0, f.name), 1);
            flddesc d{};
            d.type = DAT_FT_STRING;
            d.length = f.length;
            d.start = f.start;
            // The result is not checked, because some tests pass a definition that is meant to be
            // refused and look at the outcome themselves, as with the field of width 100 in
            // LinesHeaderAndRefusals.
            DAT_DefineField(h, 0, f.name, &d);
        }
    }
    // Fills fields by position, counting from 1, and returns the result of DAT_WriteRecord
    // unchecked so that a test can expect a refusal. Setting the values must succeed even when
    // they are too long or hold forbidden bytes: those are reported by the write, not by the set.
    // The length is passed explicitly, so a NUL inside a value gets through.
    int write(std::vector<std::string> values) {
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(DAT_SetStringField(h, (int)i + 1, nullptr, values[i].data(), (int)values[i].size(), 0), 1);
        return DAT_WriteRecord(h);
    }
    std::string prop(const char *name) {
        char buf[32];
        EXPECT_EQ(DAT_GetProperty(h, name, buf, sizeof buf, 0), 1);
        return buf;
    }
    // Reads back where a field was placed, counting bytes from 1. The description starts zeroed,
    // so a failed lookup does not return an indeterminate number.
    int start(int n) {
        flddesc d{};
        DAT_GetFieldInfo(h, n, nullptr, &d);
        return d.start;
    }
};

// Every kind writes records and reads them back, in sequence and by number.
TEST(FixedFiles, RoundTripOfEveryType) {
    for (const char *type : {"FRF", "LSQ", "DFR", "RLE"}) {
        ScratchDir dir;
        std::string path = dir.file("rt.dat");
        // The rows cover leading blanks, which must survive, and empty values in a middle and in a
        // last field, which must come back empty although some kinds pad them on disk.
        std::vector<std::vector<std::string>> rows = {
            {"Ann", "Leeds", "LS1 1AA"}, {"  Bob", "", "YO1"}, {"Cy", "Hull", ""}};
        {
            Table t(type, path, {{"Name", 6, 0}, {"Town", 8, 0}, {"Post", 8, 0}});
            ASSERT_EQ(t.open("WS"), 1) << type;
            for (auto &r : rows)
                ASSERT_EQ(t.write(r), 1) << type << DAT_GetStatusMessage(t.h);
        }
        Table t(type, path, {{"Name", 6, 0}, {"Town", 8, 0}, {"Post", 8, 0}});
        ASSERT_EQ(t.open("RS"), 1) << type;
        for (auto &r : rows) {
            ASSERT_EQ(DAT_ReadRecord(t.h), 1) << type << DAT_GetStatusMessage(t.h);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(t.value(i + 1), r[(size_t)i]) << type;
        }
        EXPECT_EQ(DAT_ReadRecord(t.h), 0);
        // A read that returns 0 could also be an error; status 13 is what proves that the rows
        // simply ran out.
        EXPECT_EQ(DAT_GetStatus(t.h), 13) << type;
        ASSERT_EQ(DAT_CloseTable(t.h), 1);
        ASSERT_EQ(t.open("RR"), 1);
        // From record 2 one step back reaches "Ann", and a second step back fails and sets the
        // beginning-of-file state. The jump to the last record then has to work from that state,
        // which shows that running off the front does not spoil the handle.
        ASSERT_EQ(DAT_MoveToRecord(t.h, 2), 1) << type << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(t.value(1), "  Bob") << type;
        ASSERT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_PREV), 1) << type;
        EXPECT_EQ(t.value(1), "Ann") << type;
        EXPECT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_PREV), 0) << type;
        EXPECT_EQ(DAT_IsBOF(t.h), 1) << type;
        ASSERT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_LAST), 1) << type;
        EXPECT_EQ(t.value(2), "Hull") << type;
    }
}

// Fields with start 0 are laid end to end: lengths 10, 5 and 20 give starts 1, 11 and 16 and a
// record of 35 bytes.
TEST(FixedFiles, FieldPlacementAndRecordSize) {
    ScratchDir dir;
    std::string path = dir.write("f.dat", std::string(70, 'x'));
    Table t("FRF", path, {{"A", 10, 0}, {"B", 5, 0}, {"C", 20, 0}});
    EXPECT_EQ(t.start(1), 1);
    EXPECT_EQ(t.start(2), 11);
    EXPECT_EQ(t.start(3), 16);
    // The size summed from the fields shows as negative until the table is in use; after the first
    // read the same property gives plain 35. The 70-byte file then counts as 70 / 35 = 2 records.
    EXPECT_EQ(t.prop("RecordSize"), "-35");
    ASSERT_EQ(t.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(t.prop("RecordSize"), "35");
    EXPECT_EQ(DAT_GetRecordCount(t.h, 0), 2);

    // With an explicit start and no RecordSize there is no size to read by, so the read fails with
    // 17. The file's 70 bytes would divide evenly by the field's 10, so the refusal is not about a
    // leftover part.
    Table none("FRF", path, {{"A", 10, 1}});
    ASSERT_EQ(none.open("RS"), 1);
    EXPECT_EQ(DAT_ReadRecord(none.h), 0);
    EXPECT_EQ(DAT_GetStatus(none.h), 17);

    // The field is defined by a direct call because the constructor drops that result. A
    // description left entirely at zero is refused with 30.
    Table zero("FRF", path, {});
    EXPECT_EQ(DAT_CreateField(zero.h, 0, "Z"), 1);
    flddesc d{};
    EXPECT_EQ(DAT_DefineField(zero.h, 0, "Z", &d), 0);
    EXPECT_EQ(DAT_GetStatus(zero.h), 30);
}

TEST(FixedRecord, SizesValuesAndWarnings) {
    ScratchDir dir;
    // Ten bytes for A and five for B; the loop adds twenty digits for C, so a record is 35 bytes
    // and twenty of them make the 700 asserted below.
    std::string rec = "  AB      LEEDS";
    std::string bytes;
    for (int i = 0; i < 20; ++i)
        bytes += rec + std::string(20, '0' + (char)(i % 10));
    std::string path = dir.write("f.dat", bytes);
    ASSERT_EQ(bytes.size(), 700u);
    {
        Table t("FRF", path, {{"A", 10, 0}, {"B", 5, 0}, {"C", 20, 0}});
        ASSERT_EQ(t.open("RS"), 1);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), 20);
        // Reading strips the trailing blanks that pad a value to its width but keeps the leading
        // ones, so the ten bytes of A come back as four characters.
        EXPECT_EQ(t.value(1), "  AB");
        EXPECT_EQ(t.value(2), "LEEDS");
        // Moving to the end succeeds and leaves the position on the last record, number 20, not
        // one past it.
        ASSERT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_END), 1);
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 20);
    }
    // One byte more makes 701, which is no multiple of 35. The open still succeeds; the first read
    // is refused with 32, although the first 35 bytes are a complete record.
    dir.write("g.dat", bytes + "x");
    Table bad("FRF", dir.file("g.dat"), {{"A", 35, 1}}, "35");
    ASSERT_EQ(bad.open("RS"), 1);
    EXPECT_EQ(DAT_ReadRecord(bad.h), 0);
    EXPECT_EQ(DAT_GetStatus(bad.h), 32);

    Table w("FRF", dir.file("w.dat"), {{"A", 10, 0}, {"B", 5, 0}});
    ASSERT_EQ(w.open("WS"), 1);
    // Eleven characters do not fit the ten of A. The refused record leaves no trace and the handle
    // stays usable: the file later holds just the next record, "ab" padded to 10 bytes and "x"
    // padded to 5.
    EXPECT_EQ(w.write({"12345678901", "x"}), 0);
    EXPECT_EQ(DAT_GetStatus(w.h), 1005);
    flddesc d{};
    EXPECT_EQ(DAT_GetFieldInError(w.h, &d), 1);
    EXPECT_STREQ(d.name, "A");
    ASSERT_EQ(w.write({"ab", "x"}), 1);
    ASSERT_EQ(DAT_CloseTable(w.h), 1);
    EXPECT_EQ(readBytes(dir.file("w.dat")), "ab        x    ");
}

// Covers both ways of changing a record where it lies: move to it by number and write, or read in
// sequence and write after each read. The file must keep its 36 bytes and its record order.
TEST(FixedRecord, UpdateInPlace) {
    ScratchDir dir;
    std::string bytes;
    for (int i = 1; i <= 6; ++i)
        bytes += "rec" + std::to_string(i) + "  ";
    std::string path = dir.write("u.dat", bytes);
    Table t("FRF", path, {{"A", 6, 0}});
    ASSERT_EQ(t.open("UR"), 1);
    ASSERT_EQ(DAT_MoveToRecord(t.h, 5), 1);
    EXPECT_EQ(t.value(1), "rec5");
    ASSERT_EQ(t.write({"NEW5"}), 1);
    // A sequential loop that only reads reaches the end.
    ASSERT_EQ(DAT_MoveToRecord(t.h, 1), 1);
    int reads = 0;
    while (DAT_ReadRecord(t.h))
        ++reads;
    EXPECT_EQ(DAT_GetStatus(t.h), 13);
    EXPECT_EQ(reads, 5);
    // Read, change, write back: every record once.
    ASSERT_EQ(DAT_CloseTable(t.h), 1);
    ASSERT_EQ(t.open("US"), 1);
    // A write here replaces the record just read and must leave the next read at the following
    // one. If it moved the position further, records would be skipped; if it moved it back, the
    // loop would meet its own output and add a second asterisk.
    while (DAT_ReadRecord(t.h)) {
        std::string v = "*" + t.value(1);
        ASSERT_EQ(t.write({v.substr(0, 6)}), 1);
    }
    EXPECT_EQ(DAT_GetStatus(t.h), 13);
    ASSERT_EQ(DAT_CloseTable(t.h), 1);
    EXPECT_EQ(readBytes(path), "*rec1 *rec2 *rec3 *rec4 *NEW5 *rec6 ");
}

TEST(LineSequential, LinesAndWorkIndex) {
    ScratchDir dir, tmp;
    const char *old = getenv("TMPDIR");
    // Copied before setenv, which may change the storage getenv pointed to. After this the old
    // pointer serves just to tell whether the variable was set, so that an unset TMPDIR is removed
    // again and not left empty.
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    // Three lines for a record size of 10: one shorter, one of 13 characters, and one with no line
    // end after it.
    std::string path = dir.write("l.txt", "AB\r\n0123456789abc\r\nlast");
    {
        Table t("LSQ", path, {{"A", 2, 0}, {"B", 8, 0}}, "10");
        ASSERT_EQ(t.open("RS"), 1);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(t.value(1), "AB");
        // A short line is treated as if it were filled with blanks, so the field beyond its end is
        // empty and the read succeeds.
        EXPECT_EQ(t.value(2), "");
        // The 13-character line returns 0 with warning 1007, yet its first ten characters are
        // loaded: "01" in A and "23456789" in B. The rest is dropped, and the next read starts at
        // the following line, not at "abc".
        EXPECT_EQ(DAT_ReadRecord(t.h), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 1007);
        EXPECT_EQ(t.value(2), "23456789");
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(t.value(1), "la");
        EXPECT_EQ(DAT_ReadRecord(t.h), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 13);

        ASSERT_EQ(DAT_CloseTable(t.h), 1);
        ASSERT_EQ(t.open("RR"), 1);
        ASSERT_EQ(DAT_MoveToRecord(t.h, 3), 1);
        EXPECT_EQ(t.value(2), "st");
        // Moving by number needs an index of line starts, and one file open in the temporary
        // directory holds it. Sequential reading above did not look for one.
        EXPECT_EQ(openFilesIn(tmp), 1u);
        EXPECT_EQ(DAT_GetRecordCount(t.h, 0), 3);
        // A number beyond the end is not an error while the file has records: the move succeeds
        // and lands on the last of the three. In the empty file further down, the same kind of
        // move fails with 13.
        ASSERT_EQ(DAT_MoveToRecord(t.h, 9), 1);
        EXPECT_EQ(t.value(1), "la");
        ASSERT_EQ(DAT_CloseTable(t.h), 1);
        EXPECT_EQ(tmp.count(), 0u);
    }
    // A line longer than the index's read block is still one record.
    dir.write("long.txt", std::string(5000, 'L') + "\nx\n");
    {
        Table t("LSQ", dir.file("long.txt"), {{"A", 1, 0}}, "10");
        ASSERT_EQ(t.open("RR"), 1);
        ASSERT_EQ(DAT_MoveToRecord(t.h, 2), 1);
        EXPECT_EQ(t.value(1), "x");
    }
    {
        Table t("LSQ", dir.write("empty.txt", ""), {{"A", 1, 0}});
        ASSERT_EQ(t.open("RR"), 1);
        EXPECT_EQ(DAT_MoveToRecord(t.h, 1), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 13);
        EXPECT_EQ(DAT_IsEOF(t.h), 1);
    }
    {
        Table w("LSQ", dir.file("w.txt"), {{"A", 3, 0}, {"B", 3, 0}});
        ASSERT_EQ(w.open("WS"), 1);
        ASSERT_EQ(w.write({"", ""}), 1);
        ASSERT_EQ(w.write({"a", "b"}), 1);
        EXPECT_EQ(w.write({"abcd", ""}), 0);
        EXPECT_EQ(DAT_GetStatus(w.h), 1005);
    }
    // Trailing blanks are not written, so a record of empty values is a bare line end. Blanks
    // between fields stay, since they hold B at its place: "a", two blanks, then "b". The refused
    // third record adds nothing.
    EXPECT_EQ(readBytes(dir.file("w.txt")), "\r\na  b\r\n");
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// Where every line is a record, a value holding a line end (LF, CR LF or
// a CR alone) would end its record early and make a second of its rest:
// it is refused naming its field, and the file holds the other records
// whole, byte for byte as if the refused one had never been given, also
// when it is the first (a header line waits for the next record, and
// holds none of it).
TEST(FixedFiles, ALineEndInAValueIsRefusedNamingItsField) {
    struct Kind {
        const char *type, *header;
    } kinds[] = {{"LSQ", nullptr}, {"DFR", nullptr}, {"DFR", "1"}};
    // The line end stands in the middle, at the end and as the whole value, because a check of
    // just one position or of LF alone would let some of these through.
    const char *values[] = {"12 High\nStreet", "12 High\r\nStreet", "12 High\rStreet", "Street\n", "\r"};
    const std::vector<Field> fields = {{"Town", 8, 0}, {"Street", 20, 0}};
    const std::vector<std::vector<std::string>> good = {{"Leeds", "1 Mill Lane"}, {"York", "2 Quay"}};
    for (const Kind &k : kinds) {
        ScratchDir dir;
        std::string reference = dir.file("reference.txt");
        {
            // The expected bytes come from the same kind writing the good rows alone, so the
            // comparison needs no knowledge of how that kind lays out a line or header.
            Table t(k.type, reference, fields, nullptr, k.header);
            ASSERT_EQ(t.open("WS"), 1);
            for (auto &r : good)
                ASSERT_EQ(t.write(r), 1) << k.type << DAT_GetStatusMessage(t.h);
        }
        for (const char *value : values) {
            SCOPED_TRACE(std::string(k.type) + (k.header ? " with a header: " : ": ") + value);
            std::string path = dir.file("out.txt");
            // Puts the refused record before, between and after the good ones.
            for (size_t at = 0; at <= good.size(); ++at) {
                {
                    Table t(k.type, path, fields, nullptr, k.header);
                    ASSERT_EQ(t.open("WS"), 1);
                    for (size_t i = 0; i <= good.size(); ++i) {
                        if (i != at) {
                            // Past the refused place the index is one ahead of the good rows. With
                            // at = 1, i = 0 writes good[0], i = 1 is refused and i = 2 writes
                            // good[1].
                            ASSERT_EQ(t.write(good[i < at ? i : i - 1]), 1) << DAT_GetStatusMessage(t.h);
                            continue;
                        }
                        EXPECT_EQ(t.write({"Hull", value}), 0);
                        // The full status carries flag bits beside the number: a warning, and one
                        // that concerns a field. DAT_GetStatus gives the bare 1003 in the other
                        // tests.
                        EXPECT_EQ(DAT_GetFullStatus(t.h), (int)(DAT_SF_WARNING | DAT_SF_FIELD | 1003));
                        EXPECT_NE(strstr(DAT_GetStatusMessage(t.h), "'Street'"), nullptr)
                            << DAT_GetStatusMessage(t.h);
                        flddesc d{};
                        EXPECT_EQ(DAT_GetFieldInError(t.h, &d), 1);
                        EXPECT_STREQ(d.name, "Street");
                    }
                    EXPECT_EQ(DAT_CloseTable(t.h), 1) << DAT_GetStatusMessage(t.h);
                }
                EXPECT_EQ(readBytes(path), readBytes(reference)) << "refused as record " << at + 1;
            }
        }
        // Refused alone: a header line written at the close holds no line
        // end, and no record follows it.
        std::string alone = dir.file("alone.txt");
        {
            Table t(k.type, alone, fields, nullptr, k.header);
            ASSERT_EQ(t.open("WS"), 1);
            EXPECT_EQ(t.write({"Hull", "12 High\nStreet"}), 0);
        }
        Table r(k.type, alone, fields, nullptr, k.header);
        ASSERT_EQ(r.open("RS"), 1);
        EXPECT_EQ(DAT_ReadRecord(r.h), 0) << k.type << ": " << readBytes(alone);
        EXPECT_EQ(DAT_GetStatus(r.h), 13) << k.type << ": " << readBytes(alone);
    }
}

// Checks the line format from both sides: a two-digit field width stands before each value, the
// delimiter between values and CR LF after the last.
TEST(DelimitedFixed, LinesHeaderAndRefusals) {
    ScratchDir dir;
    std::string path = dir.file("d.dfr");
    {
        Table t("DFR", path, {{"A", 5, 0}, {"B", 3, 0}});
        ASSERT_EQ(t.open("WS"), 1);
        ASSERT_EQ(t.write({"XY", "Z"}), 1);
        // the delimiter, and a NUL, at which a reader ends the value
        for (const std::string &refused : {std::string("a|b"), std::string("a\0b", 3), std::string("\0", 1)}) {
            EXPECT_EQ(t.write({refused, "Z"}), 0);
            EXPECT_EQ(DAT_GetStatus(t.h), 1003);
            flddesc d{};
            EXPECT_EQ(DAT_GetFieldInError(t.h, &d), 1);
            EXPECT_STREQ(d.name, "A");
        }
    }
    // The digits give the defined widths 5 and 3, not the lengths of the values, and the values
    // are not padded. The three refused records left nothing behind.
    EXPECT_EQ(readBytes(path), "05XY|03Z\r\n");
    {
        Table t("DFR", path, {{"A", 5, 0}, {"B", 3, 0}});
        ASSERT_EQ(t.open("RS"), 1);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1);
        EXPECT_EQ(t.value(1), "XY");
        EXPECT_EQ(t.value(2), "Z");
    }
    struct Case {
        const char *line;
        int status;
    } cases[] = {{"0AXY|03Z\r\n", 10}, {"05XY|04Zabc\r\n", 1007}, {"05XY|3Z\r\n", 10}};
    for (const Case &c : cases) {
        Table t("DFR", dir.write("c.dfr", c.line), {{"A", 5, 0}, {"B", 3, 0}});
        ASSERT_EQ(t.open("RS"), 1);
        EXPECT_EQ(DAT_ReadRecord(t.h), 0) << c.line;
        EXPECT_EQ(DAT_GetStatus(t.h), c.status) << c.line;
    }
    {
        // The constructor creates the field, but its definition is refused; a count of 0 shows
        // that the created field does not stay behind half defined.
        Table t("DFR", dir.file("x.dfr"), {{"Wide", 100, 0}});
        EXPECT_EQ(DAT_GetTableFieldCount(t.h), 0);
    }
    {
        // The header line names the delimiter.
        Table t("DFR", dir.write("h.dfr", ";Header;x\r\n02ab;01c\r\n02de;01f\r\n"), {{"A", 2, 0}, {"B", 1, 0}}, nullptr,
                "1");
        // With a name header the delimiter comes from the file, so setting it by hand is refused.
        // After the open it reads as ";", the first character of the header line.
        EXPECT_EQ(DAT_SetProperty(t.h, "Delimiter", ",", 0), 0);
        ASSERT_EQ(t.open("RR"), 1);
        char delim[2];
        ASSERT_EQ(DAT_GetProperty(t.h, "Delimiter", delim, 2, 0), 1);
        EXPECT_STREQ(delim, ";");
        ASSERT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_FIRST), 1);
        // The header line takes number 1, so the first data record is number 2. Moving to the
        // first record skips the header.
        EXPECT_EQ(DAT_GetRecordNumber(t.h), 2);
        EXPECT_EQ(t.value(1), "ab");
        ASSERT_EQ(DAT_MoveToRecord(t.h, DAT_MOVE_NEXT), 1);
        EXPECT_EQ(t.value(2), "f");
    }
    {
        // CR LF, LF and a lone CR each end a line, in any mix, read in
        // order and by number.
        Table t("DFR", dir.write("m.dfr", ";Header;x\n02ab;01c\r02de;01f\r\n02gh;01i\r"), {{"A", 2, 0}, {"B", 1, 0}},
                nullptr, "1");
        ASSERT_EQ(t.open("RR"), 1);
        std::vector<std::string> seen;
        for (int m : {DAT_MOVE_FIRST, DAT_MOVE_NEXT, DAT_MOVE_NEXT}) {
            ASSERT_EQ(DAT_MoveToRecord(t.h, m), 1);
            seen.push_back(t.value(1) + t.value(2));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"abc", "def", "ghi"}));
        // Number 3 is the second data line, since the header is counted. The lone CR before "02de"
        // must have been taken as a line end for this to hold.
        ASSERT_EQ(DAT_MoveToRecord(t.h, 3), 1);
        EXPECT_EQ(t.value(1), "de");
    }
    {
        // The header goes out ahead of the first record of a new file. Opening the same file in
        // append mode must add the record alone, not a second header.
        Table t("DFR", dir.file("hw.dfr"), {{"A", 2, 0}}, nullptr, "1");
        ASSERT_EQ(t.open("WS"), 1);
        ASSERT_EQ(t.write({"v"}), 1);
    }
    EXPECT_EQ(readBytes(dir.file("hw.dfr")), "|Header|v\r\n02v\r\n");
    {
        Table t("DFR", dir.file("hw.dfr"), {{"A", 2, 0}}, nullptr, "1");
        ASSERT_EQ(t.open("AS"), 1);
        ASSERT_EQ(t.write({"w"}), 1);
    }
    EXPECT_EQ(readBytes(dir.file("hw.dfr")), "|Header|v\r\n02v\r\n02w\r\n");
}

// Builds a string from byte values, zeros included, which a string made from a plain literal would
// lose.
std::string bytesOf(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += (char)c;
    return s;
}

// A record is a two-byte length, high byte first, and then the packed bytes. The length counts the
// bytes as packed, not the record size.
TEST(RunLength, PackedRecords) {
    ScratchDir dir;
    struct Case {
        const char *size;
        std::string value;
        std::string bytes;
    } cases[] = {
        {"20", "ABC", bytesOf({0, 5, 'A', 'B', 'C', 0x80, 0x11})},
        {"6", "000000", bytesOf({0, 2, 0xA0, 0x06})},
        {"6", "12 000", bytesOf({0, 6, '1', '2', ' ', '0', '0', '0'})},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("r.rle");
        {
            Table t("RLE", path, {{"A", atoi(c.size), 0}}, c.size);
            ASSERT_EQ(t.open("WS"), 1);
            ASSERT_EQ(t.write({c.value}), 1);
        }
        EXPECT_EQ(readBytes(path), c.bytes) << c.value;
        Table r("RLE", path, {{"A", atoi(c.size), 0}}, c.size);
        ASSERT_EQ(r.open("RS"), 1);
        ASSERT_EQ(DAT_ReadRecord(r.h), 1);
        EXPECT_EQ(r.value(1), c.value);
    }
    // A packed length of 300 uses both bytes; the end marker ends the file.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += (char)('a' + i % 26);
    std::string path = dir.write("l.rle", bytesOf({1, 44}) + text + bytesOf({0xFF, 0xFF}) + "junk");
    Table r("RLE", path, {{"A", 300, 0}}, "300");
    ASSERT_EQ(r.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(r.h), 1);
    EXPECT_EQ(r.value(1), text);
    EXPECT_EQ(DAT_ReadRecord(r.h), 0);
    EXPECT_EQ(DAT_GetStatus(r.h), 13);
}

TEST(RunLength, UnpackableValuesAndSizeRefused) {
    ScratchDir dir;
    std::string path = dir.file("p.rle");
    {
        Table t("RLE", path, {{"A", 4, 0}, {"B", 6, 0}});
        ASSERT_EQ(t.open("WS"), 1);
        // The literal is split because a hex escape takes in all hex digits that follow it;
        // unsplit, the 5 would become part of the escape.
        EXPECT_EQ(t.write({"ok", "\xA3" "5.00"}), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 1003);
        flddesc d{};
        EXPECT_EQ(DAT_GetFieldInError(t.h, &d), 1);
        EXPECT_STREQ(d.name, "B");
        EXPECT_EQ(t.write({"ok", "\x8F"}), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 1003);
        EXPECT_EQ(t.write({"ok", "\xC3\xB6t\xE9"}), 1); // other high bytes pass
    }
    Table r("RLE", path, {{"A", 4, 0}, {"B", 6, 0}});
    ASSERT_EQ(r.open("RS"), 1);
    ASSERT_EQ(DAT_ReadRecord(r.h), 1);
    EXPECT_EQ(r.value(2), "\xC3\xB6t\xE9");
    // One record and then the end: neither of the two refused writes put a part of itself into the
    // file.
    EXPECT_EQ(DAT_ReadRecord(r.h), 0);
    EXPECT_EQ(DAT_GetStatus(r.h), 13);

    // As two bytes, 65535 is FF FF, the same as the end marker in PackedRecords. The open accepts
    // the size and the first write refuses it with 32.
    Table big("RLE", dir.file("big.rle"), {{"A", 4, 1}}, "65535");
    ASSERT_EQ(big.open("WS"), 1);
    EXPECT_EQ(big.write({"x"}), 0);
    EXPECT_EQ(DAT_GetStatus(big.h), 32);
}

// A record cap ends every table at that many records.
TEST(FixedFiles, RecordCap) {
    ScratchDir dir;
    Table t("LSQ", dir.write("c.txt", "1\n2\n3\n4\n5\n"), {{"A", 1, 0}}, "1");
    // The limit is set without a handle and so applies to the whole process. It is set after the
    // handle was made but before the table is opened, and it also shows in the version text.
    DAT_SetLimitDat(2);
    char version[200];
    DAT_GetVersionInfo(version, sizeof version);
    EXPECT_NE(std::string(version).find(" (limit 2 records)"), std::string::npos);
    ASSERT_EQ(t.open("RS"), 1);
    EXPECT_EQ(DAT_ReadRecord(t.h), 1);
    EXPECT_EQ(DAT_ReadRecord(t.h), 1);
    // The end is known as soon as the second record is read, with no failing read needed first.
    // The read that then fails leaves the record number at 2.
    EXPECT_EQ(DAT_IsEOF(t.h), 1);
    EXPECT_EQ(DAT_ReadRecord(t.h), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 13);
    EXPECT_EQ(DAT_GetRecordNumber(t.h), 2);
    // Lifts the limit again; tests that run later in the same process would otherwise stop after
    // two records.
    DAT_SetLimitDat(0);
}

TEST(FixedFiles, WorkIndexesGoToTheTemporaryDirectory) {
    ScratchDir dir, tmp;
    const char *old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    struct Kind {
        const char *type, *bytes;
    } kinds[] = {{"LSQ", "a\r\nb\r\n"}, {"DFR", "01a\r\n01b\r\n"}, {"RLE", "\x00\x01" "a\x00\x01" "b"}};
    for (const Kind &k : kinds) {
        // The run-length bytes begin with a NUL, so their length of 6 is given explicitly. The
        // other two kinds hold text that ends at its terminator.
        std::string bytes = k.type[0] == 'R' ? std::string(k.bytes, 6) : std::string(k.bytes);
        Table t(k.type, dir.write("w.dat", bytes), {{"A", 1, 0}});
        ASSERT_EQ(t.open("RR"), 1);
        ASSERT_EQ(DAT_MoveToRecord(t.h, 2), 1) << k.type << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(t.value(1), "b") << k.type;
        // Open there but nameless: nothing to find, nothing left behind.
        EXPECT_EQ(openFilesIn(tmp), 1u) << k.type;
        EXPECT_EQ(tmp.count(), 0u) << k.type;
        ASSERT_EQ(DAT_CloseTable(t.h), 1);
        EXPECT_EQ(openFilesIn(tmp), 0u) << k.type;
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace

namespace {

// A read that fails is reported with the system error, not taken as the end
// of the file.
TEST(FixedFiles, AFailingReadIsStatus10NotEndOfFile) {
    ScratchDir dir;
    // A directory gives a read error without any special device or permissions, so the same setup
    // serves all four kinds.
    std::filesystem::create_directory(dir.file("sub"));
    for (const char *type : {"FRF", "LSQ", "DFR", "RLE"}) {
        Table t(type, dir.file("sub"), {{"A", 8, 0}}, "8");
        // A directory opens like a file; reading it fails with EISDIR.
        ASSERT_EQ(t.open("RS"), 1) << type;
        EXPECT_EQ(DAT_ReadRecord(t.h), 0) << type;
        EXPECT_EQ(DAT_GetStatus(t.h), 10) << type << " " << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EISDIR) << type;
        // The end-of-file state must stay off, or a loop that tests it would take an unreadable
        // file for one that was read to its end.
        EXPECT_EQ(DAT_IsEOF(t.h), 0) << type;
    }
}

// With standard input closed the data file gets descriptor 0, which is a
// file like any other.
TEST(FixedRecord, DescriptorZeroIsAFile) {
    ScratchDir dir;
    std::string path = dir.write("z.dat", "abcdefgh");
    int saved = dup(0);
    // The system hands out the lowest free descriptor, so the data file opened next gets 0. Code
    // that took 0 for "not open" would fail at the reads below.
    close(0);
    {
        Table t("FRF", path, {{"A", 4, 0}});
        ASSERT_EQ(t.open("RS"), 1);
        ASSERT_EQ(DAT_ReadRecord(t.h), 1) << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(t.value(1), "abcd");
        ASSERT_EQ(DAT_ReadRecord(t.h), 1) << DAT_GetStatusMessage(t.h);
        EXPECT_EQ(t.value(1), "efgh");
    }
    // Runs after the table's block has ended. While the data file still held descriptor 0, dup2
    // would close it underneath the table.
    dup2(saved, 0);
    close(saved);
}

// A width takes two digits on the line, so a field of 100 or more is refused.
TEST(DelimitedFixed, WideFieldRefusedWith30) {
    ScratchDir dir;
    // Made without fields, so that the test can make the create and define calls itself and see
    // their results.
    Table t("DFR", dir.file("x.dfr"), {});
    EXPECT_EQ(DAT_CreateField(t.h, 0, "Wide"), 1);
    flddesc d{};
    d.type = DAT_FT_STRING;
    d.length = 100;
    EXPECT_EQ(DAT_DefineField(t.h, 0, "Wide", &d), 0);
    EXPECT_EQ(DAT_GetStatus(t.h), 30);
    flddesc e{};
    EXPECT_EQ(DAT_GetFieldInError(t.h, &e), 1);
    EXPECT_STREQ(e.name, "Wide");
    d.length = 99;
    // The field is created anew because the refused definition took it away. With 99, the largest
    // two-digit width, the same description is accepted.
    EXPECT_EQ(DAT_CreateField(t.h, 0, "Wide"), 1);
    EXPECT_EQ(DAT_DefineField(t.h, 0, "Wide", &d), 1);
}

// Only the header's first character is used; a long header line is skipped
// whole.
TEST(DelimitedFixed, LongHeaderLine) {
    ScratchDir dir;
    std::string path = dir.write("h.dfr", ";Header;" + std::string(100000, 'x') + "\r\n02ab\r\n");
    Table t("DFR", path, {{"A", 2, 0}}, nullptr, "1");
    ASSERT_EQ(t.open("RS"), 1) << DAT_GetStatusMessage(t.h);
    ASSERT_EQ(DAT_ReadRecord(t.h), 1) << DAT_GetStatusMessage(t.h);
    EXPECT_EQ(t.value(1), "ab");
}

} // namespace

namespace {

// A value longer than its field ends the write with warning 1005 naming the
// field, and nothing reaches the file.
TEST(FixedFiles, TooLongValueWritesNothing) {
    for (const char *type : {"FRF", "LSQ", "DFR", "RLE"}) {
        ScratchDir dir;
        std::string path = dir.file("w.dat");
        {
            Table t(type, path, {{"A", 3, 0}, {"B", 2, 0}});
            ASSERT_EQ(t.open("WS"), 1) << type;
            ASSERT_EQ(t.write({"abc", "de"}), 1) << type;
            // Read while the table is still open, so it may lack a record that is waiting in a
            // buffer. The second table, opened after this block, covers that case: it must find
            // one record and then the end.
            std::string before = readBytes(path);
            EXPECT_EQ(t.write({"x", "def"}), 0) << type;
            EXPECT_EQ(DAT_GetStatus(t.h), 1005) << type;
            flddesc d{};
            EXPECT_EQ(DAT_GetFieldInError(t.h, &d), 1) << type;
            EXPECT_STREQ(d.name, "B") << type;
            EXPECT_EQ(readBytes(path), before) << type;
            EXPECT_EQ(DAT_GetRecordNumber(t.h), 1) << type;
        }
        Table r(type, path, {{"A", 3, 0}, {"B", 2, 0}});
        ASSERT_EQ(r.open("RS"), 1) << type;
        ASSERT_EQ(DAT_ReadRecord(r.h), 1) << type;
        EXPECT_EQ(r.value(2), "de") << type;
        EXPECT_EQ(DAT_ReadRecord(r.h), 0) << type;
        EXPECT_EQ(DAT_GetStatus(r.h), 13) << type;
    }
}

} // namespace

namespace {

// A disk that fills: records buffered until the close, or a name header
// written only at the close, fail the close instead of vanishing.
TEST(FixedFiles, CloseReportsWhatCouldNotBeWritten) {
    ScratchDir dir;
    {
        Table t("LSQ", dir.file("l.dat"), {{"A", 8, 0}});
        ASSERT_EQ(t.open("WS"), 1);
        // Set after the open, so that the limit meets the records and not the opening. The forty
        // lines come to 10 x 4 + 30 x 5 = 190 bytes, which is over 100 but small enough to wait in
        // the buffer until the close.
        FileSizeLimit limit(100);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(t.write({"r" + std::to_string(i)}), 1) << "held in the stream's buffer";
        EXPECT_EQ(DAT_CloseTable(t.h), 0);
        EXPECT_EQ(DAT_GetStatus(t.h), 10);
        EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EFBIG);
    }
    {
        Table t("DFR", dir.file("h.dfr"), {{"A", 8, 0}}, nullptr, "1");
        ASSERT_EQ(t.open("WS"), 1);
        FileSizeLimit limit(4);
        EXPECT_EQ(DAT_CloseTable(t.h), 0) << "the pending header cannot be written";
        EXPECT_EQ(DAT_GetStatus(t.h), 10);
        // The failed close has still released the file, so the next close has nothing left to
        // write or report and returns 1.
        EXPECT_EQ(DAT_CloseTable(t.h), 1) << "and the file was closed all the same";
    }
}

// One record of a 60-byte field holding `value`, as the kind writes it.
std::string recordBytes(const char *type, const std::string &value) {
    ScratchDir dir;
    std::string path = dir.file("one.dat");
    {
        Table t(type, path, {{"A", 60, 0}});
        EXPECT_EQ(t.open("WS"), 1) << type;
        EXPECT_EQ(t.write({value}), 1) << type;
    }
    return readBytes(path);
}

// A disk that fills part way, or is full from the start: no write after
// the first failure reports success, the file keeps whole records only
// (the ones written before, in append mode, untouched), the close reports
// the failure with the system's errno, and the file reads back.
TEST(FixedFiles, FullDiskFailureSticksAndCutsToWholeRecords) {
    const std::string value(60, 'p'), old(60, 'o');
    for (const char *type : {"LSQ", "FRF", "DFR", "RLE"}) {
        const std::string record = recordBytes(type, value), before = recordBytes(type, old);
        ASSERT_FALSE(record.empty()) << type;
        struct Case {
            const char *mode;
            std::string existing;
            bool fullFromStart;
        } cases[] = {{"WS", "", false}, {"AS", before, false}, {"WS", "", true}, {"AS", before, true}};
        for (const Case &c : cases) {
            std::string what = std::string(type) + " " + c.mode + (c.fullFromStart ? " full from the start" : "");
            ScratchDir dir;
            // The file is created even when its content is empty, so it counts as existing before
            // the open and stays in place to be read back after a failure.
            std::string path = dir.write("full.txt", c.existing);
            Table t(type, path, {{"A", 60, 0}});
            ASSERT_EQ(t.open(c.mode), 1) << what;
            int ok = 0;
            bool failed = false;
            {
                // A limit equal to the present size leaves no room for a single byte. The 20000
                // otherwise lets some records in: for the 60-byte fixed records 333 fit, which is
                // 19980 bytes, and the 20 left over would hold part of another.
                FileSizeLimit limit(c.fullFromStart ? c.existing.size() : 20000);
                for (int i = 0; i < 1000; ++i) {
                    int r = t.write({value});
                    // A success counts just until the first failure. A later one falls through to
                    // the assertion that the result is 0, so a write that seems to recover fails
                    // the test.
                    if (r == 1 && !failed) {
                        ++ok;
                        continue;
                    }
                    ASSERT_EQ(r, 0) << what << " record " << i << " after the failure";
                    EXPECT_EQ(DAT_GetStatus(t.h), 10) << what;
                    EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EFBIG) << what;
                    failed = true;
                }
                ASSERT_TRUE(failed) << what;
                // The close reports the failure again although the writes already did, so a caller
                // that checks nothing but the close still learns of it.
                EXPECT_EQ(DAT_CloseTable(t.h), 0) << what;
                EXPECT_EQ(DAT_GetStatus(t.h), 10) << what;
                EXPECT_EQ(DAT_GetRawSystemStatus(t.h), EFBIG) << what;
            }
            std::string bytes = readBytes(path);
            ASSERT_GE(bytes.size(), c.existing.size()) << what;
            EXPECT_EQ(bytes.substr(0, c.existing.size()), c.existing) << what;
            std::string added = bytes.substr(c.existing.size());
            EXPECT_EQ(added.size() % record.size(), 0u) << what << ": whole records only";
            size_t records = added.size() / record.size();
            EXPECT_EQ(records > 0, !c.fullFromStart) << what;
            // Fewer records may be in the file than writes that returned 1, because a successful
            // write may still have been waiting in the buffer when the disk filled.
            EXPECT_LE(records, (size_t)ok) << what;
            for (size_t i = 0; i < records; ++i)
                EXPECT_EQ(added.substr(i * record.size(), record.size()), record) << what << " record " << i;

            Table r(type, path, {{"A", 60, 0}});
            ASSERT_EQ(r.open("RS"), 1) << what;
            size_t read = 0;
            while (DAT_ReadRecord(r.h) == 1)
                EXPECT_EQ(r.value(1), read++ < (c.existing.empty() ? 0u : 1u) ? old : value) << what;
            EXPECT_EQ(DAT_GetStatus(r.h), 13) << what << ": " << DAT_GetStatusMessage(r.h);
            EXPECT_EQ(read, records + (c.existing.empty() ? 0 : 1)) << what;
        }
    }
}

// A new file that the disk takes nothing of (full from the start) is not
// left behind empty, for every one-file kind, new or appended to: the
// writes and the close fail with the system's reason, and the file the
// open made goes. A file the disk took some of, a file that was there
// before (empty as it is), and a new table closed without a failure stay.
TEST(OneFileKinds, ANewFileTheDiskTookNothingOfIsNotLeftBehind) {
    const std::string reason = std::string("(") + strerror(EFBIG) + ")";
    const struct {
        const char *type, *header;
    } kinds[] = {{"DTF", "0"}, {"DTF", "1"}, {"FRF", nullptr}, {"LSQ", nullptr}, {"DFR", "1"}, {"RLE", nullptr}};
    const struct {
        const char *mode;
        bool existed;
        rlim_t limit;
        int records;
        bool stays;
    } cases[] = {
        {"WS", false, 0, 3, false},  {"AS", false, 0, 3, false},   {"WS", true, 0, 3, true},
        {"WS", false, 300, 50, true}, {"WS", false, RLIM_INFINITY, 0, true},
    };
    for (const auto &k : kinds) {
        for (const auto &c : cases) {
            std::string what = std::string(k.type) + (k.header ? std::string(" header ") + k.header : "") + " " +
                               c.mode + (c.existed ? " existing" : " new") + " limit " + std::to_string(c.limit);
            ScratchDir dir;
            std::string path = c.existed ? dir.write("out.dat", "") : dir.file("out.dat");
            Table t(k.type, path, {{"A", 60, 0}}, nullptr, k.header);
            ASSERT_EQ(t.open(c.mode), 1) << what << ": " << DAT_GetStatusMessage(t.h);
            bool failed = false;
            {
                FileSizeLimit limit(c.limit);
                for (int i = 0; i < c.records; ++i)
                    failed = t.write({"record " + std::to_string(i)}) != 1 || failed;
                int closed = DAT_CloseTable(t.h);
                failed = failed || closed != 1;
                if (c.limit != RLIM_INFINITY) {
                    EXPECT_EQ(closed, 0) << what;
                    EXPECT_EQ(DAT_GetStatus(t.h), 10) << what;
                    EXPECT_NE(strstr(DAT_GetStatusMessage(t.h), reason.c_str()), nullptr)
                        << what << ": " << DAT_GetStatusMessage(t.h);
                }
            }
            EXPECT_EQ(failed, c.limit != RLIM_INFINITY) << what;
            struct stat sb;
            bool there = stat(path.c_str(), &sb) == 0;
            EXPECT_EQ(there, c.stays) << what;
            // The file that stays must hold some of the data, not merely exist.
            if (there && c.limit == 300) {
                EXPECT_GT(sb.st_size, 0) << what;
            }
        }
    }
}

// A record size too small for the defined fields is refused with status 32
// naming the field it cuts, when reading as when writing.
TEST(FixedRecord, RecordSizeSmallerThanTheFieldsIsRefused) {
    ScratchDir dir;
    // 24 bytes are two whole records of 12, so the read cannot be refused for a leftover part.
    // What is wrong is B, which takes bytes 11 to 15 and so runs past byte 12.
    std::string path = dir.write("f.dat", std::string(24, 'x'));
    for (const char *mode : {"RS", "WS"}) {
        Table t("FRF", path, {{"A", 10, 0}, {"B", 5, 0}});
        ASSERT_EQ(DAT_SetProperty(t.h, "RecordSize", "12", 0), 1);
        ASSERT_EQ(t.open(mode), 1) << mode;
        EXPECT_EQ(std::string(mode) == "RS" ? DAT_ReadRecord(t.h) : t.write({"a", "b"}), 0) << mode;
        EXPECT_EQ(DAT_GetStatus(t.h), 32) << mode;
        flddesc d{};
        EXPECT_EQ(DAT_GetFieldInError(t.h, &d), 1) << mode;
        EXPECT_STREQ(d.name, "B") << mode;
    }
}

} // namespace
