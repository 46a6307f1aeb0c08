// Properties, access modes, databases and the table list.
#include "dataaccess/datframe.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Owns one db for the length of a test. A null type skips DAT_SetDBType, leaving a handle on which
// no database type was set.
struct Handle {
    // A member initialiser runs before the constructor body, so the db is created before
    // DAT_Initialise is called.
    db *h = DAT_CreateDB();
    explicit Handle(const char *type = "DTF") {
        DAT_Initialise();
        if (type) {
            EXPECT_EQ(DAT_SetDBType(h, type), 1);
        }
    }
    // Goes from the inside out: table, database, then the db itself. It also runs for handles that
    // opened nothing, where both closes simply return 1.
    ~Handle() {
        DAT_CloseTable(h);
        DAT_CloseDatabase(h);
        DAT_DeleteDB(h);
    }
    dbstate *st() const { return h->state; }
    std::string get(const char *name) {
        // Holds the longest path, 4,095 characters, with its terminator.
        char buf[4096];
        EXPECT_EQ(DAT_GetProperty(h, name, buf, sizeof buf, 0), 1) << name;
        return buf;
    }
};

TEST(DatProperties, ModeLettersAndPartialUpdate) {
    Handle h;
    // Property names and mode letters match in either case. The state holds the upper-case letter,
    // while the mode text is read back as the caller wrote it.
    ASSERT_EQ(DAT_SetProperty(h.h, "mode", "rs", 0), 1);
    EXPECT_EQ(h.st()->access, 'R');
    EXPECT_EQ(h.st()->randomAccess, 0);
    EXPECT_EQ(h.get("MODE"), "rs");
    ASSERT_EQ(DAT_SetProperty(h.h, "Mode", "UR", 0), 1);
    EXPECT_EQ(h.st()->randomAccess, 1);

    struct Case {
        const char *value;
        int status;
        char access;
        int random;
        const char *modeText;
    } cases[] = {
        {"WX", 19, 'W', 1, "UR"},  // first letter taken before the second is refused
        {"XS", 19, 'U', 1, "UR"},
        {"", 19, 'U', 1, "UR"},
        {"ASx", 12, 'A', 0, "UR"}, // letters taken, mode text kept
        {"as", 0, 'A', 0, "as"},
    };
    for (const Case &c : cases) {
        // Starting each row from "UR" shows how far a refused value got. For "WX", W replaces U, X
        // gives status 19, and the random flag and the mode text stay as "UR" left them.
        ASSERT_EQ(DAT_SetProperty(h.h, "Mode", "UR", 0), 1);
        EXPECT_EQ(DAT_SetProperty(h.h, "Mode", c.value, 0), c.status == 0) << c.value;
        EXPECT_EQ(DAT_GetStatus(h.h), c.status) << c.value;
        EXPECT_EQ(h.st()->access, c.access) << c.value;
        EXPECT_EQ(h.st()->randomAccess, c.random) << c.value;
        EXPECT_STREQ(h.st()->modeText, c.modeText) << c.value;
    }
    // The last row left the mode text "as", which needs three bytes with its terminator. Two bytes
    // give status 12 and an empty string, not a cut one.
    char two[2] = {'x', 'x'};
    EXPECT_EQ(DAT_GetProperty(h.h, "Mode", two, 2, 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 12);
    EXPECT_STREQ(two, "");
}

TEST(DatProperties, LookupGlobalThenModuleAndUnknown) {
    Handle h;
    char buf[300];
    // The last argument decides how an unknown name is treated: with 1 the call succeeds and the
    // status stays 0, with 0 it fails with status 7.
    EXPECT_EQ(DAT_SetProperty(h.h, "NoSuch", "1", 1), 1);
    EXPECT_EQ(DAT_GetStatus(h.h), 0);
    EXPECT_EQ(DAT_GetProperty(h.h, "NoSuch", buf, sizeof buf, 1), 1);
    EXPECT_EQ(DAT_SetProperty(h.h, "NoSuch", "1", 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 7);
    EXPECT_STREQ(DAT_GetStatusMessage(h.h), "Specified property does not exist");

    EXPECT_EQ(DAT_IsPropertySupported(h.h, "delimiter"), 1);
    // Support depends on the type set on the handle: this DTF handle knows Delimiter but not
    // RecordSize, and the FRF handle below is the reverse.
    EXPECT_EQ(DAT_IsPropertySupported(h.h, "RecordSize"), 0);
    EXPECT_EQ(DAT_SetProperty(h.h, "Delimiter", ";", 0), 1);
    EXPECT_EQ(h.get("Delimiter"), ";");
    EXPECT_EQ(DAT_SetProperty(h.h, "Delimiter", ";;", 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 12);
    EXPECT_EQ(DAT_SetProperty(h.h, "HasNameHeader", "yes", 0), 1);
    EXPECT_EQ(h.get("HasNameHeader"), "1");
    // Not refused, unlike the two-character delimiter above; the flag reads 1 afterwards, as it
    // did before.
    EXPECT_EQ(DAT_SetProperty(h.h, "HasNameHeader", "maybe", 0), 1);
    EXPECT_EQ(h.get("HasNameHeader"), "1");
    EXPECT_EQ(DAT_SetProperty(h.h, "FieldCount", "12", 0), 1);
    EXPECT_EQ(h.get("FieldCount"), "12");

    Handle frf("FRF");
    EXPECT_EQ(DAT_IsPropertySupported(frf.h, "Delimiter"), 0);
    EXPECT_EQ(DAT_IsPropertySupported(frf.h, "RecordSize"), 1);
    // With no type set, a general property such as Pathname is still supported, but one belonging
    // to a type is not.
    Handle none(nullptr);
    EXPECT_EQ(DAT_IsPropertySupported(none.h, "Pathname"), 1);
    EXPECT_EQ(DAT_IsPropertySupported(none.h, "Delimiter"), 0);
}

TEST(DatProperties, PathnameBounds) {
    // The system's longest path (4,095 characters) is kept whole.
    Handle h;
    std::string longest(4095, 'p'), over(4096, 'p');
    EXPECT_EQ(DAT_SetProperty(h.h, "Pathname", longest.c_str(), 0), 1);
    EXPECT_EQ(DAT_SetProperty(h.h, "Pathname", over.c_str(), 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 12);
    // The refused 4,096-character path has not displaced the one stored before it.
    EXPECT_EQ(h.get("Pathname"), longest);
    // One byte short: 4,095 characters need 4,096 bytes with the terminator.
    char small[4095];
    EXPECT_EQ(DAT_GetProperty(h.h, "Pathname", small, sizeof small, 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 12);
}

// A database of one delimited file lists one table named after the file.
TEST(DatTables, TableListAndTablename) {
    Handle h;
    // The path mixes both separators and has two dots. The table name starts after the backslash
    // and ends at the first dot, giving "Customers" rather than "Customers.2024".
    ASSERT_EQ(DAT_SetProperty(h.h, "Pathname", "/data/in\\Customers.2024.csv", 0), 1);
    ASSERT_EQ(DAT_OpenDatabase(h.h), 1);
    EXPECT_EQ(DAT_GetTableCount(h.h), 1);
    char name[16];
    EXPECT_EQ(DAT_GetTableName(h.h, 1, name, sizeof name), 1);
    EXPECT_STREQ(name, "Customers");
    EXPECT_STREQ(DAT_GetAction(h.h), "GetTableName 1 in </data/in\\Customers.2024.csv>");
    // Table numbers start at 1, so with one table both 0 and 2 are out of range.
    EXPECT_EQ(DAT_GetTableName(h.h, 0, name, sizeof name), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 4);
    EXPECT_EQ(DAT_GetTableName(h.h, 2, name, sizeof name), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 4);
    // A buffer exactly as long as the name: status 12, no jump.
    h.h->errJumpArmed = 1;
    // Volatile because it is a local changed after setjmp and read later; without that its value
    // would not be dependable after a jump. "Customers" has 9 characters, so a 9-byte buffer lacks
    // room for the terminator.
    volatile int jumped = 0;
    if (setjmp(h.h->errJump) == 0)
        EXPECT_EQ(DAT_GetTableName(h.h, 1, name, 9), 0);
    else
        jumped = 1;
    // Disarmed before going on, since calls further down fail on purpose and must not land back at
    // the setjmp above.
    h.h->errJumpArmed = 0;
    EXPECT_EQ(jumped, 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 12);

    EXPECT_EQ(DAT_CheckTableExists(h.h, "CUSTOMERS"), 1);
    // Absence is an ordinary answer here: the result is 0 but the status stays 0.
    EXPECT_EQ(DAT_CheckTableExists(h.h, "Other"), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 0);

    // The star is resolved at once, so reading the property gives the listed table's name and not
    // "*".
    ASSERT_EQ(DAT_SetProperty(h.h, "Tablename", "*", 0), 1);
    EXPECT_EQ(h.get("Tablename"), "Customers");
    EXPECT_EQ(DAT_GetDBState(h.h), DAT_ST_DBOPEN | DAT_ST_TABLENAMED | DAT_ST_DEFINABLE);
    EXPECT_EQ(DAT_GetTableCount(h.h), 1);

    // A name not yet listed is added as a second entry, flagged for creation. Setting "extra" next
    // matches that entry regardless of case, so the count stays at 2.
    ASSERT_EQ(DAT_SetProperty(h.h, "Tablename", "Extra", 0), 1);
    EXPECT_EQ(DAT_GetTableCount(h.h), 2);
    EXPECT_EQ(h.st()->tables[1]->flags, DAT_TF_CREATE);
    ASSERT_EQ(DAT_SetProperty(h.h, "Tablename", "extra", 0), 1);
    EXPECT_EQ(DAT_GetTableCount(h.h), 2);
    std::string longName(256, 't');
    // The name is refused with status 12, yet the list has grown from 2 to 3. The current name is
    // still "extra", as the OpenTable message below shows.
    EXPECT_EQ(DAT_SetProperty(h.h, "Tablename", longName.c_str(), 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 12);
    EXPECT_EQ(DAT_GetTableCount(h.h), 3);

    // OpenTable without a mode: status 5 with the reason.
    EXPECT_EQ(DAT_OpenTable(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 5);
    EXPECT_STREQ(DAT_GetStatusMessage(h.h),
                 "Not a valid access mode:\nOpen mode not set for OpenTable <extra> in </data/in\\Customers.2024.csv>");

    ASSERT_EQ(DAT_CloseDatabase(h.h), 1);
    EXPECT_EQ(DAT_GetDBState(h.h), 0);
    EXPECT_EQ(DAT_GetTableCount(h.h), 0);
}

TEST(DatTables, TablenameStarWithoutTables) {
    Handle h;
    // No database has been opened, so there is no table for the star to stand for, which gives
    // status 3.
    ASSERT_EQ(DAT_SetProperty(h.h, "Tablename", "*", 0), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 3);
}

TEST(DatTables, SettingTablenameClearsFieldDefinitions) {
    Handle h;
    ASSERT_EQ(DAT_SetProperty(h.h, "Pathname", "a.csv", 0), 1);
    ASSERT_EQ(DAT_OpenDatabase(h.h), 1);
    // A field placed directly in the state plays the part of an earlier definition, which setting
    // the table name must drop along with the fixed count.
    h.st()->fields.push_back(new datfield());
    h.st()->fixedFieldCount = 1;
    ASSERT_EQ(DAT_SetProperty(h.h, "Tablename", "a", 0), 1);
    EXPECT_TRUE(h.st()->fields.empty());
    EXPECT_EQ(h.st()->fixedFieldCount, 0);
    // Setting the name runs ClearFieldDefs inside it, so actionName holds the inner operation
    // while the action text still describes the caller's SetProperty.
    EXPECT_STREQ(h.st()->actionName, "ClearFieldDefs");
    EXPECT_STREQ(DAT_GetAction(h.h), "SetProperty <Tablename> = <a>");
    EXPECT_EQ(DAT_ClearFieldDefs(h.h), 1);
}

TEST(DatTables, FreshHandleAndDatabaseChecks) {
    Handle h;
    // A status planted by hand shows that closing a handle with nothing open succeeds without
    // resetting it.
    h.st()->status = 7;
    EXPECT_EQ(DAT_CloseDatabase(h.h), 1);
    EXPECT_EQ(DAT_CloseTable(h.h), 1);
    EXPECT_EQ(DAT_GetStatus(h.h), 7);
    EXPECT_EQ(DAT_DeleteDB(nullptr), 1);

    // No Pathname is set yet, which is an error (8), unlike a path that names no file: that gives
    // 0 with status 0 further down.
    EXPECT_EQ(DAT_CheckDatabaseExists(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 8);

    // Must be a writable array: mkstemp replaces the X characters in place and creates the file,
    // so the path exists for the checks that follow.
    char path[] = "/tmp/datexistsXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(DAT_SetProperty(h.h, "Pathname", path, 0), 1);
    EXPECT_EQ(DAT_CheckDatabaseExists(h.h), 1);
    EXPECT_EQ(DAT_CreateDatabase(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 20);
    unlink(path);
    EXPECT_EQ(DAT_CheckDatabaseExists(h.h), 0);
    EXPECT_EQ(DAT_GetStatus(h.h), 0);
    EXPECT_EQ(DAT_CreateDatabase(h.h), 1);
}

} // namespace

namespace {

// Each framed operation refuses outside its state with status 1 and names
// itself and the state bits in the action text.
TEST(DatFrame, RefusalsByState) {
    char path[] = "/tmp/datrefuseXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "a,b\r\nc,d\r\n", 10), 10);
    close(fd);
    Handle h;
    ASSERT_EQ(DAT_SetProperty(h.h, "Pathname", path, 0), 1);
    char buf[64];
    flddesc d{};
    struct Step {
        const char *name;
        std::function<int()> call;
    };
    // Runs several calls against one state. The same state text is expected for each step, so a
    // refused call must also leave the state unchanged.
    auto expectRefused = [&](const std::vector<Step> &steps, const char *state) {
        for (const Step &s : steps) {
            EXPECT_EQ(s.call(), 0) << s.name;
            EXPECT_EQ(DAT_GetFullStatus(h.h), 1) << s.name;
            EXPECT_EQ(std::string(DAT_GetAction(h.h)), std::string("Call to ") + s.name + " when in state " + state);
        }
    };
    expectRefused({{"GetTableName", [&] { return DAT_GetTableName(h.h, 1, buf, sizeof buf); }},
                   {"CheckTableExists", [&] { return DAT_CheckTableExists(h.h, "x"); }},
                   {"OpenTable", [&] { return DAT_OpenTable(h.h); }},
                   {"CreateField", [&] { return DAT_CreateField(h.h, 0, "F"); }},
                   {"GetFieldInfo", [&] { return DAT_GetFieldInfo(h.h, 1, nullptr, &d); }},
                   {"GetFieldInError", [&] { return DAT_GetFieldInError(h.h, &d); }},
                   {"ReadRecord", [&] { return DAT_ReadRecord(h.h); }},
                   {"GetStringField", [&] { return DAT_GetStringField(h.h, 1, nullptr, buf, sizeof buf); }}},
                  "00000000");
    ASSERT_EQ(DAT_OpenDatabase(h.h), 1);
    // Naming the table completes state 00000403: database open, table named and fields definable,
    // the same combination the table list test checks by its constants.
    ASSERT_EQ(DAT_SetProperty(h.h, "Tablename", "*", 0), 1);
    expectRefused({{"OpenDatabase", [&] { return DAT_OpenDatabase(h.h); }},
                   {"CreateDatabase", [&] { return DAT_CreateDatabase(h.h); }},
                   {"MoveToRecord", [&] { return DAT_MoveToRecord(h.h, 1); }},
                   {"WriteRecord", [&] { return DAT_WriteRecord(h.h); }},
                   {"SetFieldData", [&] { return DAT_SetStringField(h.h, 1, nullptr, "x", 1, 0); }},
                   {"IsFieldQuoted", [&] { return DAT_IsFieldQuoted(h.h, "F"); }}},
                  "00000403");
    // OpenTable would otherwise stop at the missing mode with status 5.
    ASSERT_EQ(DAT_SetProperty(h.h, "Mode", "RS", 0), 1);
    ASSERT_EQ(DAT_OpenTable(h.h), 1);
    expectRefused({{"GetRecordFieldCount", [&] { return DAT_GetRecordFieldCount(h.h); }}}, "00000607");
    // The first read moves the state from 00000607 to 00000107, after which the field definitions
    // can no longer be changed.
    ASSERT_EQ(DAT_ReadRecord(h.h), 1);
    expectRefused({{"CreateField", [&] { return DAT_CreateField(h.h, 0, "Late"); }},
                   {"RemoveField", [&] { return DAT_RemoveField(h.h, 1, nullptr); }},
                   {"ClearFieldDefs", [&] { return DAT_ClearFieldDefs(h.h); }}},
                  "00000107");
    EXPECT_STREQ(DAT_GetStatusMessage(h.h), "Operation not valid in current state");
    // Only the name goes here; h closes its table and database later, in its destructor, and POSIX
    // allows removing a file that is still open.
    unlink(path);
}

} // namespace
