// The splitter on files made here: key classes, names, byte-exact parts
// against the golden files in fixtures/split, failures and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "split/zepsplit.h"
#include "util/stagedfiles.h"
#include "tests/filesizelimit.h"
#include "tests/split/splittest.h"

namespace {

const std::string kGolden = std::string(QUORRA_FIXTURES) + "/split/";

class SplitterTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::string Write(const std::string& name, const std::string& text) const { return folder_.Write(name, text); }
    // The lines joined with the line end, the last one given its own.
    // The lines joined by the line end; "mixed" gives CR LF, LF and a lone
    // CR in turn, as a file added to on other systems has them.
    static std::string Lines(const std::vector<std::string>& lines, const std::string& end,
                             const std::string& lastEnd)
    {
        static const char* const kinds[] = {"\r\n", "\n", "\r"};
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += lines[i] + (i + 1 < lines.size() ? (end == "mixed" ? kinds[i % 3] : end) : lastEnd);
        return text;
    }
    void ExpectGolden(const std::string& name) const
    {
        EXPECT_EQ(readAll(Path(name)), readAll(kGolden + name)) << name;
    }

    SplitFolder folder_;
    ZEPSplit split_;
};

// A production line: key in columns 1-5, text 6-29, count 30-38 (right
// aligned), total 39-47, then the rest.
std::string ProductionLine(const std::string& key, const std::string& text, const std::string& count,
                           const std::string& total, const std::string& rest = "")
{
    auto left = [](std::string s, size_t n) { return s.append(n - s.size(), ' '); };
    return left(key, 5) + left(text, 24) + std::string(9 - count.size(), ' ') + count + left(total, 9) + rest;
}

} // namespace

TEST(SplitKeys, ClassesOfKeys)
{
    enum Class { Direct, ZeroTail, ExcludedZeroTail, Other };
    const struct {
        const char* key;
        Class expected;
    } cases[] = {
        {"12345", Direct},   {"1234", Direct},           {"12300X", Direct},   {"1234567890", Direct},
        {"12300", ZeroTail}, {"123", ZeroTail},          {"99900", ExcludedZeroTail},
        {"997", ExcludedZeroTail},                       {"99600", ExcludedZeroTail},
        {"99912", Other},    {"12", Other},              {"AB345", Other},     {"123A5", Other},
        {"1234A", Other},    {"", Other},                {"99800", ZeroTail},  {"12 45", Other},
        // A one-character tail gets "0": 1230 has the tail "00".
        {"1230", ZeroTail},  {"9990", ExcludedZeroTail}, {"99", Other},
        // The characters either side of the digits are not digits.
        {"12/45", Other},    {":2345", Other},           {"1234:", Other},     {"123/0", Other},
    };
    for (const auto& c : cases) {
        Class got = IsDirectKey(c.key)            ? Direct
                    : IsZeroTailKey(c.key)        ? ZeroTail
                    : IsExcludedZeroTailKey(c.key) ? ExcludedZeroTail
                                                   : Other;
        EXPECT_EQ(got, c.expected) << c.key;
        // The classes never overlap.
        EXPECT_LE(IsDirectKey(c.key) + IsZeroTailKey(c.key) + IsExcludedZeroTailKey(c.key), 1) << c.key;
    }

    const struct {
        const char *key, *head, *tail;
    } parts[] = {{"1234", "123", "40"}, {"12345", "123", "45"}, {"123456", "123", "456"},
                 {"12", "12", "00"},    {"", "", "00"}};
    for (const auto& p : parts) {
        SplitKeyParts k = SplitKey(p.key);
        EXPECT_EQ(k.head, p.head) << p.key;
        EXPECT_EQ(k.tail, p.tail) << p.key;
    }
}

TEST(SplitKeys, OutputNames)
{
    const struct {
        SplitKind kind;
        const char *input, *direct, *residue;
    } cases[] = {
        {SplitKind::Zep, "C:\\run\\job7.zep", "C:\\run\\Direct_job7.zep", "C:\\run\\Residue_job7.zep"},
        {SplitKind::Production, "/data/run/job7.prd", "/data/run/Direct_job7.prd", "/data/run/Residue_job7.prd"},
        {SplitKind::Database, "out.v1.txt", "Direct_out.v1.txt", "Residue_out.v1.txt"},
        {SplitKind::Zep, "job7", "Direct_job7.", "Residue_job7."},
        // A '/' anywhere wins over a later '\'.
        {SplitKind::Zep, "C:/run\\job7.zep", "C:/Direct_run\\job7.zep", "C:/Residue_run\\job7.zep"},
        {SplitKind::Zep, "/a.b/job7", "/a.b/Direct_job7.", "/a.b/Residue_job7."},
        {SplitKind::Bag, "C:\\run\\Bjob7.bag", "C:\\run\\Djob7.bag", "C:\\run\\Rjob7.bag"},
        {SplitKind::Bag, "/run/Bjob7.txt", "/run/Djob7.bag", "/run/Rjob7.bag"},
        {SplitKind::Bag, "/run/.bag", "/run/D.bag", "/run/R.bag"},
    };
    for (const auto& c : cases) {
        SplitOutputNames n = SplitOutputPaths(c.kind, c.input);
        EXPECT_EQ(n.direct, c.direct) << c.input;
        EXPECT_EQ(n.residue, c.residue) << c.input;
    }
}

TEST_F(SplitterTest, SubmissionAndBagFilesWithAnyLineEnds)
{
    const std::vector<std::string> zep = {
        "H,\"HEADER\",20261214", "1,\"12345\",Alpha", "2,\"12300\",Bravo", "3,\"99900\",Charlie",
        "4,\"99912\",Delta",     "5,\"1234\",Echo",   "6,\"AB345\",Foxtrot", "7,\"12300X\",Golf",
        "8,\"123\",Hotel",       "9,\"54321\",India"};
    const std::vector<std::string> bag = {"B0001\t12345\tLEEDS\t10", "B0002\t12300\tYORK\t4",
                                          "B0003\t99900\tHULL\t2", "B0004\tAB345\tBATH\t1",
                                          "B0005\t1234\tBURY\t7"};
    for (std::string end : {"\r\n", "\n", "\r", "mixed"}) {
        SCOPED_TRACE(end == "mixed" ? "mixed" : end == "\r\n" ? "CR LF" : end == "\n" ? "LF" : "CR");
        // The submission file's last line has no line end, and keeps none.
        std::string zepPath = Write("job7.zep", Lines(zep, end, ""));
        std::string bagPath = Write("Bjob7.bag", Lines(bag, end, end == "mixed" ? "\r" : end));
        EXPECT_EQ(split_.SplitZepFile(zepPath.c_str()), 1) << split_.GetErrorText();
        EXPECT_EQ(split_.SplitBagFile(bagPath.c_str()), 1) << split_.GetErrorText();
        EXPECT_EQ(split_.GetErrorText(), "");
        for (const char* name : {"Direct_job7.zep", "Residue_job7.zep", "Djob7.bag", "Rjob7.bag"})
            ExpectGolden(name);
        EXPECT_TRUE(exists(zepPath));  // kept: the delete flag is off
    }
}

TEST_F(SplitterTest, ProductionTotalsPerStream)
{
    const std::vector<std::string> lines = {
        ProductionLine("12345", "Leeds mail centre", "10", "0", "SEG1   "),
        ProductionLine("12300", "Hull", "7", "", "SEG1"),
        ProductionLine("12346", "York", "5", "999", "SEG1"),
        ProductionLine("ABCDE", "Copied as it is", "3", "", "SEG2  "),
        "      ",
        ProductionLine("99900", "Excluded", "2", ""),
        "12347Short",  // no count columns: count 0, the total still written
        ProductionLine("123", "Three", "4", ""),
    };
    for (std::string end : {"\r\n", "\n", "mixed"}) {
        SCOPED_TRACE(end);
        std::string path = Write("job7.prd", Lines(lines, end, end == "mixed" ? "\n" : end));
        EXPECT_EQ(split_.SplitProductionFile(path.c_str()), 1) << split_.GetErrorText();
        ExpectGolden("Direct_job7.prd");
        ExpectGolden("Residue_job7.prd");
    }
}

TEST_F(SplitterTest, ProductionEdges)
{
    // A count with a sign, digits up to the first other character, and a
    // total wider than its nine columns, written whole without losing the
    // columns behind it.
    std::string path = Write("big.prd", ProductionLine("12345", "A", "999999999", "", "TAIL") + "\n" +
                                            ProductionLine("12345", "B", "12x45", "", "TAIL") + "\n" +
                                            ProductionLine("12345", "C", "-13", "", "TAIL") + "\n" +
                                            "12345" + std::string(2000, '.') + "\n");
    ASSERT_EQ(split_.SplitProductionFile(path.c_str()), 1) << split_.GetErrorText();
    std::string long2000 = "12345" + std::string(2000, '.');
    long2000.replace(38, 9, "999999998");
    EXPECT_EQ(readAll(Path("Direct_big.prd")),
              ProductionLine("12345", "A", "999999999", "999999999", "TAIL") + "\r\n" +
                  ProductionLine("12345", "B", "12x45", "", "TAIL").replace(38, 9, "1000000011") + "\r\n" +
                  ProductionLine("12345", "C", "-13", "999999998", "TAIL") + "\r\n" + long2000 + "\r\n");
    EXPECT_EQ(readAll(Path("Residue_big.prd")), "");

    // An empty file gives two empty parts.
    path = Write("empty.prd", "");
    EXPECT_EQ(split_.SplitProductionFile(path.c_str()), 1);
    EXPECT_EQ(readAll(Path("Direct_empty.prd")), "");
}

TEST_F(SplitterTest, HeaderOnlyAndEmptyInputs)
{
    std::string zep = Write("h.zep", "H,\"HEADER\"\r\n");
    EXPECT_EQ(split_.SplitZepFile(zep.c_str()), 1);
    EXPECT_EQ(readAll(Path("Direct_h.zep")), "H,\"HEADER\"\r\n");
    EXPECT_EQ(readAll(Path("Residue_h.zep")), "H,\"HEADER\"\r\n");

    for (const char* name : {"e.zep", "Be.bag"}) {
        std::string path = Write(name, "");
        int r = name[0] == 'e' ? split_.SplitZepFile(path.c_str()) : split_.SplitBagFile(path.c_str());
        EXPECT_EQ(r, 1) << name;
    }
    for (const char* name : {"Direct_e.zep", "Residue_e.zep", "De.bag", "Re.bag"}) {
        EXPECT_TRUE(exists(Path(name))) << name;
        EXPECT_EQ(readAll(Path(name)), "") << name;
    }
}

TEST_F(SplitterTest, BadRecordsEndTheStep)
{
    const std::string tooLong = "1,\"12345\"," + std::string(1022 - 10, 'x');  // 1,021 + 1
    const std::string fits = tooLong.substr(1);
    const struct {
        bool bag;
        std::string text;
        int result;
        int line;  // 0: no failure
        const char* what;
    } cases[] = {
        {false, "H\r\n" + fits + "\r\n", 1, 0, ""},
        {false, "H\r\n1,\"1\",a\r\n" + tooLong + "\r\n", -2, 3, "too long"},
        {false, tooLong + "\r\n", -2, 1, "too long"},  // the header is a line too
        {false, "H\r\nno comma\r\n", -2, 2, "corrupt"},
        {false, "H\r\n1,\"12345\r\n", -2, 2, "corrupt"},       // no closing quote
        {false, "H\r\n1,\"12345678901\",a\r\n", -2, 2, "corrupt"},
        {false, "H\r\n1,\"1234567890\",a\r\n", 1, 0, ""},
        {false, "H\r\n1,\r\n", -2, 2, "corrupt"},               // the key would start past the end
        {false, "H\r\n1,\"", -2, 2, "corrupt"},
        {false, "H\r\n\r\n", -2, 2, "corrupt"},
        {true, "B1\t12345\tx\r\nB2\t12345\r\n", -2, 2, "corrupt"},  // one TAB
        {true, "B1\t12345678901\tx\r\n", -2, 1, "corrupt"},
        {true, "B1\t" + std::string(1021 - 3, 'x') + "\r\n", -2, 1, "corrupt"},
        {true, "B1\t\t" + std::string(1021 - 4, 'x') + "y\r\n", -2, 1, "too long"},
    };
    for (const auto& c : cases) {
        std::string path = Write(c.bag ? "Bcase.bag" : "case.zep", c.text);
        ZEPSplit split;
        split.SetDeleteOriginals(true);
        int r = c.bag ? split.SplitBagFile(path.c_str()) : split.SplitZepFile(path.c_str());
        EXPECT_EQ(r, c.result) << c.text.substr(0, 40);
        std::string expected;
        if (c.line > 0)
            expected = "Record '" + std::to_string(c.line) + "' is " + c.what + " in '" + path + "'\n";
        EXPECT_EQ(split.GetErrorText(), expected);
        EXPECT_EQ(exists(path), c.result != 1) << "the input stays after a failure, goes after success";
    }
}

TEST_F(SplitterTest, FilesThatCannotBeOpenedOrWritten)
{
    // A missing input: nothing is created.
    std::string missing = Path("none.zep");
    EXPECT_EQ(split_.SplitZepFile(missing.c_str()), -1);
    EXPECT_EQ(split_.GetErrorText(), "Unable to open '" + missing + "': No such file or directory\n");
    EXPECT_FALSE(exists(Path("Direct_none.zep")));
    EXPECT_EQ(split_.SplitOutputDatabase(Path("none.txt").c_str(), false, ','), -1);
    EXPECT_NE(split_.GetErrorText(), "");

    // An output that cannot be opened is named; the next step empties the text.
    std::string prd = Write("job.prd", "12345\r\n");
    mkdir(Path("Residue_job.prd").c_str(), 0755);
    EXPECT_EQ(split_.SplitProductionFile(prd.c_str()), -1);
    EXPECT_EQ(split_.GetErrorText(), "Unable to open '" + Path("Residue_job.prd") + "': Is a directory\n");

    // A full disk must not pass as a finished split, nor cost the input,
    // nor leave a part behind.
    std::string zep = Write("full.zep", "H\r\n1,\"12345\",a\r\n");
    split_.SetDeleteOriginals(true);
    {
        FileSizeLimit full(4);
        EXPECT_EQ(split_.SplitZepFile(zep.c_str()), -1);
    }
    // The system's reason is told, as for every other file of the split.
    EXPECT_EQ(split_.GetErrorText(), "Unable to write '" + Path("Direct_full.zep") + "': File too large\n");
    EXPECT_TRUE(exists(zep));
    EXPECT_EQ(folderNames(folder_.dir), (std::vector<std::string>{"Residue_job.prd", "full.zep", "job.prd"}));
}

// A folder another run holds is refused before anything is read or
// written, naming that run.
TEST_F(SplitterTest, AFolderARunHoldsIsRefusedNamingTheRun)
{
    std::string zep = Write("job.zep", "H\r\n1,\"12345\",a\r\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t run = fork();
    if (run == 0) {
        StagedFiles files;
        if (!files.Hold(folder_.dir) || write(ready[1], "x", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(split_.SplitZepFile(zep.c_str()), -1);
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(split_.GetErrorText().rfind("The folder '" + folder_.dir + "' is in use by another run, process " +
                                              std::to_string(run) + " (",
                                          0),
              0u)
        << split_.GetErrorText();
    EXPECT_NE(split_.GetErrorText().find("); the split does not write into it.\n"), std::string::npos);
    std::vector<std::string> names = folderNames(folder_.dir);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                names.end());
    EXPECT_EQ(names, std::vector<std::string>{"job.zep"}) << "the killed run's private folder aside";
}

// A folder or a FIFO named as an input is refused at once and stays as it
// was, even with the inputs to be deleted: a FIFO that nothing writes to
// held the step for good.
TEST_F(SplitterTest, AnInputThatIsNotARegularFileIsRefused)
{
    const struct {
        const char* name;
        bool fifo;
        int (ZEPSplit::*step)(const char*);
    } cases[] = {
        {"a.zep", true, &ZEPSplit::SplitZepFile},
        {"b.zep", false, &ZEPSplit::SplitZepFile},
        {"Ba.bag", true, &ZEPSplit::SplitBagFile},
        {"a.prd", true, &ZEPSplit::SplitProductionFile},
        {"b.prd", false, &ZEPSplit::SplitProductionFile},
    };
    split_.SetDeleteOriginals(true);
    std::vector<std::string> made;
    for (const auto& c : cases) {
        std::string path = Path(c.name);
        ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0755), 0);
        made.push_back(c.name);
        alarm(20);  // a step that waits on the FIFO ends the test
        EXPECT_EQ((split_.*c.step)(path.c_str()), -1) << c.name;
        alarm(0);
        EXPECT_EQ(split_.GetErrorText(),
                  "Unable to open '" + path + "': " + (c.fifo ? "not a regular file" : "Is a directory") + "\n");
    }
    // The output database goes through the table reader.
    for (bool fifo : {true, false}) {
        std::string path = Path(fifo ? "a.csv" : "b.csv");
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0755), 0);
        made.push_back(fifo ? "a.csv" : "b.csv");
        alarm(20);
        EXPECT_EQ(split_.SplitOutputDatabase(path.c_str(), false, ','), -1);
        alarm(0);
        EXPECT_NE(split_.GetErrorText().find(fifo ? "a.csv" : "b.csv"), std::string::npos) << split_.GetErrorText();
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(folderNames(folder_.dir), made);
}

TEST_F(SplitterTest, AnOutputThatIsAnInputIsRefused)
{
    // D123.bag is its own Direct part: opening that would empty the input.
    const std::string bagText = "B1\t12345\tx\r\n";
    std::string bag = Write("D123.bag", bagText);
    EXPECT_EQ(split_.SplitBagFile(bag.c_str()), -1);
    EXPECT_EQ(split_.GetErrorText(), "The output '" + bag + "' is also an input of the split\n");
    EXPECT_EQ(readAll(bag), bagText);
    EXPECT_FALSE(exists(Path("R123.bag")));

    // The whole run is checked before its first step, across steps too.
    std::string zep = Write("job.zep", "H\r\n");
    std::string prd = Write("job.prd", "");
    std::string db = Write("job.txt", "");
    EXPECT_EQ(split_.CheckOutputs(zep.c_str(), bag.c_str(), prd.c_str(), db.c_str()), -1);
    EXPECT_EQ(split_.GetErrorText(), "The output '" + bag + "' is also an input of the split\n");
    std::string bag2 = Write("B123.bag", bagText);
    EXPECT_EQ(split_.CheckOutputs(zep.c_str(), bag2.c_str(), prd.c_str(), db.c_str()), 1);
    EXPECT_EQ(split_.CheckOutputs(zep.c_str(), bag2.c_str(), Path("Direct_job.zep").c_str(), db.c_str()), -1);
    // The same file by another name.
    ASSERT_EQ(symlink(prd.c_str(), Path("Direct_link.prd").c_str()), 0);
    std::string link = Path("link.prd");
    ASSERT_EQ(symlink(prd.c_str(), link.c_str()), 0);
    EXPECT_EQ(split_.SplitProductionFile(link.c_str()), -1);
    EXPECT_EQ(split_.GetErrorText(), "The output '" + Path("Direct_link.prd") + "' is also an input of the split\n");
}

TEST_F(SplitterTest, DeletedOnlyAfterASuccessfulStep)
{
    // A run whose production step fails: the earlier inputs are gone, the
    // failing one stays, and so do the earlier steps' parts; the failing
    // step leaves none of its own.
    std::string zep = Write("job.zep", "H\r\n");
    std::string bag = Write("Bjob.bag", "B1\t12345\tx\r\n");
    std::string prd = Write("job.prd", "12345\r\n");
    mkdir(Path("Direct_job.prd").c_str(), 0755);
    split_.SetDeleteOriginals(true);
    EXPECT_EQ(split_.SplitZepFile(zep.c_str()), 1);
    EXPECT_EQ(split_.SplitBagFile(bag.c_str()), 1);
    EXPECT_EQ(split_.SplitProductionFile(prd.c_str()), -1);
    EXPECT_FALSE(exists(zep));
    EXPECT_FALSE(exists(bag));
    EXPECT_TRUE(exists(prd));
    EXPECT_EQ(readAll(Path("Djob.bag")), "B1\t12345\tx\r\n");
    EXPECT_EQ(folderNames(folder_.dir), (std::vector<std::string>{"Direct_job.prd", "Direct_job.zep", "Djob.bag",
                                                                  "Residue_job.zep", "Rjob.bag", "job.prd"}));
}

// The last step of a run fails after records were read: the earlier steps'
// parts are whole, the failing step leaves no part (not even a header), and
// an earlier run's part of the same name stays as it was.
TEST_F(SplitterTest, AFailedLastStepLeavesNoPartOfItsOwn)
{
    std::string zep = Write("job.zep", "H\r\n1,\"12345\",a\r\n2,\"99900\",b\r\n");
    std::string bag = Write("Bjob.bag", "B1\t12345\tx\r\nB2\t99900\ty\r\n");
    std::string prd = Write("job.prd", ProductionLine("12345", "A", "1", "") + "\r\n");
    std::string db = Write("job.txt", "Name,Town\r\nAnn,Leeds\r\nEd,Bury\r\n");
    Write("Residue_job.txt", "an earlier run\r\n");
    EXPECT_EQ(split_.SplitZepFile(zep.c_str()), 1);
    EXPECT_EQ(split_.SplitBagFile(bag.c_str()), 1);
    EXPECT_EQ(split_.SplitProductionFile(prd.c_str()), 1);
    EXPECT_EQ(split_.SplitOutputDatabase(db.c_str(), false, ','), -1);
    EXPECT_NE(split_.GetErrorText().find("Sortation"), std::string::npos) << split_.GetErrorText();

    EXPECT_EQ(readAll(Path("Direct_job.zep")), "H\r\n1,\"12345\",a\r\n");
    EXPECT_EQ(readAll(Path("Residue_job.zep")), "H\r\n2,\"99900\",b\r\n");
    EXPECT_EQ(readAll(Path("Djob.bag")), "B1\t12345\tx\r\n");
    EXPECT_EQ(readAll(Path("Rjob.bag")), "B2\t99900\ty\r\n");
    EXPECT_EQ(readAll(Path("Residue_job.txt")), "an earlier run\r\n");
    EXPECT_EQ(folderNames(folder_.dir),
              (std::vector<std::string>{"Bjob.bag", "Direct_job.prd", "Direct_job.zep", "Djob.bag", "Residue_job.prd",
                                        "Residue_job.txt", "Residue_job.zep", "Rjob.bag", "job.prd", "job.txt",
                                        "job.zep"}));
}

// The steps between Begin and Commit are one set: a step that fails or is
// stopped (a signal) leaves every earlier part as it was, no new one, no
// private file and every input; a set that goes through puts all its parts
// in place together, and only then are the inputs deleted.
TEST_F(SplitterTest, TheStepsOfASplitAreOneSet)
{
    std::string zep = Write("job.zep", "H\r\n1,\"12345\",a\r\n");
    std::string bag = Write("Bjob.bag", "B1\t12345\tx\r\n");
    std::string prd = Write("job.prd", ProductionLine("12345", "A", "1", "") + "\r\n");
    std::string db = Write("job.txt", "Name,Town\r\nAnn,Leeds\r\n");
    Write("Direct_job.zep", "an earlier split\r\n");
    split_.SetDeleteOriginals(true);
    volatile std::sig_atomic_t stop = 0;
    split_.SetStopFlag(&stop);
    const std::vector<std::string> before = folderNames(folder_.dir);
    // With signalled, the signal comes after the first step.
    auto steps = [&](bool signalled = false) {
        std::vector<int> results;
        stop = 0;
        results.push_back(split_.SplitZepFile(zep.c_str()));
        stop = signalled ? SIGTERM : 0;
        results.push_back(split_.SplitBagFile(bag.c_str()));
        results.push_back(split_.SplitProductionFile(prd.c_str()));
        results.push_back(split_.SplitOutputDatabase(db.c_str(), false, ','));
        return results;
    };

    split_.Begin();
    EXPECT_EQ(steps(), (std::vector<int>{1, 1, 1, -1}));   // the table has no "Sortation"
    EXPECT_EQ(split_.Commit(), -1);
    EXPECT_EQ(folderNames(folder_.dir), before);
    EXPECT_EQ(readAll(Path("Direct_job.zep")), "an earlier split\r\n");

    split_.Begin();
    std::vector<int> stopped = steps(true);
    EXPECT_EQ(stopped[0], 1);
    EXPECT_EQ(stopped[1], ZEPSplit::RESULT_STOPPED);
    EXPECT_EQ(split_.Commit(), -1);
    EXPECT_EQ(folderNames(folder_.dir), before);

    Write("job.txt", "Name,Sortation\r\nAnn,P\r\nEd,R\r\n");
    split_.Begin();
    EXPECT_EQ(steps(), (std::vector<int>{1, 1, 1, 1}));
    // The private folder and the locks of the part tables the set
    // replaces, held as every writer of them holds them until the set is
    // in place; nothing else.
    std::vector<std::string> staged = folderNames(folder_.dir);
    ASSERT_EQ(staged.size(), before.size() + 3);
    EXPECT_EQ(staged[0], ".Direct_job.txt.lock");
    EXPECT_EQ(staged[1], ".Residue_job.txt.lock");
    EXPECT_EQ(staged[2].rfind(".quorra-run.", 0), 0u);
    EXPECT_EQ(split_.Commit(), 1);
    EXPECT_EQ(folderNames(folder_.dir),
              (std::vector<std::string>{"Direct_job.prd", "Direct_job.txt", "Direct_job.zep", "Djob.bag",
                                        "Residue_job.prd", "Residue_job.txt", "Residue_job.zep", "Rjob.bag",
                                        "job.txt"}));
    EXPECT_EQ(readAll(Path("Direct_job.zep")), "H\r\n1,\"12345\",a\r\n");
    EXPECT_EQ(readAll(Path("Residue_job.txt")), "Name,Sortation\r\nEd,R\r\n");
}
