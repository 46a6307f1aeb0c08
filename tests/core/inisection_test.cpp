/*
 * Tests the layer above the plain INI reader: ordered sections of keys and values, the setup file
 * that owns them, and the helpers for connection strings and command lines. Sections are created
 * by an INIFile, attached, written, and then read by a fresh INIFile or by INI_Load, so that
 * memory, file text and reloaded data can be compared. Errors in this layer are exceptions, whose
 * text raisedText returns for comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/ini.h"
#include "core/cmdline.h"
#include "core/inisection.h"
#include "core/twkex.h"
#include "tests/core/testutil.h"

namespace {

class SetupFileTest : public ::testing::Test {
protected:
    // Returns a temporary string, so path(...).c_str() is valid only until the end of the full
    // expression that uses it.
    std::string path(const char* name) { return dir.path + "/" + name; }
    TempDir dir{"setuptest"};
};

} // namespace

TEST(INISection, PairsKeepInsertionOrderAndSetMovesAKey)
{
    INISection s("DAT");
    s.Set("a", "1");
    s.Set("b", "2");
    s.Set("a", "3");
    s.SetInt("n", -4);
    s.SetOrRemove("b", "");
    // Setting a again moves it behind b, giving b=2, a=3. Then n=-4 joins at the end, and setting
    // b to empty text removes it, which leaves a=3, n=-4.
    ASSERT_EQ(2, s.GetCount());
    EXPECT_STREQ("a", s.GetKey(0).c_str());
    EXPECT_STREQ("3", s.GetValueAt(0).c_str());
    EXPECT_EQ(-4, s.GetInt("n"));
    // A missing key reads as empty text, not as an error, so Has is needed to tell it from a key
    // with an empty value.
    EXPECT_STREQ("", s.Get("missing").c_str());
    EXPECT_FALSE(s.Has("A")) << "keys compare exactly";
    s.Set("t", "abc");
    // Text that is not a number reads as 0.
    EXPECT_EQ(0, s.GetInt("t"));
    // With t added there are three pairs, so index 3 is one past the end. The error text comes
    // from the list underneath.
    EXPECT_EQ("KPList: operator[] - invalid index", raisedText([&] { s.GetKey(3); }));
}

TEST_F(SetupFileTest, RoundTripWithSeveralSectionsOfOneType)
{
    INIFile out("OrvelSort", "4");
    // The MultiDAT between the DAT entries shows that numbering runs per type while the order of
    // attachment is kept.
    const char* types[] = {"DAT", "DAT", "MultiDAT", "DAT"};
    for (int i = 0; i < 4; ++i) {
        // The INIFile owns the new section, so the test never deletes it. Only AddSection makes it
        // part of what is written.
        INISection* s = out.NewSection(types[i]);
        s->SetInt("ID", 100 + i);
        s->Set("Service", "ISal1 Mailsort");
        out.AddSection(s);
    }
    INISection* loose = out.NewSection("Loose");
    loose->Set("k", "v"); // owned but never attached: not written
    out.Write(path("job.twk").c_str());

    std::string text = readAll(path("job.twk"));
    // Position 0 means the file starts with exactly these bytes, including the blank line before
    // the first header.
    EXPECT_EQ(0u, text.find("\r\n[TWKGeneral]\r\nProduct=OrvelSort\r\nSetup Version=4\r\n"));
    // With both brackets in the search text, "[DAT]" matches neither "[DAT_2]" nor "[MultiDAT]".
    size_t dat = text.find("[DAT]\r\n"), dat2 = text.find("[DAT_2]\r\n"), multi = text.find("[MultiDAT]\r\n"),
           dat3 = text.find("[DAT_3]\r\n");
    // Checking the last position is enough: npos is the largest size_t, so an earlier header that
    // was missing would fail one of the comparisons below.
    ASSERT_NE(std::string::npos, dat3);
    EXPECT_LT(dat, dat2);
    EXPECT_LT(dat2, multi);
    EXPECT_LT(multi, dat3);
    EXPECT_EQ(std::string::npos, text.find("Loose"));

    // Two load and save cycles: the sections, and the "ISal1" value, survive.
    for (int round = 0; round < 2; ++round) {
        // Starts with empty product and version, so the values checked next can only come from the
        // file.
        INIFile in("", "");
        in.Read(path("job.twk").c_str());
        EXPECT_STREQ("OrvelSort", in.GetProduct().c_str());
        EXPECT_STREQ("4", in.GetSetupVersion().c_str());
        // Four, as [TWKGeneral] supplies the product and version and is not counted as a section.
        ASSERT_EQ(4, in.GetSectionCount()) << "round " << round;
        for (int i = 0; i < 4; ++i) {
            // The number added to the header on writing is taken off again: "[DAT_2]" comes back
            // as DAT.
            EXPECT_STREQ(types[i], in.GetSection(i)->GetName().c_str());
            EXPECT_EQ(100 + i, in.GetSection(i)->GetInt("ID"));
            EXPECT_STREQ("ISal1 Mailsort", in.GetSection(i)->Get("Service").c_str()) << "round " << round;
        }
        // FindSection gives the first section of that exact name, as the very object held at its
        // index, not a copy.
        EXPECT_EQ(in.GetSection(2), in.FindSection("MultiDAT"));
        EXPECT_EQ(in.GetSection(1), in.FindSectionByValue("ID", "101"));
        EXPECT_EQ(nullptr, in.FindSection("dat"));
        // Overwrites the file just read, so the second round checks what this class made of its
        // own output.
        in.Write(path("job.twk").c_str());
    }
}

TEST_F(SetupFileTest, OldFileIsConvertedOnRead)
{
    INIFile in("", "");
    in.Read(QUORRA_FIXTURES "/core/old_setup.twk");
    ASSERT_EQ(2, in.GetSectionCount()) << "the About section is not kept as a setting";
    INISection* map = in.FindSection("PSMap");
    ASSERT_NE(nullptr, map);
    EXPECT_STREQ("ISal2 Mailsort", map->Get("Service").c_str());
    EXPECT_STREQ("CISal1", map->Get("Chained").c_str());
    EXPECT_STREQ("ISal2 then ISal2", map->Get("Both").c_str()) << "only the first occurrence changes";
    EXPECT_STREQ("C:\\data\\in.txt", in.FindSection("DAT")->Get("Pathname").c_str());

    // Saved again, the file is current: the converted values stay put.
    in.Write(path("converted.twk").c_str());
    // Reads with a new object, so the value has to come from the saved file. A save that still
    // looked old would be converted a second time here.
    INIFile again("", "");
    again.Read(path("converted.twk").c_str());
    EXPECT_STREQ("ISal2 Mailsort", again.FindSection("PSMap")->Get("Service").c_str());
}

TEST_F(SetupFileTest, OldFormatTest)
{
    struct Case {
        const char* about;
        bool old;
    };
    // The rows fit a search from About_01 upwards in which the first version line decides and a
    // missing number ends it. Row four has Version 2 in About_03, but without About_02 it is never
    // reached, so the file counts as old. In row three the Version 1 in About_01 outweighs the
    // later Version 3.
    const Case cases[] = {
        {"About_01=Product\r\nAbout_02=Tools\r\nAbout_03=Kelmist Version 2\r\n", false},
        {"About_01=Product\r\nAbout_02=Tools\r\nAbout_03=Kelmist Version 1\r\n", true},
        {"About_01=Kelmist Version 1\r\nAbout_02=Kelmist Version 3\r\n", true},
        {"About_01=Product\r\nAbout_03=Kelmist Version 2\r\n", true},
        {"About_02=Kelmist Version 2\r\n", true},
    };
    for (const Case& c : cases) {
        std::string file = path("about.twk");
        std::ofstream(file, std::ios::binary)
            << "[TWKGeneral]\r\nProduct=P\r\n[AboutBox_1]\r\n" << c.about << "[X]\r\nv=ISal1\r\n";
        INI_File* ini = INI_Load(file.c_str());
        ASSERT_NE(nullptr, ini);
        // The format is checked twice: by asking directly, and below by its effect, since ISal1 in
        // section X turns into ISal2 only when the file is old.
        EXPECT_EQ(c.old, INIFile::IsOldFormat(ini)) << c.about;
        INI_Free(ini);
        INIFile in("", "");
        in.Read(file.c_str());
        EXPECT_STREQ(c.old ? "ISal2" : "ISal1", in.FindSection("X")->Get("v").c_str());
    }
}

TEST_F(SetupFileTest, Failures)
{
    // This one object takes all the failing reads in turn, so a refused read must leave it usable
    // for the next.
    INIFile in("", "");
    std::string missing = path("none.twk");
    // The ending is the system's own text for the error, which tells a missing file from a
    // directory.
    EXPECT_EQ("INI: Unable to open setup file '" + missing + "': No such file or directory",
              raisedText([&] { in.Read(missing.c_str()); }));
    // Files that are there but hold no setup say so, rather than seeming
    // missing: the input table, a plug-in, a picture.
    for (const char* text : {"Name,Town\r\nAnn,Leeds\r\n", "-- plug-in\nfunction ps_init()\nend\n",
                             "\x89PNG\r\n\x1a\n"}) {
        std::ofstream(path("other.csv"), std::ios::binary) << text;
        EXPECT_EQ("INI: '" + path("other.csv") + "' is not a setup file",
                  raisedText([&] { in.Read(path("other.csv").c_str()); })) << text;
    }
    EXPECT_EQ("INI: Unable to open setup file '" + dir.path + "': Is a directory",
              raisedText([&] { in.Read(dir.path.c_str()); }));
    // The missing section or line is named, with the lines a setup starts with.
    const std::string starts = ". A setup file starts with the section [TWKGeneral] and its lines "
                               "Product=QuorraSort and Setup Version=3.116.9";
    std::ofstream(path("noproduct.twk")) << "[TWKGeneral]\nSetup Version=1\n";
    EXPECT_EQ("INI: Unrecognised setup file '" + path("noproduct.twk") +
                  "': its [TWKGeneral] section has no Product= line" + starts,
              raisedText([&] { in.Read(path("noproduct.twk").c_str()); }));
    std::ofstream(path("nogeneral.twk")) << "[DAT]\nRun=In\n\n[QuorraSort]\nRun=QuorraSort\n";
    EXPECT_EQ("INI: Unrecognised setup file '" + path("nogeneral.twk") + "': it has no [TWKGeneral] section" + starts,
              raisedText([&] { in.Read(path("nogeneral.twk").c_str()); }));

    INIFile out("P", "1");
    INISection* s = out.NewSection("DAT");
    s->Set("Good", "1");
    s->Set("Bad", "two\nlines");
    s->Set(std::string(130, 'k').c_str(), "x");
    out.AddSection(s);
    std::string target = path("refused.twk");
    // Write collects the faults of all pairs and raises them together, each followed by two
    // blanks. The line break inside the bad value is shown as a blank, so the message stays on one
    // line.
    EXPECT_EQ("INISection: The following errors occurred:  "
              "Name, key or value cannot be read back: Bad=two lines  "
              "Key name or value too long: " + std::string(130, 'k') + "=x  ",
              raisedText([&] { out.Write(target.c_str()); }));
    // The checks run before the target is opened, so a refused write does not even leave an empty
    // file.
    EXPECT_NE(0, access(target.c_str(), F_OK)) << "nothing is written";
    // Write does not create missing directories.
    EXPECT_EQ("INI: Error writing to the setup file",
              raisedText([&] { INIFile("P", "1").Write(path("no/dir/x.twk").c_str()); }));
}

// Keys or sections differing only in case are one in the file, where a
// read finds the first: a save keeps that value.
TEST_F(SetupFileTest, CaseVariantsReadTheSameAfterASave)
{
    std::ofstream(path("case.twk"), std::ios::binary)
        << "[TWKGeneral]\r\nProduct=P\r\n[DAT]\r\nKey=first\r\nKEY=second\r\n[dat]\r\nKey=other\r\n";
    INIFile in("", "");
    in.Read(path("case.twk").c_str());
    in.Write(path("again.twk").c_str());
    // Both files are read with the plain loader, which ignores case, so the same question is put
    // to the file before and after the save.
    for (const char* file : {"case.twk", "again.twk"}) {
        INI_File* ini = INI_Load(path(file).c_str());
        ASSERT_NE(nullptr, ini);
        EXPECT_STREQ("first", INI_GetString(ini, "DAT", "key")) << file;
        INI_Free(ini);
    }
    INIFile back("", "");
    // FindSection compares case exactly, so DAT and dat can be asked for separately after the
    // reload.
    back.Read(path("again.twk").c_str());
    ASSERT_NE(nullptr, back.FindSection("dat"));
    EXPECT_STREQ("other", back.FindSection("dat")->Get("Key").c_str()) << "the other section is kept apart";
    EXPECT_STREQ("first", back.FindSection("DAT")->Get("Key").c_str());
}

TEST(ConnectStrings, MaskingAndScrambling)
{
    struct Case {
        const char* in;
        bool drop;
        const char* out;
    };
    // The mask has eight stars whatever the password's length, so "secret" and "a" look alike.
    // Dropping a pair takes one separator with it: "DSN=x;PWD=secret" becomes "DSN=x". A doubled
    // brace inside a braced value stands for one brace and does not end it, so "{se;cr}}et}" goes
    // as a whole. PWD inside another key's braces is plain text and stays.
    const Case cases[] = {
        {"DSN=x;UID=u;PWD=secret;DB=y", false, "DSN=x;UID=u;PWD=********;DB=y"},
        {"DSN=x;uid=u;pwd=secret;DB=y", false, "DSN=x;uid=u;PWD=********;DB=y"},
        {"DSN=x;PWD=secret;DB=y", true, "DSN=x;DB=y"},
        {"DSN=x;PWD=secret", false, "DSN=x;PWD=********"},
        {"DSN=x;PWD=secret", true, "DSN=x"},
        {"DSN=x;UID=u", false, "DSN=x;UID=u"},
        {";PWD=a", true, ""},
        {"PWD=secret;DSN=x", false, "PWD=********;DSN=x"},
        {"PWD=secret;DSN=x", true, "DSN=x"},
        // A braced value is one value, ';' and all; "Password" is a password too.
        {"DSN=x;PWD={se;cret};DB=y", false, "DSN=x;PWD=********;DB=y"},
        {"DSN=x;PWD={se;cr}}et}", true, "DSN=x"},
        {"DSN=x;Password=secret;DB=y", false, "DSN=x;Password=********;DB=y"},
        {"DSN=x; password ={a;b};DB=y", true, "DSN=x;DB=y"},
        {"DSN=x;PWD=a;UID=u;PWD=b", false, "DSN=x;PWD=********;UID=u;PWD=********"},
        {"DSN={a;PWD=b};UID=u", false, "DSN={a;PWD=b};UID=u"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.out, MaskConnectPassword(c.in, c.drop).c_str()) << c.in;

    KPString enc = EncodeConnectString("abc", 7);
    // Three characters become eight letters from the sixteen between A and P.
    EXPECT_EQ(8, enc.length());
    for (int i = 0; i < enc.length(); ++i)
        EXPECT_TRUE(enc.c_str()[i] >= 'A' && enc.c_str()[i] <= 'P');
    // Decoding is not given the number 7, so whatever it needs of that number has to travel inside
    // the encoded text.
    EXPECT_STREQ("abc", DecodeConnectString(enc.c_str()).c_str());
    EXPECT_STREQ("DSN=x;PWD=p", DecodeConnectString(EncodeConnectString("DSN=x;PWD=p", 200).c_str()).c_str());

    KPList<KPString> names;
    names.append("matchedpafid");
    names.append("Other");
    names.append("VIVONAME");
    // Changes the list in place. Names are matched whatever their case and replaced whole, while
    // unknown names and the order stay as they were.
    RenameLegacyFieldNames(names);
    EXPECT_STREQ("MatchedKRBID", names[0].c_str());
    EXPECT_STREQ("Other", names[1].c_str());
    EXPECT_STREQ("STQuillmark", names[2].c_str());
}

TEST(CommandLine, OptionsSwitchesAndMissingValues)
{
    // Writable arrays, since argv holds pointers to non-const char and string literals cannot be
    // used for it.
    char prog[] = "zepsplit", o[] = "-o", out[] = "out.csv", a[] = "--autorun", x[] = "-x", a2[] = "-a";
    char* argv[] = {prog, o, out, a, x, a2, nullptr};
    int argc = 6;
    // The four are -o, --autorun, -x and -a. The program name and out.csv do not count.
    EXPECT_EQ(4, ArgCountOptions(argc, argv));
    EXPECT_STREQ("-o", ArgNthOption(argc, argv, 0));
    KPString value;
    EXPECT_TRUE(ArgTakeOptionValue(argc, argv, "-o", "--outputdb", value));
    EXPECT_STREQ("out.csv", value.c_str());
    // The option and its value both leave argv, so argc drops from 6 to 4 and the rest moves up.
    EXPECT_EQ(4, argc);
    // The short and the long spelling are one switch, so --autorun and -a both go, leaving the
    // program name and -x.
    EXPECT_TRUE(ArgTakeSwitch(argc, argv, "-a", "--autorun"));
    EXPECT_EQ(2, argc) << "every occurrence is removed";
    EXPECT_FALSE(ArgTakeSwitch(argc, argv, "-d", "--die"));
    EXPECT_FALSE(ArgTakeOptionValue(argc, argv, "-t", "--zepfile", value));

    char q[] = "-q";
    char* argv2[] = {prog, q, x, nullptr};
    int argc2 = 3;
    // An argument does follow -q, but -x is itself an option and is not taken as the value. An
    // absent option merely returns false, as above.
    EXPECT_EQ("UTIL: No value given for option '-q'",
              raisedText([&] { ArgTakeOptionValue(argc2, argv2, "-q", "--quoted", value); }));
}
