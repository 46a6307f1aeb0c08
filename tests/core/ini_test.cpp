/*
 * Checks the INI reader and writer from outside, through real files in a temporary directory.
 * Small texts are written byte for byte, loaded, and either flattened into one string for
 * comparison or queried by section and key. Saves are judged by the exact bytes on disk and by
 * loading them again. Failures show up as a null or zero result, mostly with a code in lastError,
 * so tests read that field straight after the call it belongs to.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ini.h"
#include "tests/core/testutil.h"
#include "tests/filesizelimit.h"

namespace {

// The test framework builds a new fixture for each test, so the directory and the file counter
// start afresh and no test sees another's files.
class IniTest : public ::testing::Test {
protected:
    std::string write(const std::string& text)
    {
        // The counter gives every call a new name, so a text written earlier in the same test is
        // never overwritten.
        std::string path = dir + "/f" + std::to_string(++n) + ".ini";
        // Binary mode keeps \r\n and \n as given. The unnamed stream is destroyed at the end of
        // the statement, which flushes and closes the file before the path is handed out.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // "[name]key=value|key=value" per section, to compare whole parses.
    static std::string shape(INI_File* ini)
    {
        std::string out;
        // Sections and entries are listed in stored order and without merging, so two sections of
        // one name stay visible, as in "[A]k=1[a]k=2".
        for (INI_Section* s : ini->sections) {
            out += "[" + std::string(s->name) + "]";
            for (size_t i = 0; i < s->entries.size(); ++i)
                out += std::string(i ? "|" : "") + s->entries[i]->key + "=" + s->entries[i]->value;
        }
        return out;
    }

    // Must stay declared before dir: members are initialised in declaration order, and dir copies
    // its path.
    TempDir tmp{"initest"};
    std::string dir = tmp.path;
    int n = 0;
};

} // namespace

TEST_F(IniTest, ParseRules)
{
    struct Case {
        const char* what;
        std::string text;
        const char* shape; // null: refused
    };
    // An empty shape means the file loads with no sections, which differs from a refusal. Blanks
    // before a value are dropped but those after it are kept, so "  Name  =  value  " gives
    // "Name=value  ". Text straight after a header becomes an entry whose key starts at the
    // bracket: "[A]x=1" holds key "]x". A control byte in a value starts a further entry, while
    // the first value still runs to the end of the line.
    const Case cases[] = {
        {"comment line", "; comment\r\n\r\n[A]\r\nk=1\r\n", "[A]k=1"},
        {"two comment lines", "; one\r\n; two\r\n[A]\r\n", nullptr},
        {"entry before any section", "x=1\r\n[A]\r\n", nullptr},
        {"empty file", "", ""},
        {"only blanks", " \r\n\t \n", ""},
        {"blanks around key and value", "[A]\n  Name  =  value  \n", "[A]Name=value  "},
        {"memo block spans a header", "[A]\n;MEMO_START;\nk=1\n[B]\n;memo_finish;\nk2=2\n", "[A]k2=2"},
        {"unterminated section", "[A", ""},
        {"unterminated later section", "[A]\nk=1\n[B", "[A]k=1"},
        {"two sections of one name", "[A]\nk=1\n[a]\nk=2\n", "[A]k=1[a]k=2"},
        {"header followed by entry", "[A]x=1\n", "[A]]x=1"},
        {"tab before the equals", "[A]\nkey\t=v\n", "[A]=v"},
        {"tab and control bytes in a value", "[A]\nk=a\tb\x01q=2\n", "[A]k=a\tb\x01q=2|q=2"},
        {"empty key", "[A]\n=v\n", "[A]=v"},
        {"LF only line ends", "[A]\nk=1\nj=2", "[A]k=1|j=2"},
        {"comment inside section", "[A]\n; k=1\nj=2\n", "[A]j=2"},
        {"line without equals", "[A]\njunk\nk=1\n", "[A]k=1"},
    };
    for (const Case& c : cases) {
        INI_File* ini = INI_Load(write(c.text).c_str());
        if (c.shape == nullptr) {
            EXPECT_EQ(nullptr, ini) << c.what;
        } else {
            ASSERT_NE(nullptr, ini) << c.what;
            EXPECT_EQ(c.shape, shape(ini)) << c.what;
        }
        // Also reached with null after a refused file, so INI_Free has to accept null.
        INI_Free(ini);
    }
    EXPECT_EQ(nullptr, INI_Load((dir + "/missing.ini").c_str()));

    // An overlong section name is cut, not refused: 140 characters load as the first 127.
    INI_File* longName = INI_Load(write("[" + std::string(140, 'n') + "]\n").c_str());
    ASSERT_NE(nullptr, longName);
    EXPECT_EQ(std::string(127, 'n'), longName->sections.at(0)->name);
    INI_Free(longName);
}

TEST_F(IniTest, LookupsAndLastError)
{
    // The second [A] holds a key that the first lacks, which shows which of the two a lookup uses.
    INI_File* ini = INI_Load(write("[A]\nk=1\nflag=yes\noff=off\nn=42\n[A]\nz=9\n").c_str());
    ASSERT_NE(nullptr, ini);
    // Section and key names match whatever their case.
    EXPECT_STREQ("1", INI_GetString(ini, "a", "K"));
    EXPECT_EQ(0, ini->lastError);
    EXPECT_EQ(nullptr, INI_GetString(ini, "A", "z")) << "only the first section is searched";
    EXPECT_EQ(1, ini->lastError);
    EXPECT_EQ(42, INI_GetInt(ini, "A", "n"));
    EXPECT_EQ(1, INI_GetBool(ini, "A", "flag"));
    // Back to 0 after the failed lookup above: a successful call clears the earlier error.
    EXPECT_EQ(0, ini->lastError);
    // The value "off" gives 0 together with error 1, so the result alone does not tell a stored
    // false from a value that was not understood.
    EXPECT_EQ(0, INI_GetBool(ini, "A", "off"));
    EXPECT_EQ(1, ini->lastError);

    std::string longKey(128, 'k');
    EXPECT_EQ(0, INI_SetString(ini, "A", longKey.c_str(), "v"));
    EXPECT_EQ(3, ini->lastError);
    // Setting a key in a section that does not exist yet creates the section.
    EXPECT_EQ(1, INI_SetInt(ini, "New", "i", -5));
    EXPECT_EQ(1, INI_SetBool(ini, "New", "b", 1));
    EXPECT_STREQ("True", INI_GetString(ini, "new", "b"));
    EXPECT_EQ(1, INI_SetString(ini, "A", "k", "replaced"));
    EXPECT_STREQ("replaced", INI_GetString(ini, "A", "k"));
    INI_DeleteKey(ini, "A", "k");
    EXPECT_EQ(nullptr, INI_GetString(ini, "A", "k"));
    // Deletes just the first [A]. The second then becomes the one that lookups find, so z,
    // unreachable before, now reads "9".
    INI_DeleteSection(ini, "A");
    EXPECT_STREQ("9", INI_GetString(ini, "A", "z"));
    INI_Free(ini);
}

TEST_F(IniTest, SaveWritesCrLfAndRefusesWhatWouldNotReadBack)
{
    std::string path = dir + "/out.ini";
    INI_File* ini = INI_Create(path.c_str());
    ASSERT_EQ(1, INI_SetComment(ini, "made by a test"));
    ASSERT_EQ(1, INI_SetString(ini, "A", "Name", "value  "));
    ASSERT_EQ(1, INI_SetString(ini, "A", "Tabbed", "\tx"));
    ASSERT_EQ(1, INI_SetString(ini, "B", "k", ""));
    ASSERT_EQ(1, INI_Save(ini));
    EXPECT_EQ("; made by a test\r\n\r\n[A]\r\nName=value  \r\nTabbed=\tx\r\n\r\n[B]\r\nk=\r\n", readAll(path));
    INI_Free(ini);

    INI_File* back = INI_Load(path.c_str());
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("value  ", INI_GetString(back, "A", "Name"));
    EXPECT_STREQ("\tx", INI_GetString(back, "A", "Tabbed"));

    struct Bad {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each row is something the reader would take differently: " lead" would lose its blank, "k=x"
    // would split at its first equals sign, ";k" would be a comment and "[k" a header. A leading
    // tab in a value is not among them, since it survived the reload above.
    const Bad bad[] = {
        {"A", "k", "a\nb"},     {"A", "k", "a\rb"},   {"A", "k", "a\x01"},
        {"A", "k", " lead"},    {"A", "k=x", "v"},    {"A", "k\t", "v"},
        {"A", "k ", "v"},       {"A", ";k", "v"},     {"A", "[k", "v"},
        {"A", " k", "v"},       {"A]", "k", "v"},     {"A\n", "k", "v"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(0, INI_SetString(back, b.section, b.key, b.value)) << b.key << "=" << b.value;
        EXPECT_EQ(INI_ERR_UNREADABLE, back->lastError);
    }
    EXPECT_EQ(nullptr, INI_AddSection(back, "x]y"));
    // A comment with a line break would put a second line before the first
    // section: the saved file would not load.
    EXPECT_EQ(0, INI_SetComment(back, "one\r\ntwo"));
    EXPECT_EQ(INI_ERR_UNREADABLE, back->lastError);
    EXPECT_EQ(1, INI_SetComment(back, "tab\tkept"));
    // Adding through a section pointer applies the same check as setting by name.
    EXPECT_EQ(0, INI_AddEntry(back, INI_FindSection(back, "A"), "k", "a\nb"));
    INI_Free(back);

    // Paths as long as the system allows are kept whole; a longer name is
    // refused, not cut and saved elsewhere.
    std::string deep = dir;
    // mkdir makes one level at a time, so each step must exist before the next. A step adds 101
    // characters: a directory of 20 grows to 121, 222 and 323, where the loop ends.
    while (deep.size() < 300) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    }
    std::string longPath = deep + "/setup.ini";
    INI_File* far = INI_Create(longPath.c_str());
    ASSERT_NE(nullptr, far);
    ASSERT_EQ(1, INI_SetString(far, "A", "k", "v"));
    EXPECT_EQ(1, INI_Save(far));
    INI_Free(far);
    far = INI_Load(longPath.c_str());
    ASSERT_NE(nullptr, far);
    EXPECT_STREQ("v", INI_GetString(far, "A", "k"));
    INI_Free(far);
    // The name alone exceeds the 4096-byte path limit of Linux. INI_Create refuses it at once, not
    // at the later save.
    std::string tooLong = dir + "/" + std::string(4100, 'n') + ".ini";
    EXPECT_EQ(nullptr, INI_Create(tooLong.c_str()));
    EXPECT_EQ(nullptr, INI_Load(tooLong.c_str()));

    // A loaded value holding a control byte is refused on save, file untouched.
    std::string odd = write("[A]\nk=a\x02z\n");
    INI_File* loaded = INI_Load(odd.c_str());
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(0, INI_Save(loaded));
    EXPECT_EQ(INI_ERR_UNREADABLE, loaded->lastError);
    EXPECT_EQ("[A]\nk=a\x02z\n", readAll(odd));
    INI_Free(loaded);
}

TEST_F(IniTest, AppDataFollowsXdgConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, because that call may invalidate the pointer from getenv.
    // Afterwards the pointer only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    char* p = AppDataFilePath("Quorra", "prefs.ini");
    EXPECT_EQ(dir + "/cfg/Quorra/prefs.ini", p);
    // The path is allocated with malloc and belongs to the caller.
    std::free(p);
    INI_File* ini = INI_CreateInAppData("Quorra", "prefs.ini");
    ASSERT_NE(nullptr, ini);
    INI_SetString(ini, "S", "k", "v");
    // Nothing in the test creates the directories below dir, so the library has to make them for
    // this save to succeed.
    EXPECT_EQ(1, INI_Save(ini));
    INI_Free(ini);
    INI_File* again = INI_LoadFromAppData("Quorra", "prefs.ini");
    ASSERT_NE(nullptr, again);
    EXPECT_STREQ("v", INI_GetString(again, "S", "k"));
    INI_Free(again);
    // A variable that was unset must be removed again, since an empty one is a different state.
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// A disk that fills during a save leaves the old file whole (never a cut one
// that would load with keys missing) and no temporary file beside it.
TEST_F(IniTest, SaveOnAFullDiskKeepsTheOldFile)
{
    std::string path = dir + "/full.ini";
    INI_File* ini = INI_Create(path.c_str());
    // Every line takes at least 29 bytes, so the file is over 5800 bytes, far beyond the limit of
    // 1000 set below.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(1, INI_SetString(ini, "S", ("Key" + std::to_string(i)).c_str(), "a value of some length"));
    ASSERT_EQ(1, INI_Save(ini));
    std::string before = readAll(path);
    // Makes the text in memory differ from the file, so a save that got through would be noticed.
    ASSERT_EQ(1, INI_SetString(ini, "S", "Key0", "changed"));
    {
        // The block keeps the limit to this one save.
        FileSizeLimit limit(1000);
        EXPECT_EQ(0, INI_Save(ini));
    }
    INI_Free(ini);
    EXPECT_EQ(before, readAll(path));
    // ls -A counts hidden names too, and the single entry expected is full.ini itself.
    EXPECT_EQ(0, std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str())) << "no temporary file left";
}
