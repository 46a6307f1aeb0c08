// Status words and texts, the call frame, modules and database types.
#include "dataaccess/datframe.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the data access layer from outside and inside: how a status word becomes text, how a
// framed call refuses, fails or warns, and which database types are listed. Tests own a database
// handle through Handle, whose destructor closes the database before deleting it, because deleting
// is refused while it is open. Some tests write the status fields directly through st(), while
// others drive public DAT_ calls and read back status, message and action text. The type lists are
// read without a handle, so DAT_Initialise has to come before a type is selected.
struct Handle {
    db *h = DAT_CreateDB();
    ~Handle() {
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    dbstate *st() const { return h->state; }
};

// Writes each status word straight into the state and reads it back three ways. A warning's number
// carries an offset of 1000 that the unknown-code text drops: 0x800003F3 is 1011 in its low bits
// and reads as code 11. The flags decide which details follow the basic text: errno, the field
// name or the extra text.
TEST(DatStatus, TextsForCodesAndFlags) {
    Handle h;
    datfield f;
    std::strcpy(f.desc.name, "Postcode");
    struct Case {
        uint32_t word;
        int savedErrno;
        const char *extra;
        const char *text;
    } cases[] = {
        {0, 0, "", "OK"},
        {13, 0, "", "End of file"},
        {35, 0, "", "The field definition could not be processed"},
        {40, 0, "", "Unknown status code 40"},
        {0x800003E9u, 0, "", "Record contains fewer fields than defined"},
        {0x800003F1u, 0, "", "A record was written with embedded newline characters"},
        {0x800003F2u, 0, "", "A value was written between quotes with a double quote that is not doubled: a "
                             "spreadsheet reads it otherwise"},
        {0x800003F3u, 0, "", "Unknown status code 11"},
        {10 | DAT_SF_ERRNO, 28, "", "A file read/write operation failed: errno 28 (No space left on device)"},
        {10 | DAT_SF_ERRNO, 0, "", "A file read/write operation failed: errno 0"},
        {10 | DAT_SF_ERRNO | DAT_SF_EXTRA, 27, "DTF_Write returned 19 when writing record.",
         "A file read/write operation failed: errno 27 (File too large):\nDTF_Write returned 19 when writing record."},
        {30 | DAT_SF_FIELD, 0, "", "The field has not been given a size: field\n'Postcode'"},
        {6 | DAT_SF_EXTRA, 0, "Illegal attempt", "Access mode does not permit this operation:\nIllegal attempt"},
    };
    for (const Case &c : cases) {
        h.st()->status = c.word;
        h.st()->savedErrno = c.savedErrno;
        h.st()->fieldInError = &f;
        std::strcpy(h.st()->extraText, c.extra);
        EXPECT_STREQ(DAT_GetStatusMessage(h.h), c.text) << std::hex << c.word;
        EXPECT_EQ(DAT_GetStatus(h.h), (int)(c.word & 0x7FFFFF));
        // The warning flag is the sign bit of the full status, so a negative value means a
        // warning, while DAT_GetStatus gives just the low 23 bits.
        EXPECT_EQ(DAT_GetFullStatus(h.h) < 0, (c.word & DAT_SF_WARNING) != 0);
    }
    // The field f is declared after h and so is destroyed first; clearing the pointer keeps the
    // handle's destructor from seeing a dead field.
    h.st()->fieldInError = nullptr;
}

TEST(DatStatus, TextIsCutTo511Characters) {
    Handle h;
    h.st()->status = 10 | DAT_SF_EXTRA;
    // Fills all but the last byte, which stays as the terminator. With the basic text in front,
    // the message exceeds its limit and must be cut.
    std::memset(h.st()->extraText, 'x', sizeof h.st()->extraText - 1);
    EXPECT_EQ(std::strlen(DAT_GetStatusMessage(h.h)), 511u);
}

// A raised code 10 is narrowed to a more specific code when the details allow it. Errno 2 gives 9
// and errno 13 gives 26, with the errno flag dropped but the field flag kept; errno 28 stays as it
// was. For ADO errors the Jet source is judged by sqlState and the ODBC provider by the numeric
// code. The last case shows that an ADO error from another source is not mapped by its errno, even
// with both flags set.
TEST(DatStatus, ErrorMapping) {
    struct Case {
        uint32_t word;
        int savedErrno;
        const char *source;
        const char *sqlState;
        int32_t adoCode;
        uint32_t mapped;
    } cases[] = {
        {10 | DAT_SF_ERRNO, 2, "", "", 0, 9},
        {10 | DAT_SF_ERRNO, 13, "", "", 0, 26},
        {10 | DAT_SF_ERRNO, 28, "", "", 0, 10 | DAT_SF_ERRNO},
        {10 | DAT_SF_ERRNO | DAT_SF_FIELD, 2, "", "", 0, 9 | DAT_SF_FIELD},
        {10 | DAT_SF_ADO, 0, "Microsoft JET Database Engine", "3024", 0, 9},
        {10 | DAT_SF_ADO, 0, "Microsoft JET Database Engine", "3044", 0, 9},
        {10 | DAT_SF_ADO, 0, "Microsoft JET Database Engine", "3027", 0, 23},
        {10 | DAT_SF_ADO, 0, "Microsoft JET Database Engine", "3059", 0, 22},
        {10 | DAT_SF_ADO, 0, "Microsoft JET Database Engine", "3163", 0, 10 | DAT_SF_ADO},
        {10 | DAT_SF_ADO, 0, "Microsoft JET Database Engine", "30x4", 0, 10 | DAT_SF_ADO},
        {10 | DAT_SF_ADO, 0, "Microsoft OLE DB Provider for ODBC Drivers", "", (int32_t)0x80040E09, 23},
        {10 | DAT_SF_ADO, 0, "Microsoft OLE DB Provider for ODBC Drivers", "", (int32_t)0x80040E4E, 22},
        {10 | DAT_SF_ADO | DAT_SF_ERRNO, 2, "other", "3024", 0, 10 | DAT_SF_ADO | DAT_SF_ERRNO},
    };
    for (const Case &c : cases) {
        // A fresh handle for each case keeps details of the previous one from influencing the
        // mapping.
        Handle h;
        h.st()->savedErrno = c.savedErrno;
        std::strcpy(h.st()->ado.source, c.source);
        std::strcpy(h.st()->ado.sqlState, c.sqlState);
        h.st()->ado.code = c.adoCode;
        // The mapping reads the saved details, so they have to be in place before this call.
        datSetRaisedStatus(h.st(), c.word);
        EXPECT_EQ(h.st()->status, c.mapped) << c.source << " " << c.sqlState << " " << c.savedErrno;
    }
}

// State 3163 has no mapping, so the word keeps its ADO flag and the message prints the details.
// The description follows on a new line without the extra-text flag being set.
TEST(DatStatus, AdoDetailsInText) {
    Handle h;
    std::strcpy(h.st()->ado.source, "Microsoft JET Database Engine");
    std::strcpy(h.st()->ado.sqlState, "3163");
    std::strcpy(h.st()->ado.description, "Field too small");
    h.st()->ado.code = (int32_t)0x80004005;
    datSetRaisedStatus(h.st(), 10 | DAT_SF_ADO);
    EXPECT_STREQ(DAT_GetStatusMessage(h.h),
                 "A file read/write operation failed: ADO error:'0x80004005', native error:'0x00000000', "
                 "sqlstate:'3163', source:'Microsoft JET Database Engine'\nField too small");
}

TEST(DatFrame, RefusalByStateAndSuccessClearsStatus) {
    DAT_Initialise();
    Handle h;
    ASSERT_EQ(DAT_SetDBType(h.h, "DTF"), 1);
    ASSERT_EQ(DAT_SetProperty(h.h, "Pathname", "/nonexistent/x.csv", 0), 1);
    // Opening succeeds although the path does not exist, so for this type the call does not prove
    // that the file is there.
    ASSERT_EQ(DAT_OpenDatabase(h.h), 1);
    EXPECT_EQ(DAT_OpenTable(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 1);
    EXPECT_STREQ(DAT_GetStatusMessage(h.h), "Operation not valid in current state");
    EXPECT_STREQ(DAT_GetAction(h.h), "Call to OpenTable when in state 00000001");
    EXPECT_EQ(DAT_OpenDatabase(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 1);
    EXPECT_EQ(DAT_GetDBState(h.h), DAT_ST_DBOPEN);
    // A refused change leaves the selected type alone, as the DTF check below shows.
    EXPECT_EQ(DAT_SetDBType(h.h, "FRF"), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 1);
    EXPECT_STREQ(DAT_GetDBType(h.h), "DTF");
    // This query is allowed while the database is open, and its success resets the status left by
    // the refusal.
    EXPECT_EQ(DAT_IsPropertySupported(h.h, "Mode"), 1);
    EXPECT_EQ(DAT_GetStatus(h.h), 0);
    EXPECT_STREQ(DAT_GetStatusMessage(h.h), "OK");
    EXPECT_STREQ(DAT_GetAction(h.h), "IsPropertySuported <Mode>");
    // An open database keeps its handle.
    EXPECT_EQ(DAT_DeleteDB(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 1);
}

// A failure reaches the caller's armed error jump point with the value 1
// after the status is recorded; a warning returns normally.
TEST(DatFrame, CallerJumpPointUsedOnlyWhenArmed) {
    DAT_Initialise();
    Handle h;
    ASSERT_EQ(DAT_SetDBType(h.h, "DTF"), 1);
    volatile int jumped = 0;
    // The flag tells the frame that errJump may be used, so the jump point must be filled by
    // setjmp before any call that can fail.
    h.h->errJumpArmed = 1;
    int v = setjmp(h.h->errJump);
    if (v == 0) {
        DAT_GetProperty(h.h, "NoSuchThing", nullptr, 0, 0);
    } else {
        jumped = v;
    }
    EXPECT_EQ(jumped, 1);
    EXPECT_EQ(DAT_GetStatus(h.h), 7);
    h.h->errJumpArmed = 0;
    // A warning never jumps, armed or not.
    h.h->errJumpArmed = 1;
    jumped = 0;
    if (setjmp(h.h->errJump) == 0) {
        // The lambda needs no return statement because raising the warning leaves it; the frame
        // then hands 0 to the caller.
        long r = datFramed(h.h, "Test", kAny, [](dbstate *st) -> long { datRaiseWarning(st, 1001); });
        EXPECT_EQ(r, 0);
    } else {
        jumped = 1;
    }
    // Disarmed before the test ends, so that a failure while Handle closes the database cannot
    // jump back into this test.
    h.h->errJumpArmed = 0;
    EXPECT_EQ(jumped, 0);
    EXPECT_EQ(DAT_GetFullStatus(h.h), (int)0x800003E9u);
    EXPECT_EQ(DAT_GetStatus(h.h), 1001);
}

TEST(DatFrame, NoExceptionLeavesTheFrame) {
    // A library's or the language's exception becomes a status with its
    // text; the caller goes on.
    DAT_Initialise();
    Handle h;
    ASSERT_EQ(DAT_SetDBType(h.h, "DTF"), 1);
    // Position 5 lies beyond the two characters, so substr throws std::out_of_range, whose text
    // the frame appends after the action name.
    long r = datFramed(h.h, "CloseTable", kAny, [](dbstate *) -> long { return (long)std::string("ab").substr(5).size(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 10);
    std::string text = DAT_GetStatusMessage(h.h);
    EXPECT_NE(text.find("CloseTable failed unexpectedly: basic_string"), std::string::npos) << text;
    // An int is not a std::exception and has no text to offer, so the frame must catch it
    // separately and use a fixed wording.
    r = datFramed(h.h, "WriteRecord", kAny, [](dbstate *) -> long { throw 42; });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 10);
    text = DAT_GetStatusMessage(h.h);
    EXPECT_NE(text.find("WriteRecord failed unexpectedly: an unknown failure"), std::string::npos) << text;
}

TEST(DatFrame, ActionTextIsBounded) {
    DAT_Initialise();
    Handle h;
    ASSERT_EQ(DAT_SetDBType(h.h, "DTF"), 1);
    std::string longName(5000, 'n');
    EXPECT_EQ(DAT_SetProperty(h.h, longName.c_str(), "v", 1), 1);
    // The 5000-character name overflows the action text, which is cut to 2047 characters while the
    // call itself still succeeds.
    EXPECT_EQ(std::strlen(DAT_GetAction(h.h)), 2047u);
}

// Calls the list function twice: a null array asks for the count alone, then an array of that size
// is filled. The strings are copied, so results can be compared by content.
std::vector<std::string> typeList(int (*fn)(const char **)) {
    int n = fn(nullptr);
    std::vector<const char *> p(n);
    EXPECT_EQ(fn(p.data()), n);
    return std::vector<std::string>(p.begin(), p.end());
}

TEST(DatModules, TypeOrderAfterInitialisation) {
    DAT_Initialise();
    using V = std::vector<std::string>;
    EXPECT_EQ(typeList(DAT_GetDatabaseTypes),
              (V{"Access Database", "ODBC Database", "Excel Worksheet", "Fox/dBase Database", "Paradox Database",
                 "HTML Table", "Delimited Text File", "Line Sequential File", "Fixed Record File"}));
    // Codes, descriptions and extensions share one order, so the same index refers to the same
    // type in each list.
    EXPECT_EQ(typeList(DAT_GetDatabaseCodes), (V{"MDB", "ODB", "XLS", "XBS", "PDX", "HTM", "DTF", "LSQ", "FRF"}));
    // Initialising again succeeds without adding entries: the count stays at nine.
    // DAT_InitialiseExtra then puts two more in front, so the nine-entry checks must run before
    // it.
    EXPECT_EQ(DAT_Initialise(), 1);
    EXPECT_EQ(DAT_GetDatabaseTypes(nullptr), 9);
    EXPECT_EQ(DAT_InitialiseExtra(), 1);
    EXPECT_EQ(typeList(DAT_GetDatabaseTypes),
              (V{"Delimited Fixed Record", "RLE Record File", "Access Database", "ODBC Database", "Excel Worksheet",
                 "Fox/dBase Database", "Paradox Database", "HTML Table", "Delimited Text File", "Line Sequential File",
                 "Fixed Record File"}));
    EXPECT_EQ(typeList(DAT_GetDatabaseExtensions),
              (V{"*.dfr", "*.rle", "*.mdb", "*.odbc", "*.xls", "*.dbf", "*.db", "*.html", "*.*", "*.*", "*.*"}));
}

TEST(DatModules, SelectingTypes) {
    DAT_Initialise();
    Handle h, other;
    EXPECT_EQ(DAT_GetDBType(h.h), nullptr);
    // Two handles without a type count as the same.
    EXPECT_EQ(DAT_IsSameDBType(h.h, other.h), 1);
    // Selection accepts the full description as well as the code, ignoring case, whereas
    // DAT_IsDBType below matches the code alone.
    ASSERT_EQ(DAT_SetDBType(h.h, "delimited text file"), 1);
    EXPECT_STREQ(DAT_GetAction(h.h), "SetDBType to DTF");
    EXPECT_EQ(h.st()->driverKind, DAT_DK_DTF);
    EXPECT_EQ(DAT_IsDBType(h.h, "Dtf"), 1);
    EXPECT_EQ(DAT_IsDBType(h.h, "Delimited Text File"), 0);
    ASSERT_EQ(DAT_SetDBType(other.h, "dtf"), 1);
    EXPECT_EQ(DAT_IsSameDBType(h.h, other.h), 1);

    char buf[32];
    // The description has 19 characters and needs 20 bytes with its terminator. One byte too few
    // yields 0 and an empty string, not a shortened text.
    EXPECT_EQ(DAT_GetDBDescription(h.h, buf, 19), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(DAT_GetDBDescription(h.h, buf, 20), 1);
    EXPECT_STREQ(buf, "Delimited Text File");

    // An unknown name fails with status 2 and leaves the handle without a usable type, so opening
    // and the existence check fail with 2 as well.
    EXPECT_EQ(DAT_SetDBType(h.h, "Nothing"), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 2);
    EXPECT_EQ(DAT_GetDBType(h.h), nullptr);
    EXPECT_EQ(DAT_IsSameDBType(h.h, other.h), 1); // the old type entry still compares
    EXPECT_EQ(DAT_OpenDatabase(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 2);
    EXPECT_EQ(DAT_CheckDatabaseExists(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 2);
}

TEST(DatModules, VersionTexts) {
    char buf[600];
    DAT_GetVersionInfo(buf, sizeof buf);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(buf).rfind("TWKDAT32 1.31.2.0 (UTIL 2.0.6.7", 0), 0u) << buf;
    // Keeps a copy, since buf is overwritten by the full list below.
    std::string line = buf;
    char small[10];
    // Unlike the type description, version text is cut to fit: ten bytes hold nine characters and
    // the terminator.
    DAT_GetVersionInfoAll(small, sizeof small, "^");
    EXPECT_EQ(std::string(small), line.substr(0, 9));
    DAT_GetVersionInfoAll(buf, sizeof buf, "^");
    EXPECT_EQ(std::string(buf), line + "^ADO Module Version 1.0.4^DTF Module Version 1.1.7 (DTF 1.1.9)"
                                       "^FRF Module Version 1.0.3 (FRF 1.1.2)^LSQ Module Version 1.0.2 (LSQ 1.0.1)"
                                       "^DFR Module Version 1.0.0 (DFR 1.0.0)^RLE Module Version 1.0.0 (RLE 1.0.0)");
}

} // namespace
