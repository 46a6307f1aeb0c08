// The output-database step: records split by their "Sortation" field.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "split/zepsplit.h"
#include "tests/filesizelimit.h"
#include "tests/leftcommit.h"
#include "tests/split/splittest.h"

namespace {

class DatabaseSplitTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::string Write(const std::string& name, const std::string& text) const { return folder_.Write(name, text); }

    SplitFolder folder_;
    ZEPSplit split_;
};

} // namespace

TEST_F(DatabaseSplitTest, OnlyExactlyPGoesDirect)
{
    std::string in = Write("out.txt", "Name;Sortation;Town\r\n"
                                      "Ann;P;Leeds\r\n"
                                      "Bob;p;York\r\n"
                                      "Cy;P ;Hull\r\n"
                                      "Di;;Bath\r\n"
                                      "Ed;P;Bury\r\n");
    ASSERT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ';'), 1) << split_.GetErrorText();
    EXPECT_EQ(readAll(Path("Direct_out.txt")), "Name;Sortation;Town\r\nAnn;P;Leeds\r\nEd;P;Bury\r\n");
    EXPECT_EQ(readAll(Path("Residue_out.txt")), "Name;Sortation;Town\r\nBob;p;York\r\nCy;P ;Hull\r\nDi;;Bath\r\n");
    EXPECT_TRUE(exists(in));  // never deleted

    // Quoting every field, and no records at all.
    split_.SetDeleteOriginals(true);
    in = Write("q.txt", "Name,Sortation\r\nAnn,P\r\n");
    ASSERT_EQ(split_.SplitOutputDatabase(in.c_str(), true, ','), 1) << split_.GetErrorText();
    EXPECT_EQ(readAll(Path("Direct_q.txt")), "\"Name\",\"Sortation\"\r\n\"Ann\",\"P\"\r\n");
    EXPECT_TRUE(exists(in));
    in = Write("none.txt", "Name,Sortation\r\n");
    EXPECT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ','), 1) << split_.GetErrorText();
    EXPECT_EQ(readAll(Path("Residue_none.txt")), "Name,Sortation\r\n");
}

TEST_F(DatabaseSplitTest, FailuresGiveTheTablesText)
{
    // No field "Sortation": the first record fails with the table's text.
    std::string in = Write("nosort.txt", "Name,Town\r\nAnn,Leeds\r\n");
    EXPECT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ','), -1);
    EXPECT_NE(split_.GetErrorText().find("Sortation"), std::string::npos) << split_.GetErrorText();

    // A record the output cannot take ends the step instead of going
    // missing: both when the table's buffer fills and when the last records
    // are written as it closes.
    for (int records : {10, 5000}) {
        SCOPED_TRACE(records);
        std::string text = "Name,Sortation\r\n";
        for (int i = 0; i < records; ++i)
            text += "Someone with a long name " + std::to_string(i) + ",P\r\n";
        in = Write("full.txt", text);
        {
            FileSizeLimit full(64);
            EXPECT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ','), -1);
        }
        EXPECT_NE(split_.GetErrorText().find("A file read/write operation failed"), std::string::npos)
            << split_.GetErrorText();
        // The part is named where the user looks for it, never by the
        // hidden folder it was written in.
        EXPECT_EQ(split_.GetErrorText().rfind("DAT: " + Path("Direct_full.txt") + " (", 0), 0u)
            << split_.GetErrorText();
        EXPECT_EQ(split_.GetErrorText().find(".quorra-run."), std::string::npos) << split_.GetErrorText();
        // No part is left, whole or not.
        EXPECT_EQ(folderNames(folder_.dir), (std::vector<std::string>{"full.txt", "nosort.txt"}));
    }
}

// A value the sorting program wrote inside quotes (a delimiter, a doubled
// quote) reaches its part as it was written; a record that does not read
// back whole (its quote before a comma ends its value early, so it has a
// field too many; a field too few) is refused, naming it, and no part is
// put in place, where its values would have landed in the wrong fields and
// the record in the wrong part.
TEST_F(DatabaseSplitTest, ARecordThatDoesNotReadBackWholeIsRefusedNamingIt)
{
    std::string in = Write("quoted.csv", "Name,Town,Sortation\r\n"
                                         "\"Smith \"\"Smithy\"\" John\",\"Leeds, West\",P\r\n"
                                         "\"say \"\"hi\"\"\",York,R\r\n");
    ASSERT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ','), 1) << split_.GetErrorText();
    EXPECT_EQ(readAll(Path("Direct_quoted.csv")),
              "Name,Town,Sortation\r\n\"Smith \"\"Smithy\"\" John\",\"Leeds, West\",P\r\n");
    EXPECT_EQ(readAll(Path("Residue_quoted.csv")), "Name,Town,Sortation\r\n\"say \"\"hi\"\"\",York,R\r\n");
    // A doubled quote before the delimiter is data, as a spreadsheet writes
    // it: the record goes whole.
    in = Write("doubled.csv", "Name,Town,Sortation\r\n\"Smith \"\"Smithy\"\", John\",Leeds,P\r\n");
    ASSERT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ','), 1) << split_.GetErrorText();
    EXPECT_EQ(readAll(Path("Direct_doubled.csv")),
              "Name,Town,Sortation\r\n\"Smith \"\"Smithy\"\", John\",Leeds,P\r\n");

    const struct {
        const char* record;
        const char* why;
    } cases[] = {
        // A single quote before the delimiter closes the value there.
        {"\"Smith \"Smithy\", John\",Leeds,P", "Record contains more fields than defined"},
        {"Ann,P", "Record contains fewer fields than defined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        in = Write("shifted.csv", std::string("Name,Town,Sortation\r\nAnn,Leeds,P\r\n") + c.record + "\r\n");
        EXPECT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ','), -1);
        EXPECT_EQ(split_.GetErrorText(), "Record 2 of " + in + " does not read back whole: " + c.why +
                                             ". Its values would land in the wrong fields and part; no part was "
                                             "put in place. Split the file the sorting program wrote, with the "
                                             "delimiter it was written with.\n");
        EXPECT_FALSE(exists(Path("Direct_shifted.csv")));
        EXPECT_FALSE(exists(Path("Residue_shifted.csv")));
    }
}

// A part table another writer holds (a run whose output it is, another
// user's split: each holds ".<file>.lock" beside it) is not replaced under
// it: the split fails naming that writer, and every part stays as it was.
// Once the writer has let go, the split goes through and leaves no lock
// file behind.
TEST_F(DatabaseSplitTest, APartTableAnotherWriterHoldsIsNotReplaced)
{
    std::string in = Write("out.txt", "Name;Sortation\r\nAnn;P\r\nBob;X\r\n");
    for (const char* part : {"Direct_out.txt", "Residue_out.txt"}) {
        SCOPED_TRACE(part);
        Write("Direct_out.txt", "earlier direct\r\n");
        Write("Residue_out.txt", "earlier residue\r\n");
        pid_t writer = leftcommit::HoldLock(Path(std::string(".") + part + ".lock"));
        ASSERT_GT(writer, 0);
        EXPECT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ';'), -1);
        EXPECT_EQ(split_.GetErrorText().rfind("The table '" + Path(part) + "' is being written by process " +
                                                  std::to_string(writer) + " (",
                                              0),
                  0u)
            << split_.GetErrorText();
        EXPECT_EQ(readAll(Path("Direct_out.txt")), "earlier direct\r\n");
        EXPECT_EQ(readAll(Path("Residue_out.txt")), "earlier residue\r\n");
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ASSERT_EQ(split_.SplitOutputDatabase(in.c_str(), false, ';'), 1) << split_.GetErrorText();
        EXPECT_EQ(readAll(Path("Direct_out.txt")), "Name;Sortation\r\nAnn;P\r\n");
        EXPECT_EQ(readAll(Path("Residue_out.txt")), "Name;Sortation\r\nBob;X\r\n");
        EXPECT_EQ(folderNames(folder_.dir), (std::vector<std::string>{"Direct_out.txt", "Residue_out.txt", "out.txt"}));
    }
}
